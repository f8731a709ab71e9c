/*
 * Captures the state a game starts from as a JSON header, puts that state back before a replay,
 * and saves the recording held in memory as a bug report. Header and ApplyHeader are two halves of
 * one format: what one writes under "settings", "prefs" and "files" the other checks and restores,
 * so they have to change together. Both work on the process-wide settings, the settings store and
 * the data directory, which must be set up first. InstallBugReports leads the driver command,
 * crash signals and failed checks to WriteBugReport, with the last two sharing the file-level
 * state near the end.
 */
#include "app/Recording.h"

#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "BuildInfo.h"
#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/net/Crypto.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/replay/Replay.h"
#include "engine/store/Prefs.h"
#include "game/settings/BuildSettings.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace recording {
namespace {

constexpr const char* kFormat = "quillfern-recording";
constexpr int kFormatVersion = 1;
// 1,048,576 bytes. A file of exactly this size is still recorded; a larger one is left out without
// a message.
constexpr uintmax_t kMaxDataFileBytes = 1 << 20;

// Files of the data directory the game reads back: everything but the settings store (kept as its
// values), the lock, the append-only record files, the sprite cache and reports.
bool ReadBack(const fs::directory_entry& e) {
  const std::string name = e.path().filename().string();
  // The prefix match also covers files whose names merely begin with the store's name, such as
  // those SQLite keeps beside a database.
  if (!e.is_regular_file() || name == ".lock" || name.rfind("prefs.sqlite3", 0) == 0) return false;
  if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) return false;
  if (name.find(".tmp") != std::string::npos) return false;
  if (name[0] == '.' && name.find(".old-") != std::string::npos) return false;  // a second name of a record
  return true;
}

// Keys and tokens never go into a recording (it is handed around with bug reports): it keeps a
// digest, and a replay takes the value from the settings file in force, which must match it.
bool Secret(const std::string& key) {
  // SettingsNow writes the value of a key not listed here in clear, so a new setting that holds a
  // credential has to be added. ApplyHeader uses the same list and accepts a digest only for these
  // keys.
  return key == "aes_key" || key == "ad_app_key" || key == "attribution_dev_key" || key == "adplatform_token" ||
         key == "ad_reward_callback_secret";
}

std::string Sha256Hex(const std::string& text) { return qf::crypto::Sha256Hex(text); }

json SettingsNow() {
  json out = json::object();
  // A plain setting becomes a JSON string and a secret an object with one "sha256" member;
  // ApplyHeader tells the two apart by that shape.
  for (const auto& [k, v] : BuildSettings::Current()) out[k] = Secret(k) ? json{{"sha256", Sha256Hex(v)}} : json(v);
  return out;
}

std::string Stamp() {
  // Local time to the second, so two reports can get the same stamp; WriteBugReport sorts that out
  // with a counter.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The digest of the program the linker writes into it (the GNU build-id note), read from memory.
// Empty when the program has none.
std::string LinkerBuildId() {
  std::string id;
  // dl_iterate_phdr stops as soon as the callback returns non-zero. Both returns give 1, so the
  // callback runs for the first object alone, whether or not it has the note.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        // The first object listed is the program itself; the libraries after it are not asked.
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const size_t align = ph.p_align >= 8 ? 8 : 4;
          auto up = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
          const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
          const char* end = p + ph.p_memsz;
          while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const char* name = p + sizeof(ElfW(Nhdr));
            const char* desc = name + up(note->n_namesz);
            // A note that claims to reach past its segment ends the walk. The check comes before
            // the name is compared, so the comparison reads inside the segment.
            if (desc + note->n_descsz > end) break;
            // The name's length of 4 counts the terminating zero of "GNU", and memcmp compares
            // that byte too.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
              static_cast<std::string*>(out)->assign(desc, note->n_descsz);
              return 1;
            }
            p = desc + up(note->n_descsz);
          }
        }
        return 1;
      },
      &id);
  return id;
}

}  // namespace

std::string ProgramVersion() { return QF_APP_VERSION; }

