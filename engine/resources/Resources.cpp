/*
 * Turns a path and an asset kind into a shared asset, and object templates into live object trees.
 * LoadAs is the centre: it checks the path, answers from the cache or the list of known malformed
 * entries, and otherwise runs the loader registered for the kind. Textures come from a PNG or else
 * from the generator with the longest matching prefix, whose drawing may be kept on disk; sprites
 * are built over a texture loaded the same way. Instantiate works in two passes, objects and
 * components first and fields second. The state sits in one Registry, and the built-in loaders and
 * generators are installed on first need.
 */
#include "engine/resources/Resources.h"

#include "engine/core/JsonGuard.h"

#include <algorithm>

#include <SDL.h>
#include <SDL_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "BuildInfo.h"
#include "SpriteKey.h"
#include "engine/core/GameObject.h"
#include "engine/core/JsonGuard.h"
#include "engine/core/Log.h"
#include "engine/resources/Fields.h"
#include "engine/platform/Platform.h"
#include "engine/resources/Generators.h"
#include "engine/core/Service.h"

namespace fs = std::filesystem;

namespace qf {
namespace {

// Kept across resets: loaders, generators and loaded assets serve every scene.
struct Registry : Service<Registry, ServiceReset::Keep> {
  fs::path root;
  bool rootSet = false;
  // Keyed by kind as well as path, so the texture and the sprite at one path are separate entries.
  // The references are strong: an asset stays loaded until ClearCache even when nothing else uses
  // it.
  std::map<std::pair<std::type_index, std::string>, std::shared_ptr<Asset>> cache;
  // LoadAs returns null for these without running the loader again, until ClearCache. Missing
  // assets are not recorded, so a file added later is found by the next load.
  std::set<std::pair<std::type_index, std::string>> broken;  // malformed: warned once
  std::unordered_map<std::type_index, Resources::Loader> loaders;
  std::map<std::string, Resources::Generator, std::less<>> generators;
  std::set<std::string, std::less<>> replacedGenerators;  // registered again: never cached on disk
  // LoadTexture hands on only the texture of a Generated result, so LoadSprite picks up the
  // matching border here.
  std::map<std::string, SpriteBorder, std::less<>> generatedBorders;  // of the textures drawn this run
  // Empty means no drawing is written to disk. WriteCached also empties it when the folder cannot
  // be prepared.
  fs::path cacheDir;
  bool cacheDirMade = false;
  bool builtins = false;
};

Registry& R() { return Registry::Get(); }

// The environment variable wins without a check that the folder exists. When no candidate exists
// the source path is returned anyway, so later loads simply find no files there.
fs::path FindRoot() {
  if (const char* env = std::getenv("QF_RESOURCES_DIR"); env && *env) return env;
  fs::path src = fs::path(QF_SOURCE_DIR) / "assets" / "Resources";
  std::error_code ec;
  if (fs::is_directory(src, ec)) return src;
  char buf[4096];
  // readlink writes no terminating zero, so one byte is held back for the one added below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    fs::path exeDir = fs::path(buf).parent_path();
    for (fs::path cand : {exeDir / "assets" / "Resources", exeDir / "Resources", exeDir.parent_path() / "assets" / "Resources"})
      if (fs::is_directory(cand, ec)) return cand;
  }
  return src;
}

// Paths stay inside the resource root: no absolute paths, no "..".
bool SafePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  fs::path p{std::string(path)};
  // Whole path components are compared, so "a/../b" is refused while a name such as "a..b" passes.
  for (auto& part : p)
    if (part == "..") return false;
  return true;
}

