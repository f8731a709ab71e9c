#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/resources/Assets.h"
#include "engine/resources/Resources.h"

// Loads assets by path and makes objects from templates. Loads that ask for caching are kept by
// path for the life of the app, failures included, so a template made over and over (the dialog
// mask, the floating tip) touches the loader once and a missing one is reported once.
class ResourceMgr : public qf::Component {
  QF_COMPONENT_TYPE(ResourceMgr)
 public:
  std::unordered_map<std::string, std::shared_ptr<qf::Asset>> hashtable;

  static ResourceMgr* GetInstance();

  template <class T>
  std::shared_ptr<T> Load(const std::string& path, bool cache) {
    if (auto it = hashtable.find(path); it != hashtable.end())
      return std::dynamic_pointer_cast<T>(it->second);
    std::shared_ptr<T> asset = qf::Resources::Load<T>(path);
    if (!asset) qf::Log::Warning("Resources中找不到资源：" + path);
    if (cache) hashtable[path] = asset;
    return asset;
  }

  // A new object at the root of the scene made from the template at `path`, or nothing.
  qf::GameObject* CreateGameObject(const std::string& path, bool cache);
  qf::Transform* CreateTransform(const std::string& path, bool cache);

 private:
  static inline qf::Ref<ResourceMgr> instance_;
};
