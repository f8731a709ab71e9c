/*
 * Keeps one manager component, made on first use, and turns templates into scene objects; a
 * template that can't be loaded or instantiated gives null and a warning.
 */
#include "game/frame/ResourceMgr.h"

QF_REGISTER_COMPONENT(ResourceMgr)

ResourceMgr* ResourceMgr::GetInstance() {
  // Should the reference have gone empty, a new host with an empty table is made.
  if (!instance_) instance_ = qf::GameObject::Create("_ResourceMgr")->AddComponent<ResourceMgr>();
  return instance_.get();
}

qf::GameObject* ResourceMgr::CreateGameObject(const std::string& path, bool cache) {
  auto tpl = Load<qf::ObjectTemplate>(path, cache);
  qf::GameObject* go = tpl ? qf::Resources::Instantiate(*tpl) : nullptr;
  if (!go) qf::Log::Warning("从Resource创建对象失败：" + path);
  return go;
}

qf::Transform* ResourceMgr::CreateTransform(const std::string& path, bool cache) {
  qf::GameObject* go = CreateGameObject(path, cache);
  return go ? go->transform() : nullptr;
}