std::string BuildId() {
  // Worked out on the first call and kept; later calls return the same text, so asking again costs
  // no file read.
  static std::string id = [] {
    // The linker's digest when the program has one (it is built with it); else the program's file,
    // which a sanitized build took a quarter of a second to read at every start.
    uint64_t h = qf::replay::Hash("");
    // The note is hashed down to 64 bits, so both sources give an id of the same form, 16 hex
    // digits.
    if (const std::string note = LinkerBuildId(); !note.empty()) {
      h = qf::replay::Hash(note, h);
    } else {
      std::ifstream in("/proc/self/exe", std::ios::binary);
      if (!in) return std::string("unknown");
      std::string buf(1 << 16, '\0');
      // The last read usually comes up short and sets the fail state, but its bytes still count:
      // gcount says how many are valid. A file of 100,000 bytes is hashed as 65,536 and then
      // 34,464, each call continuing from the previous h.
      while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        h = qf::replay::Hash(std::string_view(buf.data(), static_cast<size_t>(in.gcount())), h);
      }
    }
    // 16 hex digits and the terminating zero.
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, h);
    return std::string(out);
  }();
  return id;
}

json Header(const AppOptions& o, uint32_t seed) {
  json h;
  h["format"] = kFormat;
  h["formatVersion"] = kFormatVersion;
  h["version"] = ProgramVersion();
  h["build"] = BuildId();
  h["seed"] = seed;
  h["headless"] = o.headless;
  // Read from the platform layer, so the screen size has to be set before the header is made. A
  // replay opens its offscreen renderer at this size.
  h["window"] = {qf::platform::ScreenWidth(), qf::platform::ScreenHeight()};
  h["settings"] = SettingsNow();
  json data = json::object();
  data["prefs"] = qf::Prefs::IsOpen() ? qf::Prefs::Dump() : json::object();
  json files = json::object();
  std::error_code ec;
  // Looks at direct children only; folders such as "reports" fail the regular-file test. If the
  // directory can't be opened, the error code form yields an empty range and "files" stays empty.
  for (const auto& e : fs::directory_iterator(qf::platform::DataDir(), ec)) {
    // When the size can't be read, file_size returns the largest uintmax_t, which is over the
    // limit, so the file is skipped.
    if (!ReadBack(e) || e.file_size(ec) > kMaxDataFileBytes) continue;
    // Base64 because a file may hold arbitrary bytes, while a JSON string must be valid UTF-8.
    if (auto text = qf::platform::ReadFile(e.path())) files[e.path().filename().string()] = qf::crypto::Base64Encode(*text);
  }
  data["files"] = std::move(files);
  h["data"] = std::move(data);
  return h;
}

