#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "engine/core/Math.h"

namespace qf {
class GameObject;
class TemplateContext;
class RectTransform;
class Component;

// Reading template fields: each helper leaves `out` as it was when the key is absent or of the wrong
// kind (a template only names what differs from the defaults) and answers whether it read a value.
namespace fields {
bool Read(const nlohmann::json& j, const char* key, float& out);
bool Read(const nlohmann::json& j, const char* key, double& out);
bool Read(const nlohmann::json& j, const char* key, int& out);
bool Read(const nlohmann::json& j, const char* key, bool& out);
bool Read(const nlohmann::json& j, const char* key, std::string& out);
bool Read(const nlohmann::json& j, const char* key, Vector2& out);  // [x, y]
bool Read(const nlohmann::json& j, const char* key, Vector3& out);  // [x, y] or [x, y, z]
// "#RRGGBB", "#RRGGBBAA" (and the other HTML forms) or [r, g, b] / [r, g, b, a] in 0..1.
bool Read(const nlohmann::json& j, const char* key, Color& out);
bool ParseColor(const nlohmann::json& v, Color& out);
// "#RRGGBBAA", the form Describe answers use.
std::string ColorText(Color c);
// A reference to another object of the template: its path below the template root ("" = the root).
// Nothing when absent; a warning when the path names no object.
GameObject* ReadObject(const nlohmann::json& j, const char* key, const TemplateContext& ctx);
RectTransform* ReadRect(const nlohmann::json& j, const char* key, const TemplateContext& ctx);
// The component of type T on the referenced object.
template <class T>
T* ReadComponent(const nlohmann::json& j, const char* key, const TemplateContext& ctx);
}  // namespace fields
}  // namespace qf

#include "engine/core/GameObject.h"

template <class T>
T* qf::fields::ReadComponent(const nlohmann::json& j, const char* key, const TemplateContext& ctx) {
  GameObject* go = ReadObject(j, key, ctx);
  return go ? go->GetComponent<T>() : nullptr;
}
