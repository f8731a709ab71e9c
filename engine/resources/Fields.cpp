/*
 * Reads typed values out of template JSON, where a field may be missing or of the wrong kind. Each
 * reader finds its value through Member, checks the type, and only then writes the result, so a
 * caller can put its default in first and ignore the answer. Numbers are clamped to the target's
 * range. References to objects are resolved through the template's context.
 */
#include "engine/resources/Fields.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>

#include "engine/core/Log.h"
#include "engine/core/ColorUtility.h"

namespace qf::fields {
namespace {
// An explicit null counts as absent, so it leaves the default in place too.
const nlohmann::json* Member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
// Numbers beyond the target's range are clamped: a plain conversion of them is undefined.
float ToFloat(const nlohmann::json& v) {
  double d = v.get<double>();
  return static_cast<float>(std::clamp(d, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}
int ToInt(const nlohmann::json& v) {
  // Unsigned values go first: one above the int64_t range would turn negative in the signed branch
  // and clamp to INT_MIN instead of INT_MAX.
  if (v.is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT_MAX));
  if (v.is_number_integer())
    return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), INT_MIN, INT_MAX));
  // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int>(std::clamp(v.get<double>(), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}
}  // namespace

bool Read(const nlohmann::json& j, const char* key, float& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_number()) return false;
  out = ToFloat(*v);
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
  out = ToInt(*v);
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
    // Numbers work as flags, with anything but 0 true; strings such as "true" are refused.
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
  out = {ToFloat((*v)[0]), ToFloat((*v)[1])};
  return true;
}
bool Read(const nlohmann::json& j, const char* key, Vector3& out) {
  auto* v = Member(j, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return false;
  // With only two elements, or a third that is no number, z keeps the caller's value.
  float z = v->size() > 2 && (*v)[2].is_number() ? ToFloat((*v)[2]) : out.z;
  out = {ToFloat((*v)[0]), ToFloat((*v)[1]), z};
  return true;
}
bool ParseColor(const nlohmann::json& v, Color& out) {
  if (v.is_string()) return ColorUtility::TryParseHtmlString(v.get<std::string>(), out);
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    // Filled apart from the result, so a bad later element leaves the caller's color whole. Alpha
    // starts at 1 for the three-element form.
    float c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number()) return false;
      c[i] = ToFloat(v[i]);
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
  // Warns only for a path that was given and not found; a missing key returns null silently.
  if (!go) Log::Warning(std::string("Template field '") + key + "' names no object: '" + v->get<std::string>() + "'");
  return go;
}
RectTransform* ReadRect(const nlohmann::json& j, const char* key, const TemplateContext& ctx) {
  GameObject* go = ReadObject(j, key, ctx);
  return go ? go->rectTransform() : nullptr;
}
}  // namespace qf::fields
