/*
 * Lets a data object tell its subscribers which key changed and to what value, passing itself as
 * the sender.
 */
#pragma once
#include <any>
#include <string>

#include "engine/core/Event.h"

class ValueUpdateEventArgs {
 public:
  ValueUpdateEventArgs() = default;
  ValueUpdateEventArgs(std::string k, std::any v) : key(std::move(k)), newValue(std::move(v)) {}
  std::string key;
  std::any newValue;
};

// A data object that announces value changes by key.
class ModelBase {
 public:
  virtual ~ModelBase() = default;
  qf::Event<ModelBase*, const ValueUpdateEventArgs&> ValueUpdateEvent;

  void DispatchValueUpdateEvent(const std::string& key, std::any newValue) {
    // The arguments are built only when someone listens; the value travels as std::any, so a
    // listener must cast to the exact type sent.
    if (!ValueUpdateEvent.empty()) ValueUpdateEvent.Invoke(this, ValueUpdateEventArgs(key, std::move(newValue)));
  }
  void DispatchValueUpdateEvent(const ValueUpdateEventArgs& args) {
    if (!ValueUpdateEvent.empty()) ValueUpdateEvent.Invoke(this, args);
  }
};
