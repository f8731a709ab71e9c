#pragma once
#include <deque>
#include <string>

#include "engine/core/GameObject.h"
#include "game/frame/Singleton.h"
#include "game/gameplay/MergeEvent.h"

// Makes objects from the templates under "Prefabs/" and destroys them (nothing is pooled), and runs
// the board's merge queue: at most one merge per frame, none while a merge animates.
class ObjectPool : public SingletonGetMono<ObjectPool> {
  QF_COMPONENT_TYPE(ObjectPool)
 public:
  std::deque<MergeEvent> MergeEvents;
  bool Cando = true;

  // The component T of a new instance of "Prefabs/" + name under the container; nothing (and a
  // warning from the loader) when the template is missing.
  template <class T>
  T* Spawn(const std::string& name, qf::Transform* parent) {
    qf::GameObject* go = SpawnObject(name, parent);
    return go ? go->GetComponent<T>() : nullptr;
  }
  qf::GameObject* SpawnObject(const std::string& name, qf::Transform* parent);
  void Unspawn(qf::GameObject* go);
  void DestorySpawn(qf::GameObject* go);

  void Update() override;
  void Describe(nlohmann::json& out) const override;
};
