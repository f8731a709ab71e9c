/*
 * Declares a scene component, reachable through one static reference, that holds a string, a
 * counter and references to the text and rectangle components beside it; AddText and HandleLog
 * take strings in.
 */
#pragma once
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/ui/Graphic.h"

// The on-screen console: lists the error messages of the app's log, one numbered red line each.
class debugBats : public qf::Component {
  QF_COMPONENT_TYPE(debugBats)
 public:
  static inline qf::Ref<debugBats> Instance;

  qf::Ref<qf::Text> logText;
  qf::Ref<qf::RectTransform> content;
  int count = 0;
  std::string MyStrBulder;
  qf::Vector2 contentVe2;
  bool isShow = false;

  debugBats();
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

  void AddText(const std::string& str);
  void ShowHide();
  // Returns a reference into this object, so copy it if it must outlive the component.
  const std::string& text() const { return MyStrBulder; }

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const qf::TemplateContext& ctx) override;

 private:
  void HandleLog(const std::string& message, const std::string& stack, qf::LogType type);
};
