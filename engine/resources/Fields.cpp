#include "engine/resources/Fields.h"

#include "engine/core/Log.h"
#include "engine/ui/ColorUtility.h"

namespace qf::fields {
namespace {
const nlohmann::json* Member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
}  // namespace

bool Read(const nlohmann::json& j, const char* key, float& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_number()) return false;
  out = v->get<float>();
  return true;
}
bool Read(const nlohmann::json& j, const char* key, double& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_number()) return false;
  out = v->get<double>();
  return true;
}
bool Read(const nlohmann::json& j, const char* key, int& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_number()) return false;
  out = v->is_number_integer() ? v->get<int>() : static_cast<int>(v->get<double>());
  return true;
}
bool Read(const nlohmann::json& j, const char* key, bool& out) {
  auto* v = Member(j, key);
  if (!v) return false;
  if (v->is_boolean()) {
    out = v->get<bool>();
    return true;
  }
  if (v->is_number()) {
    out = v->get<double>() != 0;
    return true;
  }
  return false;
}
bool Read(const nlohmann::json& j, const char* key, std::string& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}
bool Read(const nlohmann::json& j, const char* key, Vector2& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return false;
  out = {(*v)[0].get<float>(), (*v)[1].get<float>()};
  return true;
}
bool Read(const nlohmann::json& j, const char* key, Vector3& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return false;
  float z = v->size() > 2 && (*v)[2].is_number() ? (*v)[2].get<float>() : out.z;
  out = {(*v)[0].get<float>(), (*v)[1].get<float>(), z};
  return true;
}
bool ParseColor(const nlohmann::json& v, Color& out) {
  if (v.is_string()) return ColorUtility::TryParseHtmlString(v.get<std::string>(), out);
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    float c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number()) return false;
      c[i] = v[i].get<float>();
    }
    out = {c[0], c[1], c[2], c[3]};
    return true;
  }
  return false;
}
bool Read(const nlohmann::json& j, const char* key, Color& out) {
  auto* v = Member(j, key);
  return v && ParseColor(*v, out);
}
std::string ColorText(Color c) { return "#" + ColorUtility::ToHtmlStringRGBA(c); }

GameObject* ReadObject(const nlohmann::json& j, const char* key, const TemplateContext& ctx) {
  auto* v = Member(j, key);
  if (!v || !v->is_string()) return nullptr;
  GameObject* go = ctx.Object(v->get<std::string>());
  if (!go) Log::Warning(std::string("Template field '") + key + "' names no object: '" + v->get<std::string>() + "'");
  return go;
}
RectTransform* ReadRect(const nlohmann::json& j, const char* key, const TemplateContext& ctx) {
  GameObject* go = ReadObject(j, key, ctx);
  return go ? go->rectTransform() : nullptr;
}
}  // namespace qf::fields