// An empty file gives an empty string, so callers can tell it from a missing one, which gives
// nothing.
std::optional<std::string> ReadText(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Images larger than this are refused before decoding: the header alone decides how much the
// decoder allocates, so a tiny file can claim gigabytes.
constexpr uint32_t kMaxImageSide = 8192;
// Both limits apply, and this one is 16,777,216 pixels: 8192 x 2048 is just allowed, 8192 x 4096
// is refused although each side is within bounds.
constexpr uint64_t kMaxImagePixels = 4096ull * 4096ull;

// The dimensions a PNG file's header claims, or nothing when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> PngSize(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes reach just past the height: signature (8), chunk length (4), "IHDR" (4), width (4),
  // height (4).
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(h, sig, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return std::nullopt;
  // PNG stores numbers with the high byte first, so the value is assembled by shifts whatever the
  // host's byte order; bytes 0, 0, 1, 0 give 256.
  auto be = [&](int at) {
    return (uint32_t{h[at]} << 24) | (uint32_t{h[at + 1]} << 16) | (uint32_t{h[at + 2]} << 8) | uint32_t{h[at + 3]};
  };
  return std::pair{be(16), be(20)};
}

std::shared_ptr<Texture2D> LoadPng(const fs::path& file) {
  if (auto size = PngSize(file)) {
    auto [w, h] = *size;
    if (w > kMaxImageSide || h > kMaxImageSide || uint64_t{w} * h > kMaxImagePixels) {
      Log::Warning("Cannot read image " + file.string() + ": " + std::to_string(w) + " x " + std::to_string(h) +
                   " pixels is larger than the " + std::to_string(kMaxImageSide) + " x " + std::to_string(kMaxImageSide) +
                   " (" + std::to_string(kMaxImagePixels) + " pixels) an image may have");
      return nullptr;
    }
  }
  SDL_Surface* raw = IMG_Load(file.c_str());
  if (!raw) {
    Log::Warning("Cannot read image " + file.string() + ": " + IMG_GetError());
    return nullptr;
  }
  // RGBA32 means the bytes lie in memory as R, G, B, A on every host, the same layout the
  // generators write. The original surface is no longer needed once converted.
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(raw);
  if (!s) return nullptr;
  auto t = std::make_shared<Texture2D>(s->w, s->h);
  SDL_LockSurface(s);
  // Copied row by row because a surface's pitch may be larger than width * 4.
  for (int y = 0; y < s->h; ++y)
    std::memcpy(t->at(0, y), static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch, static_cast<size_t>(s->w) * 4);
  SDL_UnlockSurface(s);
  SDL_FreeSurface(s);
  return t;
}

// --- generated sprites kept on disk ---
// A drawn texture is kept in the cache directory under its path and the key of what draws it
// (SpriteKey.h: a digest of the generators' sources, what they draw with, and the compiler and its
// flags), so a build with a changed recipe draws it anew and a build with the same one does not.
// The build runs the game once and keeps what it drew beside the program, so a first launch draws
// none of those.

const std::string& ProgramIdentity() {
  // An empty identity makes Generate skip the disk both ways: it neither reads nor writes kept
  // sprites.
  static const std::string id = [] {
#ifdef __EMSCRIPTEN__
    return std::string();  // the page keeps no drawn sprites
#else
    return std::string(QF_SPRITE_KEY);
#endif
  }();
  return id;
}

// Leads every kept sprite. ReadCached and WriteCached must agree on the layout behind it, so a
// change to the fields or their order has to be made in both.
constexpr std::string_view kCacheMagic = "QFSPRITE1\n";

// Hashes the key to 64 bits and names the file by its 16 hex digits, as a key can hold "/" and
// other characters unfit for a file name. Two keys could share a hash, which is why the file also
// holds the full key and ReadCached compares it.
std::string CacheName(const std::string& key) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sprite", static_cast<unsigned long long>(h));
  return name;
}
fs::path CacheFile(const std::string& key) { return R().cacheDir / CacheName(key); }

// Appends the raw bytes in the host's byte order, so T must be trivially copyable and of a fixed
// size.
template <class T>
void Put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// Reads what Put wrote and moves the view past it. When too few bytes remain, both the view and
// the value are left as they were.
template <class T>
bool Take(std::string_view& in, T& v) {
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return true;
}

// Sprites the build drew with this very program, beside it ("sprites"); read only.
const fs::path& BakedDir() {
  // Worked out once. When the link to the executable cannot be read the result is an empty path,
  // and Generate then skips this folder.
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path() / "sprites";
  }();
  return dir;
}

