#pragma once
#include "engine/core/Component.h"
#include "engine/ui/EventSystem.h"

namespace qf {

// A drawing root. A root object with a canvas is drawn by the renderer; a nested canvas with
// overrideSorting draws (and takes pointer events) at its own sortingOrder, above lower orders,
// whatever its place in the hierarchy. Equal orders go by hierarchy order.
class Canvas : public Component {
  QF_COMPONENT_TYPE(Canvas)
 public:
  bool overrideSorting() const { return overrideSorting_; }
  void setOverrideSorting(bool on) {
    if (on != overrideSorting_) SceneStructureChanged();
    overrideSorting_ = on;
  }
  int sortingOrder() const { return sortingOrder_; }
  void setSortingOrder(int o) {
    if (o != sortingOrder_) SceneStructureChanged();
    sortingOrder_ = o;
  }
  // A root canvas, or a nested one with its own order.
  bool isRootCanvas() const;
  bool hasOwnOrder() const { return isRootCanvas() || overrideSorting_; }
  // The order this canvas draws at: its own, or inherited from the nearest canvas above that has one.
  int renderOrder() const;
  // The nearest canvas on this object or above it.
  static Canvas* Of(const GameObject* go);

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  bool overrideSorting_ = false;
  int sortingOrder_ = 0;
};

// Lets the graphics of its canvas (and of canvases nested in it) take pointer events.
class GraphicRaycaster : public Component {
  QF_COMPONENT_TYPE(GraphicRaycaster)
 public:
  bool ignoreReversedGraphics = true;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;
};

// Opacity and input switches for an object and everything below it.
class CanvasGroup : public Component, public ICanvasRaycastFilter {
  QF_COMPONENT_TYPE(CanvasGroup)
 public:
  float alpha() const { return alpha_; }
  void setAlpha(float a) { alpha_ = Mathf::Clamp01(a); }
  bool interactable() const { return interactable_; }
  void setInteractable(bool on) { interactable_ = on; }
  bool blocksRaycasts() const { return blocksRaycasts_; }
  void setBlocksRaycasts(bool on) {
    if (on != blocksRaycasts_) SceneStructureChanged();
    blocksRaycasts_ = on;
  }
  bool ignoreParentGroups() const { return ignoreParentGroups_; }
  void setIgnoreParentGroups(bool on) {
    if (on != ignoreParentGroups_) SceneStructureChanged();
    ignoreParentGroups_ = on;
  }

  // A group that does not block raycasts lets the pointer through its whole subtree.
  bool IsRaycastLocationValid(Vector2) const override { return blocksRaycasts_; }

  // Product of the alphas of the groups on this object and above (up to one that ignores its parents).
  static float GroupAlpha(const GameObject* go);
  // False when a group on this object or above is not interactable.
  static bool GroupsAllowInteraction(const GameObject* go);

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  float alpha_ = 1;
  bool interactable_ = true;
  bool blocksRaycasts_ = true;
  bool ignoreParentGroups_ = false;
};

}  // namespace qf
