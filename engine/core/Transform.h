#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace qf {

// Position, rotation (Euler angles, turned about z in 2D), scale and place in the hierarchy.
// Children are owned by their parent's transform; root objects by the engine.
class Transform : public Component {
  QF_COMPONENT_TYPE(Transform)
 public:
  ~Transform() override;
  bool IsBehaviour() const override { return false; }
  virtual bool isRect() const { return false; }

  Transform* parent() const { return parent_; }
  // Keeps the world placement by default, as the usual engines do.
  void SetParent(Transform* newParent, bool worldPositionStays = true);
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int i) const;
  Transform* Find(std::string_view path) const;  // direct children by "/"-separated names
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  bool IsChildOf(const Transform* other) const;  // true for itself too
  Transform* root();
  // The owning list of children, in sibling order (the engine and the hierarchy code use it).
  std::vector<std::unique_ptr<GameObject>>& childList() { return children_; }

  virtual Vector3 localPosition() const { return localPosition_; }
  virtual void setLocalPosition(Vector3 p) { Set(localPosition_, p); }
  Vector3 localEulerAngles() const { return localEuler_; }
  void setLocalEulerAngles(Vector3 e) { Set(localEuler_, e); }
  Quaternion localRotation() const { return Quaternion::Euler(localEuler_); }
  void setLocalRotation(Quaternion q) { Set(localEuler_, q.eulerAngles()); }
  Vector3 localScale() const { return localScale_; }
  void setLocalScale(Vector3 s) { Set(localScale_, s, true); }

  Vector3 position() const;
  void setPosition(Vector3 world);
  Quaternion rotation() const;
  void setRotation(Quaternion world);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  Vector3 lossyScale() const;

  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  void Translate(Vector3 delta) { setPosition(position() + delta); }

  void Describe(nlohmann::json& out) const override;

  // Counters of changes to the pose (this transform or one above it) and to the scale (or the
  // parent): a reader that kept the value it last saw can skip a transform that did not change.
  // They start at 1, so a reader starting at 0 looks once.
  uint32_t poseVersion() const {
    NoteRead();
    return poseVersion_;
  }
  uint32_t scaleVersion() const {
    if (parent_ && !parent_->scaleReadBelow_) parent_->MarkReadBelow(true);
    return scaleVersion_;
  }

 protected:
  friend class GameObject;
  friend class Engine;
  // Derived values kept until this transform or one above it changes: the world position and,
  // for rect transforms, the rectangle and the local position (both depend on the parent's rect).
  enum : uint8_t { kWorldPosition = 1, kRect = 2, kRectLocal = 4 };
  // Stores a field; a different value forgets the derived values of the whole subtree.
  template <class V>
  void Set(V& field, const V& value, bool scale = false) {
    bool same = std::memcmp(&field, &value, sizeof(V)) == 0;
    field = value;
    if (!same) Changed(scale);
  }
  void Changed(bool scale = false);
  // A change reaches the subtree below only where something there was read since the last change
  // that reached it (a derived value kept, a counter handed out); a subtree nobody looked at (a
  // ball's children on a board that is not drawn) is left alone, and its counters still differ
  // from every value handed out before. Invariant: readBelow_ of a transform implies readBelow_
  // of its parent, and whatever was read since a change last reached it has readBelow_ on its
  // parent; the same for scale counters read and changes of the scale (scaleReadBelow_).
  void NoteRead() const {
    if (parent_ && !parent_->readBelow_) parent_->MarkReadBelow(false);
  }
  void MarkReadBelow(bool scale) const;
  mutable bool readBelow_ = false, scaleReadBelow_ = false;
  mutable uint8_t known_ = 0;
  uint32_t poseVersion_ = 1, scaleVersion_ = 1;
  mutable Vector3 worldPosition_{};
  Transform* parent_ = nullptr;
  std::vector<std::unique_ptr<GameObject>> children_;
  Vector3 localPosition_{};
  Vector3 localEuler_{};
  Vector3 localScale_{1, 1, 1};
};

// A transform laid out in its parent's rectangle: anchors, pivot, anchored position and size.
// The anchored position is the stored value, so children follow a parent that changes size.
class RectTransform final : public Transform {
  QF_COMPONENT_TYPE(RectTransform)
 public:
  bool isRect() const override { return true; }

  Vector2 anchorMin() const { return anchorMin_; }
  Vector2 anchorMax() const { return anchorMax_; }
  Vector2 pivot() const { return pivot_; }
  Vector2 anchoredPosition() const { return anchoredPosition_; }
  Vector3 anchoredPosition3D() const { return {anchoredPosition_.x, anchoredPosition_.y, localPosition_.z}; }
  Vector2 sizeDelta() const { return sizeDelta_; }
  void setAnchorMin(Vector2 v) { Set(anchorMin_, v); }
  void setAnchorMax(Vector2 v) { Set(anchorMax_, v); }
  void setPivot(Vector2 v) { Set(pivot_, v); }
  void setAnchoredPosition(Vector2 v) { Set(anchoredPosition_, v); }
  void setAnchoredPosition3D(Vector3 v) {
    Set(anchoredPosition_, Vector2{v.x, v.y});
    Set(localPosition_.z, v.z);
  }
  void setSizeDelta(Vector2 v) { Set(sizeDelta_, v); }

  // The rectangle in local units, relative to the pivot.
  Rect rect() const;
  Vector2 size() const { return rect().size(); }
  // Sets the size the rectangle will have with the current anchors.
  void SetSize(Vector2 size);
  // Stretch over the whole parent with no margins.
  void StretchToParent();
  // The rectangle's corners in world units: bottom left and top right (no rotation applied).
  Rect WorldRect() const;

  Vector3 localPosition() const override;
  void setLocalPosition(Vector3 p) override;

  void Describe(nlohmann::json& out) const override;

 private:
  Vector2 AnchorReference(Vector2* span) const;
  Rect ComputeRect() const;
  mutable Rect rect_{};
  mutable Vector3 rectLocal_{};
  Vector2 anchorMin_{0.5f, 0.5f}, anchorMax_{0.5f, 0.5f}, pivot_{0.5f, 0.5f};
  Vector2 anchoredPosition_{}, sizeDelta_{100, 100};
};

}  // namespace qf