// Whatever does not fit, from a missing file to a wrong length, counts as a miss rather than an
// error, and Generate goes on to its next source.
std::optional<Resources::Generated> ReadCached(const fs::path& file, const std::string& key) {
  auto text = platform::ReadFile(file);
  if (!text) return std::nullopt;
  std::string_view in = *text;
  if (in.substr(0, kCacheMagic.size()) != kCacheMagic) return std::nullopt;
  in.remove_prefix(kCacheMagic.size());
  uint32_t keyLen = 0;
  // The length is checked against what remains before the key is compared, and the stored key must
  // equal the wanted one in full.
  if (!Take(in, keyLen) || in.size() < keyLen || in.substr(0, keyLen) != key) return std::nullopt;  // another key
  in.remove_prefix(keyLen);
  int32_t w = 0, h = 0;
  uint8_t linear = 1;
  Resources::Generated g;
  if (!Take(in, w) || !Take(in, h) || !Take(in, linear) || !Take(in, g.border.left) || !Take(in, g.border.bottom) ||
      !Take(in, g.border.right) || !Take(in, g.border.top))
    return std::nullopt;
  // The pixels must fill the rest of the file exactly, four bytes each: an 8 x 8 texture needs
  // 256. The copy below takes its length from the file, so it relies on this check.
  if (w <= 0 || h <= 0 || in.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4) return std::nullopt;
  g.texture = std::make_shared<Texture2D>(w, h);
  g.texture->linearFilter = linear != 0;
  std::memcpy(g.texture->pixels.data(), in.data(), in.size());
  return g;
}

// Needs a non-null texture, which Generate checks before calling.
void WriteCached(const std::string& key, const Resources::Generated& g) {
  Registry& r = R();
  const Texture2D& t = *g.texture;
  // A texture whose pixel array does not match its size is not kept, since ReadCached would reject
  // it.
  if (t.width <= 0 || t.height <= 0 || t.pixels.size() != static_cast<size_t>(t.width) * t.height * 4) return;
  // The folder is prepared at the first write, so a run that draws nothing new never creates it.
  if (!r.cacheDirMade) {
    std::string err;
    if (!platform::PrepareDataDir(r.cacheDir, &err)) {
      Log::Warning("Generated sprites are not kept: " + err);
      // Turns disk keeping off until SetSpriteCacheDir is called again, so the warning is not
      // repeated for every sprite.
      r.cacheDir.clear();
      return;
    }
    r.cacheDirMade = true;
  }
  std::string out(kCacheMagic);
  Put(out, static_cast<uint32_t>(key.size()));
  out += key;
  Put(out, static_cast<int32_t>(t.width));
  Put(out, static_cast<int32_t>(t.height));
  Put(out, static_cast<uint8_t>(t.linearFilter ? 1 : 0));
  Put(out, g.border.left);
  Put(out, g.border.bottom);
  Put(out, g.border.right);
  Put(out, g.border.top);
  out.append(reinterpret_cast<const char*>(t.pixels.data()), t.pixels.size());
  std::string err;
  // Only a speed-up: a failed or lost write draws the sprite again next time.
  if (!platform::WriteFileAtomic(CacheFile(key), out, &err, false)) Log::Info(err);
}

// Finds the generator for a path, then tries the sprites beside the program, the cache directory
// and finally drawing. Gives nothing when no prefix matches or the generator returns no texture.
std::optional<Resources::Generated> Generate(const std::string& path) {
  Registry& r = R();
  // Longest registered prefix that is the path itself or followed by "/".
  const Resources::Generator* best = nullptr;
  size_t bestLen = 0;
  for (auto& [prefix, gen] : r.generators) {
    // The "/" test keeps prefixes whole: "Sprites/rounded" takes "Sprites/rounded/40" but not
    // "Sprites/roundedX".
    bool match = path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                                    path[prefix.size()] == '/');
    if (match && prefix.size() >= bestLen) {
      best = &gen;
      bestLen = prefix.size();
    }
  }
  if (!best) return std::nullopt;
  // A replaced generator would share its key with the one it replaced, so its sprites are neither
  // read from disk nor written there.
  bool own = !ProgramIdentity().empty() && !r.replacedGenerators.count(std::string_view(path).substr(0, bestLen));
  bool cached = own && !r.cacheDir.empty();
  std::string key = own ? ProgramIdentity() + "|" + path : std::string();
  // Drawn by the build first, then by an earlier run on this data directory.
  std::optional<Resources::Generated> hit;
  if (own && !BakedDir().empty()) hit = ReadCached(BakedDir() / CacheName(key), key);
  if (!hit && cached) hit = ReadCached(CacheFile(key), key);
  if (hit) {
    // Recorded for a disk hit as well as for a fresh drawing, so LoadSprite finds the border
    // either way.
    r.generatedBorders[path] = hit->border;
    return hit;
  }
  // For "Sprites/rounded/40" the prefix is 15 long, and skipping the "/" leaves "40"; the bare
  // prefix gives empty arguments and so the generator's default.
  std::string_view args = path.size() > bestLen ? std::string_view(path).substr(bestLen + 1) : std::string_view{};
  Resources::Generated g = (*best)(args);
  if (!g.texture) return std::nullopt;
  r.generatedBorders[path] = g.border;
  if (cached) WriteCached(key, g);
  return g;
}

