#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "engine/resources/Assets.h"

namespace qf {

class GameObject;
class Transform;

// Loads assets by path below the resource root (assets/Resources), without file extension:
//   ObjectTemplate  <path>.json, parsed once and kept
//   Texture2D       <path>.png, else a registered generator
//   Sprite          the same, with slicing borders from an optional <path>.sprite.json {"border":[l,b,r,t]}
//   TextAsset       <path>.json, <path>.txt or <path>.bytes, raw text
//   other kinds     a loader registered for them (audio clips are registered by the audio module)
// Loaded assets are kept per path and kind. A missing asset gives nothing without a log line (callers
// say what was missing); a malformed one logs a warning naming the path and the reason, once.
class Resources {
 public:
  using Loader = std::function<std::shared_ptr<Asset>(const std::string& path, const std::filesystem::path& root)>;
  // Makes the pixels of a generated texture. `args` is what follows the registered prefix and "/"
  // ("Sprites/rounded/24" with prefix "Sprites/rounded" gives "24"; "" for the exact name).
  struct Generated {
    std::shared_ptr<Texture2D> texture;
    SpriteBorder border;
  };
  using Generator = std::function<Generated(std::string_view args)>;

  // The folder that holds the resources: QF_RESOURCES_DIR, else assets/Resources of the source tree,
  // else next to the executable. Changing it forgets everything loaded.
  static void SetRoot(const std::filesystem::path& root);
  static const std::filesystem::path& Root();

  template <class T>
  static std::shared_ptr<T> Load(std::string_view path) {
    return std::dynamic_pointer_cast<T>(LoadAs(std::type_index(typeid(T)), path));
  }
  static std::shared_ptr<Asset> LoadAs(std::type_index kind, std::string_view path);

  template <class T>
  static void RegisterLoader(Loader loader) {
    RegisterLoader(std::type_index(typeid(T)), std::move(loader));
  }
  static void RegisterLoader(std::type_index kind, Loader loader);
  // Sprites and textures drawn at load time, so the game needs no binary art. The longest matching
  // prefix wins; a PNG file at the same path takes precedence.
  static void RegisterGenerator(const std::string& prefix, Generator gen);
  // Where generated textures are kept between runs (the data directory's "sprites"); empty: not kept.
  static void SetSpriteCacheDir(const std::filesystem::path& dir);
  // Draws what every generator makes at its own name (default arguments), every generated path the
  // templates name and `more`, into that folder, unless kept already: the build's bake, so that art
  // no run has asked for yet is made by the build. Returns how many it has.
  static int DrawEveryGenerator(const std::vector<std::string>& more = {});

  // A new object tree made from the template at `path`: built inactive, every component's fields
  // applied, placed under `parent`, then activated as the template says (so Awake sees its fields).
  // A missing or malformed template gives nothing and a warning naming the path.
  static GameObject* Instantiate(std::string_view path, Transform* parent = nullptr);
  static GameObject* Instantiate(const ObjectTemplate& tpl, Transform* parent = nullptr);

  // Forgets loaded assets (tests, and after changing files on disk).
  static void ClearCache();
};

}  // namespace qf
