#pragma once
#include "engine/core/Engine.h"

// Plain object singleton: made on first access, never released.
template <class T>
class Singleton {
 public:
  static T* Instance() {
    static T* instance = new T();
    return instance;
  }

 protected:
  Singleton() = default;
};

// A component that sits in the start scene and registers itself when created. The first one
// created stays the instance; a later one is left alone.
template <class T>
class SingletonGetMono : public qf::Component {
 public:
  static T* Instance() { return instance_.get(); }
  void Awake() override {
    if (!instance_) instance_ = GetComponent<T>();
  }

 protected:
  static inline qf::Ref<T> instance_;
};

// A component that makes its own host object. Every such type shares the one host found by name.
template <class T>
class SingletonMono : public qf::Component {
 public:
  static inline const char* MonoSingletionName = "MonoSingletionRoot";
  static inline qf::Ref<qf::GameObject> MonoSingletionRoot;

  static T* Instance() {
    if (!MonoSingletionRoot) {
      qf::GameObject* root = qf::GameObject::Find(MonoSingletionName);
      if (!root) {
        root = qf::GameObject::Create(MonoSingletionName);
        root->DontDestroyOnLoad();
      }
      MonoSingletionRoot = root;
    }
    if (!instance_) {
      T* t = MonoSingletionRoot->GetComponent<T>();
      instance_ = t ? t : MonoSingletionRoot->AddComponent<T>();
    }
    return instance_.get();
  }

 protected:
  static inline qf::Ref<T> instance_;
};