// A PNG that exists but cannot be read gives null; the generator is tried only when there is no
// such file.
std::shared_ptr<Asset> LoadTexture(const std::string& path, const fs::path& root) {
  std::shared_ptr<Texture2D> t;
  fs::path file = root / (path + ".png");
  std::error_code ec;
  if (fs::is_regular_file(file, ec))
    t = LoadPng(file);
  else if (auto g = Generate(path))
    t = g->texture;
  return t;
}

std::shared_ptr<Asset> LoadSprite(const std::string& path, const fs::path& root) {
  // Going through Load puts the texture in the cache too, so the sprite and direct users of the
  // texture share one object.
  auto tex = Resources::Load<Texture2D>(path);
  if (!tex) return nullptr;
  SpriteBorder border;
  float ppu = 100;
  std::error_code ec;
  if (!fs::is_regular_file(root / (path + ".png"), ec)) {
    // The texture was just drawn (or read back) with its border: no second drawing.
    auto known = R().generatedBorders.find(path);
    // The border can be absent while the texture is still cached, because RegisterGenerator clears
    // the borders alone. Generate is then run again just for the border.
    if (known != R().generatedBorders.end())
      border = known->second;
    else if (auto g = Generate(path))
      border = g->border;
  }
  // Read for PNG and generated sprites alike; a valid "border" here replaces the generator's own.
  if (auto meta = ReadText(root / (path + ".sprite.json"))) {
    // With exceptions off, bad JSON comes back as a discarded value. The sprite is still made,
    // only without these settings.
    auto j = nlohmann::json::parse(*meta, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      Log::Warning("Sprite settings " + path + ".sprite.json are not valid JSON; using none");
    } else {
      if (auto it = j.find("border"); it != j.end()) {
        if (it->is_array() && it->size() == 4 &&
            std::all_of(it->begin(), it->end(), [](const nlohmann::json& n) { return n.is_number(); }))
          border = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()};
        else
          Log::Warning("Sprite settings " + path + ".sprite.json: \"border\" is not four numbers; ignored");
      }
      fields::Read(j, "pixelsPerUnit", ppu);
    }
  }
  auto s = Sprite::Create(tex, border);
  s->pixelsPerUnit = ppu;
  return s;
}

// The first extension found wins, so a .json hides a .txt of the same name. The text is not
// parsed, so malformed JSON still loads here.
std::shared_ptr<Asset> LoadTextAsset(const std::string& path, const fs::path& root) {
  for (const char* ext : {".json", ".txt", ".bytes"})
    if (auto text = ReadText(root / (path + ext))) {
      auto a = std::make_shared<TextAsset>();
      a->text = std::move(*text);
      return a;
    }
  return nullptr;
}

// Thrown by the template loader for a malformed file; the message names the reason.
struct Malformed {
  // The struct does not derive from std::exception, so code that catches loader or builder
  // failures needs a handler for each of the two.
  std::string why;
};

// A missing file returns null and may be retried, while a malformed one throws, which makes LoadAs
// warn and remember it.
std::shared_ptr<Asset> LoadTemplate(const std::string& path, const fs::path& root) {
  auto text = ReadText(root / (path + ".json"));
  if (!text) return nullptr;
  auto t = std::make_shared<ObjectTemplate>();
  // The template builder recurses once per child level.
  if (JsonTooDeep(*text)) throw Malformed{"nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  try {
    t->root = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    throw Malformed{e.what()};
  }
  if (!t->root.is_object()) throw Malformed{"the top level is not an object"};
  return t;
}

