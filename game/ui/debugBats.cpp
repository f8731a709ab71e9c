/*
 * Collects error messages from the log into one numbered text, which each update shows in a label
 * while sizing the content area to the number of entries. Listening starts in Awake and ends in
 * OnDestroy.
 */
#include "game/ui/debugBats.h"

#include <nlohmann/json.hpp>

QF_REGISTER_COMPONENT(debugBats)

debugBats::debugBats() {
  // The first one constructed stays the shared instance; later ones do not replace it.
  if (!Instance) Instance = this;
}

void debugBats::Awake() {
  MyStrBulder.clear();
  qf::Log::messageReceived().Add(
      [this](const std::string& m, const std::string& s, qf::LogType t) { HandleLog(m, s, t); }, this);
}

// Matches the owner given in Awake. Without it the log would go on calling a handler whose `this`
// is gone.
void debugBats::OnDestroy() { qf::Log::messageReceived().RemoveOwner(this); }

void debugBats::HandleLog(const std::string& message, const std::string& /*stack*/, qf::LogType type) {
  if (type == qf::LogType::Error) AddText("<color=#FF0000>" + message + "</color>");
}

void debugBats::AddText(const std::string& str) {
  MyStrBulder += std::to_string(count) + ":" + str + "\n";
  ++count;
}

void debugBats::Update() {
  // Compared first so that an unchanged text is not set again on each update.
  if (logText && logText->text() != MyStrBulder) logText->setText(MyStrBulder);
  // The height follows the count at 23.5 units an entry: 10 gives 235.
  contentVe2 = {200.f, static_cast<float>(count) * 23.5f};
  if (content) content->setSizeDelta(contentVe2);
}

void debugBats::ShowHide() {
  isShow = !isShow;
  if (transform()->childCount() == 0) return;
  // The child is moved aside, not switched off, so it stays active in both states.
  transform()->GetChild(0)->setLocalPosition(isShow ? qf::Vector3(-9990, 0, 0) : qf::Vector3(0, 0, 0));
}

void debugBats::Describe(nlohmann::json& out) const {
  out["count"] = count;
  out["isShow"] = isShow;
  out["contentHeight"] = contentVe2.y;
}

void debugBats::ApplyFields(const nlohmann::json& fields, const qf::TemplateContext& ctx) {
  if (auto it = fields.find("logText"); it != fields.end() && it->is_string())
    if (auto* go = ctx.Object(it->get<std::string>())) logText = go->GetComponent<qf::Text>();
  if (auto it = fields.find("content"); it != fields.end() && it->is_string())
    if (auto* go = ctx.Object(it->get<std::string>())) content = go->rectTransform();
}
