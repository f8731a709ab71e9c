/*
 * Creates prefab instances, destroys them and drains the merge queue. Update takes one event from
 * the front, hands it to the surviving ball's RefreshSphere, then drops the pair's keys from
 * Config's mList.
 */
#include "game/gameplay/ObjectPool.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/resources/Resources.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"

QF_REGISTER_COMPONENT(ObjectPool)

MergeEvent::MergeEvent(ClassSphere* aa, ClassSphere* bb)
    : AA(aa), BB(bb), aaId(aa ? aa->id : 0), bbId(bb ? bb->id : 0) {}

qf::GameObject* ObjectPool::SpawnObject(const std::string& name, qf::Transform* parent) {
  qf::GameObject* go = qf::Resources::Instantiate("Prefabs/" + name, parent);
  if (!go) return nullptr;
  std::string n = go->name();
  // Removes each seven-character "(Clone)" mark, so the object carries its template's plain name.
  for (size_t at; (at = n.find("(Clone)")) != std::string::npos;) n.erase(at, 7);
  go->setName(n);
  return go;
}

void ObjectPool::Unspawn(qf::GameObject* go) {
  if (go) qf::GameObject::Destroy(go);
}

void ObjectPool::DestorySpawn(qf::GameObject* go) {
  if (go) qf::GameObject::Destroy(go);
}

namespace {
// A ball already marked for destruction counts as gone.
bool Exists(const qf::Ref<ClassSphere>& s) { return s && !s->gameObject()->IsPendingDestroy(); }

std::string Key(int a, int b) { return std::to_string(a) + "_" + std::to_string(b); }
}  // namespace

void ObjectPool::Update() {
  if (MergeEvents.empty() || !Cando) return;
  MergeEvent e = MergeEvents.front();
  MergeEvents.pop_front();
  if (Exists(e.AA) && Exists(e.BB)) e.AA->RefreshSphere(e.BB.get());
  if (Config* config = Config::Instance()) {
    auto& keys = config->mList;
    // The key may have been stored in either order, so both go: ids 3 and 8 drop "3_8" and "8_3",
    // even when the merge itself was skipped.
    for (const std::string& k : {Key(e.aaId, e.bbId), Key(e.bbId, e.aaId)})
      if (auto it = std::find(keys.begin(), keys.end(), k); it != keys.end()) keys.erase(it);
  }
}

void ObjectPool::Describe(nlohmann::json& out) const {
  out["Cando"] = Cando;
  out["MergeEvents"] = MergeEvents.size();
}