// Goes from checks to changes: program identity, header shape, settings, then the store and the
// files. The last two are written entry by entry, so a false return can leave part of them in
// place, and the caller should not go on to play. A field of an unexpected JSON type can make the
// library throw instead of returning false; RunReplay catches that.
bool ApplyHeader(const json& h, const AppOptions& o, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (h.value("formatVersion", 0) != kFormatVersion)
    return fail("the recording is of another format (" + h.value("formatVersion", json(0)).dump() + ", this program reads " +
                std::to_string(kFormatVersion) + ")");
  const std::string version = h.value("version", ""), build = h.value("build", "");
  if (version != ProgramVersion() || build != BuildId())
    return fail("the recording was made by another version of the game (version " + version + ", build " + build +
                "; this is version " + ProgramVersion() + ", build " + BuildId() +
                "): replay it with the program that made it");
  if (!h.contains("settings") || !h["settings"].is_object() || !h.contains("data") || !h["data"].is_object())
    return fail("the recording's header is damaged (no settings or data)");
  // The settings the recording was made with, unless other ones were given on purpose: then they
  // must be the same.
  BuildSettings::Values values, inForce = BuildSettings::Current();
  std::string secretsDiffer;
  for (auto& [k, v] : h["settings"].items()) {
    if (v.is_object() && v.contains("sha256") && Secret(k)) {
      // Differing keys are gathered rather than failing at the first, so one message names them
      // all.
      if (v["sha256"] != Sha256Hex(inForce[k])) secretsDiffer += (secretsDiffer.empty() ? "" : ", ") + k;
      values[k] = inForce[k];
      continue;
    }
    if (!v.is_string()) return fail("the recording's header is damaged (setting " + k + ")");
    values[k] = v.get<std::string>();
  }
  if (!secretsDiffer.empty())
    return fail("the recording was made with other keys (" + secretsDiffer + ") than those of " +
                o.settingsFile.string() + ": give the settings file it was made with (--settings)");
  // Settings given on purpose are only compared and stay in force; nothing is installed in this
  // branch.
  if (o.settingsGiven) {
    json now = SettingsNow();
    std::string differ;
    // This pass finds keys that are absent from the recording or differ, the next one keys only
    // the recording has. With a=1, b=2 in force and a=1, b=3, c=4 recorded, the result is "b, c".
    // Secrets compare by digest, as SettingsNow gives them in that form.
    for (auto& [k, v] : now.items())
      if (!h["settings"].contains(k) || h["settings"][k] != v) differ += (differ.empty() ? "" : ", ") + k;
    for (auto& [k, v] : h["settings"].items())
      if (!now.contains(k)) differ += (differ.empty() ? "" : ", ") + k;
    if (!differ.empty())
      return fail("the recording was made with other settings than " + o.settingsFile.string() + " (" + differ +
                  "); replay it without --settings to use its own");
  } else {
    // All keys are checked before Install, so an unknown one leaves the settings in force
    // untouched.
    for (const auto& [k, v] : values)
      if (!BuildSettings::Find(k)) return fail("the recording has a setting this program does not know: " + k);
    BuildSettings::Install(std::move(values));
  }
  const json& data = h["data"];
  const json prefs = data.value("prefs", json::object()), files = data.value("files", json::object());
  for (auto& [key, entry] : prefs.items()) {
    const std::string type = entry.value("type", "");
    // The conditional makes a temporary json, and binding it to a const reference keeps it alive
    // for the rest of the loop body.
    const json& v = entry.contains("value") ? entry["value"] : json();
    if (type == "int" && v.is_number_integer()) qf::Prefs::SetInt(key, v.get<int>());
    else if (type == "float" && v.is_number()) qf::Prefs::SetFloat(key, v.get<float>());
    else if (type == "string" && v.is_string()) qf::Prefs::SetString(key, v.get<std::string>());
    else return fail("the recording's header is damaged (settings store key " + key + ")");
  }
  for (auto& [name, b64] : files.items()) {
    auto bytes = b64.is_string() ? qf::crypto::Base64Decode(b64.get<std::string>()) : std::nullopt;
    // The name is joined to the data directory below, so it has to be one plain file name; a slash
    // or ".." could put the file elsewhere.
    if (!bytes || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return fail("the recording's header is damaged (data file " + name + ")");
    std::string err;
    if (!qf::platform::WriteFileAtomic(qf::platform::DataDir() / name, *bytes, &err)) return fail(err);
  }
  return true;
}

std::optional<fs::path> MakeReplayDataDir(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so the string must be writable, and it holds
  // the real path afterwards. An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillfern-replay.XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    if (error) *error = "cannot make a data directory for the replay: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  return fs::path(pattern);
}

std::optional<fs::path> WriteBugReport(const std::string& reason, bool screenshot, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<fs::path> {
    if (error) *error = why;
    qf::Log::Warning("bug report not written: " + why);
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path dir = qf::platform::DataDir() / "reports";
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make " + dir.string() + ": " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);  // a player's data: as private as the data directory
  std::string name = "report-" + Stamp() + "-f" + std::to_string(qf::Time::frameCount());
  fs::path file = dir / (name + ".jsonl");
  // A second report in the same second and frame gets "-2" before the extension, the next "-3",
  // and so on up to "-99".
  for (int n = 2; fs::exists(file, ec) && n < 100; ++n) file = dir / (name + "-" + std::to_string(n) + ".jsonl");

  json report{{"reason", reason}, {"frame", qf::Time::frameCount()}, {"time", qf::Time::time()}};
  json log = json::array();
  for (const auto& l : qf::Log::Since(0)) log.push_back(std::to_string(l.seq) + " " + qf::LogTypeName(l.type) + " " + l.text);
  report["log"] = std::move(log);
  // Set first so that the field is present, as null, when no picture is asked for or drawing
  // fails.
  report["screenshot"] = nullptr;
  if (screenshot && qf::Renderer::ready()) {
    // Screenshot writes to a path, so the picture goes through a temporary file next to the
    // report, which is removed whether or not it could be drawn and read.
    fs::path png = file;
    png += ".png.tmp";
    if (qf::Renderer::Screenshot(png))
      if (auto bytes = qf::platform::ReadFile(png)) report["screenshot"] = qf::crypto::Base64Encode(*bytes);
    fs::remove(png, ec);
  }
  std::string err;
  if (!qf::platform::WriteFileAtomic(file, qf::replay::RecentText(json{{"report", std::move(report)}}), &err))
    return fail(err);
  // Logged as a warning: the failed-check hook reacts to exceptions and assertions only, so a
  // report does not set off another.
  qf::Log::Warning("bug report (" + reason + ") written to " + file.string());
  return file;
}

namespace {

// Set by the log hook and read at the frame's end. It is not cleared again.
bool gCheckFailed = false;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Entry i holds the handler that was in place for kCrashSignals[i]; the two arrays must keep the
// same order.
struct sigaction gPrevious[std::size(kCrashSignals)];

// The flag is set before the report is begun, so a different crash signal raised while writing it
// skips straight to the earlier handler. The signal being handled is blocked until this function
// returns, so the raise at the end takes effect then, under the restored handler.
void OnCrash(int sig) {
  // Best effort: the process is going down anyway, and a report is worth the risk here.
  static volatile sig_atomic_t once = 0;
  if (!once) {
    once = 1;
    WriteBugReport(std::string("crash: signal ") + std::to_string(sig), false, nullptr);
  }
  // Then whatever handled it before (a sanitizer's report, or the default end).
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == sig) ::sigaction(sig, &gPrevious[i], nullptr);
  ::raise(sig);
}

}  // namespace

// Call once: a second call would save OnCrash itself as the previous handler, and a crash would
// then keep raising the signal into it.
void InstallBugReports() {
  qf::Driver::RegisterCommand("report", [](const json& cmd) {
    qf::CommandArgs a(cmd, {"note"});
    std::string note = a.OptString("note").value_or("");
    // While a replay is quiet the command answers without writing a file.
    if (qf::Driver::replayQuiet()) return json{{"replayed", true}};
    std::string err;
    auto file = WriteBugReport(note.empty() ? "asked for by the driver" : "asked for by the driver: " + note, true, &err);
    if (!file) throw qf::DriverError("the report could not be written: " + err);
    return json{{"file", file->string()}};
  });
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kCrashSignals[i], &sa, &gPrevious[i]);
  }
  // A failed check (a routine that threw, a failed assertion) writes one report at the frame's end.
  qf::Log::messageReceived().AddUnbound([](const std::string&, const std::string&, qf::LogType type) {
    // Only notes the failure; writing waits for the frame's end, outside the log call that
    // reported it.
    if (type == qf::LogType::Exception || type == qf::LogType::Assert) gCheckFailed = true;
  });
  qf::Engine::Get().onFrameEnd().AddUnbound([] {
    static bool written = false;
    // At most one attempt per run, even if that attempt fails or later checks fail too. Replays
    // write none from here.
    if (!gCheckFailed || written || qf::replay::replaying()) return;
    written = true;
    WriteBugReport("a failed check (see the log's exception lines)", true, nullptr);
  });
}

}  // namespace recording