void EnsureBuiltins() {
  Registry& r = R();
  if (r.builtins) return;
  // Set before registering: RegisterBuiltins calls RegisterGenerator, which calls back into this
  // function and would otherwise recurse without end.
  r.builtins = true;
  r.loaders.emplace(std::type_index(typeid(Texture2D)), LoadTexture);
  r.loaders.emplace(std::type_index(typeid(Sprite)), LoadSprite);
  r.loaders.emplace(std::type_index(typeid(TextAsset)), LoadTextAsset);
  r.loaders.emplace(std::type_index(typeid(ObjectTemplate)), LoadTemplate);
  gen::RegisterBuiltins();
}

}  // namespace

void Resources::SetRoot(const fs::path& root) {
  Registry& r = R();
  r.root = root;
  r.rootSet = true;
  ClearCache();
}

const fs::path& Resources::Root() {
  Registry& r = R();
  if (!r.rootSet) {
    r.root = FindRoot();
    r.rootSet = true;
  }
  return r.root;
}

// Loaders, generators and sprites kept on disk are untouched. Assets that callers still hold stay
// alive, but the next load makes new ones.
void Resources::ClearCache() {
  R().cache.clear();
  R().broken.clear();
  R().generatedBorders.clear();
}

void Resources::SetSpriteCacheDir(const fs::path& dir) {
  Registry& r = R();
  r.cacheDir = dir;
  // Makes the next write prepare the new folder instead of assuming the old one's state.
  r.cacheDirMade = false;
}

void Resources::RegisterLoader(std::type_index kind, Loader loader) {
  // The built-ins go in first, so a loader given for a built-in kind replaces it rather than being
  // overlooked. Assets already cached are not reloaded.
  EnsureBuiltins();
  R().loaders[kind] = std::move(loader);
}

namespace {
// Every text of a template that may name a sprite.
void CollectTexts(const nlohmann::json& j, std::set<std::string>& out) {
  // Gathers string values at any depth but not object keys. Most need not be sprite paths: one
  // that matches no prefix costs only a failed lookup in Generate.
  if (j.is_string()) {
    const auto& t = j.get_ref<const std::string&>();
    if (!t.empty() && t.size() < 200) out.insert(t);
  } else if (j.is_structured()) {
    for (const auto& v : j) CollectTexts(v, out);
  }
}
}  // namespace

// Calls Generate directly, so nothing enters the in-memory cache, and new drawings are kept only
// if SetSpriteCacheDir was called before.
int Resources::DrawEveryGenerator(const std::vector<std::string>& more) {
  EnsureBuiltins();
  // Each generator at its own name, and every generated path the templates name ("Sprites/rounded/40").
  std::set<std::string> paths(more.begin(), more.end());
  for (const auto& [prefix, gen] : R().generators) paths.insert(prefix);
  std::error_code ec;
  // An error while walking the folders ends the walk, and the paths gathered so far are still
  // drawn.
  for (auto it = fs::recursive_directory_iterator(Root(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".json") continue;
    auto text = ReadText(it->path());
    if (!text) continue;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_discarded()) CollectTexts(j, paths);
  }
  int drawn = 0;
  for (const std::string& p : paths) {
    if (fs::is_regular_file(Root() / (p + ".png"), ec)) continue;  // a picture file wins
    // Adds 1 for each path that yields a sprite, whether drawn now or read back from disk.
    drawn += Generate(p).has_value();
  }
  return drawn;
}

void Resources::RegisterGenerator(const std::string& prefix, Generator gen) {
  EnsureBuiltins();
  Registry& r = R();
  // A generator put in another's place (tests) draws something the disk cache cannot tell apart.
  if (r.generators.count(prefix)) r.replacedGenerators.insert(prefix);
  r.generators[prefix] = std::move(gen);
  // Borders noted so far may come from the generator just replaced. Textures already loaded stay
  // cached, so a replacement shows only on paths not loaded since the last ClearCache.
  r.generatedBorders.clear();
}

