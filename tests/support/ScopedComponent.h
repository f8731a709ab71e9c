#pragma once
#include <string>

#include "engine/core/GameObject.h"

// Registers a test class under a component name for the life of the scope and puts the previous
// registration (or none) back afterwards, so views made by name can be probed.
template <class T>
class ScopedComponent {
 public:
  explicit ScopedComponent(std::string name) : name_(std::move(name)), previous_(qf::ComponentRegistry::Get(name_)) {
    qf::ComponentRegistry::Register(name_, []() -> qf::Component* { return new T(); });
  }
  ~ScopedComponent() { qf::ComponentRegistry::Register(name_, previous_); }
  ScopedComponent(const ScopedComponent&) = delete;
  ScopedComponent& operator=(const ScopedComponent&) = delete;

 private:
  std::string name_;
  qf::ComponentRegistry::Factory previous_;
};
