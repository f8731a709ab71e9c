/*
 * Hands out logic objects by class, creating each as a component of the host when first asked for.
 */
#pragma once
#include <map>
#include <string>

#include "game/frame/LogicBase.h"

class LogicMgr : public qf::Component {
  QF_COMPONENT_TYPE(LogicMgr)
 public:
  static inline qf::Ref<LogicMgr> mInstance;
  static inline bool isDestroying = false;

  static LogicMgr* GetInstance();
  static bool hasInstance() { return static_cast<bool>(mInstance); }

  template <class T>
  T* GetLogic() {
    /* The type name is the key, which is what makes the static_cast below valid; an entry whose
       object has gone is replaced by a new component. */
    const std::string key = T::kTypeName;
    auto it = dictionary.find(key);
    if (it != dictionary.end() && it->second) return static_cast<T*>(it->second.get());
    T* logic = gameObject()->AddComponent<T>();
    dictionary[key] = logic;
    return logic;
  }
  void LogicInit() {}

  void Awake() override { dictionary.clear(); }
  void OnApplicationQuit() override { isDestroying = true; }
  void OnDestroy() override;

 private:
  std::map<std::string, qf::Ref<LogicBase>> dictionary;
};
