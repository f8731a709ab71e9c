/*
 * Resolves UI state by walking up the transform parents: the canvas an object belongs to, its
 * drawing order, and the opacity and interactivity its groups leave it. These queries keep no
 * cached result, so they follow reparenting at once. ApplyFields loads settings from JSON, and for
 * canvases and groups then calls SceneStructureChanged.
 */
#include "engine/ui/Canvas.h"

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/resources/Fields.h"

namespace qf {

bool Canvas::isRootCanvas() const {
  for (Transform* t = transform()->parent(); t; t = t->parent())
    if (t->gameObject()->GetComponent<Canvas>()) return false;
  return true;
}

int Canvas::renderOrder() const {
  if (hasOwnOrder()) return sortingOrder_;
  Transform* p = transform()->parent();
  // The search starts at the parent because Of also accepts a canvas on the object itself;
  // starting here would find this canvas again and recurse without end.
  Canvas* above = p ? Canvas::Of(p->gameObject()) : nullptr;
  return above ? above->renderOrder() : 0;
}

Canvas* Canvas::Of(const GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>()) return c;
  return nullptr;
}

void Canvas::Describe(nlohmann::json& out) const {
  out["overrideSorting"] = overrideSorting_;
  out["sortingOrder"] = sortingOrder_;
}

void Canvas::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  fields::Read(f, "overrideSorting", overrideSorting_);
  fields::Read(f, "sortingOrder", sortingOrder_);
  SceneStructureChanged();
}

void GraphicRaycaster::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  fields::Read(f, "ignoreReversedGraphics", ignoreReversedGraphics);
}

float CanvasGroup::GroupAlpha(const GameObject* go) {
  float a = 1;
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    bool stop = false;
    for (auto* g : t->gameObject()->GetComponents<CanvasGroup>()) {
      if (!g->enabled()) continue;
      // Opacities multiply up the chain: 0.5 inside a parent of 0.5 gives 0.25.
      a *= g->alpha_;
      // Only flagged, so other groups on the same object still count before the walk ends.
      stop = stop || g->ignoreParentGroups_;
    }
    if (stop) break;
  }
  return a;
}

bool CanvasGroup::GroupsAllowInteraction(const GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    bool stop = false;
    for (auto* g : t->gameObject()->GetComponents<CanvasGroup>()) {
      // A disabled group is skipped whole, so its ignoreParentGroups_ does not stop the walk
      // either.
      if (!g->enabled()) continue;
      if (!g->interactable_) return false;
      stop = stop || g->ignoreParentGroups_;
    }
    if (stop) break;
  }
  return true;
}

void CanvasGroup::Describe(nlohmann::json& out) const {
  out["alpha"] = alpha_;
  out["interactable"] = interactable_;
  out["blocksRaycasts"] = blocksRaycasts_;
}

void CanvasGroup::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  // Keeps alpha_ within 0 to 1: a loaded 1.5 becomes 1.
  if (fields::Read(f, "alpha", alpha_)) alpha_ = Mathf::Clamp01(alpha_);
  fields::Read(f, "interactable", interactable_);
  fields::Read(f, "blocksRaycasts", blocksRaycasts_);
  fields::Read(f, "ignoreParentGroups", ignoreParentGroups_);
  SceneStructureChanged();
}

QF_REGISTER_COMPONENT(Canvas)
QF_REGISTER_COMPONENT(GraphicRaycaster)
QF_REGISTER_COMPONENT(CanvasGroup)

}  // namespace qf