std::shared_ptr<Asset> Resources::LoadAs(std::type_index kind, std::string_view pathView) {
  EnsureBuiltins();
  Registry& r = R();
  // Trailing slashes are dropped, so "Sprites/white/" and "Sprites/white" share one cache entry.
  std::string path(pathView);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!SafePath(path)) {
    if (!path.empty()) Log::Warning("Resource path refused (outside the resources): " + path);
    return nullptr;
  }
  auto key = std::make_pair(kind, path);
  if (auto it = r.cache.find(key); it != r.cache.end()) return it->second;
  if (r.broken.count(key)) return nullptr;
  auto lit = r.loaders.find(kind);
  if (lit == r.loaders.end()) return nullptr;
  std::shared_ptr<Asset> a;
  try {
    // The loader may call back into LoadAs, as LoadSprite does for its texture, so the cache can
    // grow during this call.
    a = lit->second(path, Root());
  } catch (const Malformed& m) {
    Log::Warning("Resource " + path + " is malformed: " + m.why);
    r.broken.insert(key);
    return nullptr;
  } catch (const std::exception& e) {
    Log::Warning("Resource " + path + " could not be loaded: " + e.what());
    r.broken.insert(key);
    return nullptr;
  }
  // Not remembered, so the next request looks for the asset again.
  if (!a) return nullptr;
  // Fills in only what the loader left blank. Instantiate later uses the path to name the template
  // in its warnings.
  if (a->path.empty()) a->path = path;
  if (a->name.empty()) a->name = LastPart(path);
  r.cache[key] = a;
  return a;
}

// --- instantiation ---

namespace {

class BuildContext final : public TemplateContext {
 public:
  // Keys are relative to the root, which is itself "": a child is "Panel", its child
  // "Panel/Title".
  std::unordered_map<std::string, GameObject*> byPath;
  GameObject* Object(std::string_view path) const override {
    auto it = byPath.find(std::string(path));
    return it == byPath.end() ? nullptr : it->second;
  }
};

// Neither pointer is owned. The fields point into the template's JSON, which must stay unchanged
// until they have been applied.
struct PendingFields {
  Component* component;
  const nlohmann::json* fields;
};

// Each value starts from what the object has and is set only when its key is read, so keys left
// out of the template change nothing.
void ApplyTransform(GameObject* go, const nlohmann::json& node) {
  Transform* t = go->transform();
  if (auto it = node.find("transform"); it != node.end() && it->is_object()) {
    Vector3 v = t->localPosition();
    if (fields::Read(*it, "localPosition", v)) t->setLocalPosition(v);
    Vector3 e = t->localEulerAngles();
    if (fields::Read(*it, "localEulerAngles", e)) t->setLocalEulerAngles(e);
    Vector3 s = t->localScale();
    if (fields::Read(*it, "localScale", s)) t->setLocalScale(s);
  }
  RectTransform* rt = go->rectTransform();
  if (!rt) return;
  if (auto it = node.find("rectTransform"); it != node.end() && it->is_object()) {
    Vector2 v;
    if (v = rt->anchorMin(); fields::Read(*it, "anchorMin", v)) rt->setAnchorMin(v);
    if (v = rt->anchorMax(); fields::Read(*it, "anchorMax", v)) rt->setAnchorMax(v);
    if (v = rt->pivot(); fields::Read(*it, "pivot", v)) rt->setPivot(v);
    if (v = rt->sizeDelta(); fields::Read(*it, "sizeDelta", v)) rt->setSizeDelta(v);
    if (v = rt->anchoredPosition(); fields::Read(*it, "anchoredPosition", v)) rt->setAnchoredPosition(v);
  }
}

// Creates one object with its components, then recurses into its children. Wrong structure throws
// and abandons the whole tree, whereas a component without a type or of an unknown type is only
// warned about and skipped.
GameObject* BuildNode(const nlohmann::json& node, Transform* parent, const std::string& path, BuildContext& ctx,
                      std::vector<PendingFields>& pending, const std::string& tplPath) {
  if (!node.is_object()) throw Malformed{"object at '" + path + "' is not a JSON object"};
  std::string name = "GameObject";
  fields::Read(node, "name", name);
  // Three steps, the later ones winning: the parent's kind, an explicit "rect", then the presence
  // of "rectTransform". The template's top node is built without a parent, so only its own keys
  // can make it a rect.
  bool rect = parent ? parent->isRect() : false;
  fields::Read(node, "rect", rect);
  if (node.contains("rectTransform")) rect = true;
  GameObject* go = GameObject::Create(name, rect);
  if (!parent) {
    go->SetActive(false);  // nothing wakes until the whole tree has its fields
  } else {
    // Attached before its active flag is set, so the child already sits under the inactive root
    // when SetActive(true) runs.
    go->transform()->SetParent(parent, false);
    bool active = true;
    fields::Read(node, "active", active);
    go->SetActive(active);
  }
  std::string tag;
  if (fields::Read(node, "tag", tag)) go->setTag(tag);
  // emplace keeps the first entry, so when siblings share a name the path leads to the earlier
  // one.
  ctx.byPath.emplace(path, go);
  ApplyTransform(go, node);

  if (auto it = node.find("components"); it != node.end()) {
    if (!it->is_array()) throw Malformed{"'components' of '" + path + "' is not a list"};
    for (auto& entry : *it) {
      std::string type;
      if (!entry.is_object() || !fields::Read(entry, "type", type)) {
        Log::Warning("Template " + tplPath + ": a component of '" + name + "' has no type; skipped");
        continue;
      }
      if (type == "Transform" || type == "RectTransform") continue;  // given by "transform"/"rectTransform"
      Component* c = go->AddComponent(type);
      if (!c) {
        Log::Warning("Template " + tplPath + ": unknown component type '" + type + "' on '" + name + "'");
        continue;
      }
      bool enabled = true;
      if (fields::Read(entry, "enabled", enabled) && !enabled) c->setEnabled(false);
      // Fields wait for the second pass, because they may name objects further on in the tree that
      // do not exist yet.
      pending.push_back({c, &entry});
    }
  }
  if (auto it = node.find("children"); it != node.end()) {
    if (!it->is_array()) throw Malformed{"'children' of '" + path + "' is not a list"};
    for (auto& child : *it) {
      // Uses the same default name as the child's own call, so the path built here matches the
      // object's name.
      std::string childName = "GameObject";
      if (child.is_object()) fields::Read(child, "name", childName);
      BuildNode(child, go->transform(), path.empty() ? childName : path + "/" + childName, ctx, pending, tplPath);
    }
  }
  return go;
}

}  // namespace

GameObject* Resources::Instantiate(std::string_view path, Transform* parent) {
  auto tpl = Load<ObjectTemplate>(path);
  if (!tpl) {
    Log::Warning("No object template in Resources at: " + std::string(path));
    return nullptr;
  }
  return Instantiate(*tpl, parent);
}

GameObject* Resources::Instantiate(const ObjectTemplate& tpl, Transform* parent) {
  BuildContext ctx;
  std::vector<PendingFields> pending;
  const std::string where = tpl.path.empty() ? std::string("(template)") : tpl.path;
  std::string failure;
  try {
    BuildNode(tpl.root, nullptr, "", ctx, pending, where);
    // By now every object is in ctx, so a field can refer to any of them by path, in either
    // direction.
    for (auto& p : pending) p.component->ApplyFields(*p.fields, ctx);
  } catch (const Malformed& m) {
    failure = m.why;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Looked up here rather than taken from BuildNode, whose return value is lost when it throws.
  // The root is entered before its children are built, so a partial tree can be found and
  // destroyed; it is null if the top node itself was no object.
  GameObject* root = ctx.Object("");
  if (!failure.empty()) {
    Log::Warning("Object template " + where + " is malformed: " + failure);
    if (root) GameObject::DestroyImmediate(root);  // no half-built tree is left behind
    return nullptr;
  }
  if (!root) return nullptr;
  if (parent) root->transform()->SetParent(parent, false);
  // BuildNode forces the root inactive without reading its flag, so the flag is applied here, once
  // the fields are set and the parent is in place.
  bool active = true;
  fields::Read(tpl.root, "active", active);
  root->SetActive(active);
  return root;
}

}  // namespace qf
