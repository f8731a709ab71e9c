/*
 * Keeps the hierarchy and converts between local and world placement by walking the parent chain.
 * Local fields are the stored state; the world position, the rectangle and a rect's local position
 * are derived on demand and kept under bits in known_. Writes go through Set(), which calls
 * Changed() to drop those values, here and in the parts of the subtree that were read. Rect
 * transforms derive their place from the parent's rectangle, so a change above can move and resize
 * them.
 */
#include "engine/core/Transform.h"

#include <nlohmann/json.hpp>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"

namespace qf {
namespace {
Vector2 Rotate(Vector2 v, float degrees) {
  if (degrees == 0) return v;
  float r = degrees * kDeg2Rad, c = std::cos(r), s = std::sin(r);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}
// A zero scale has no inverse; giving 0 keeps infinities and NaN out of the stored fields.
float SafeDiv(float a, float b) { return b == 0 ? 0 : a / b; }

// This is the live owning list, picked by the current parent, so callers edit the hierarchy
// through it.
std::vector<std::unique_ptr<GameObject>>& SiblingsOf(const Transform* t) {
  return t->parent() ? t->parent()->childList() : Engine::Get().rootList();
}
}  // namespace

Transform::~Transform() = default;

void Transform::Changed(bool scale) {
  known_ = 0;
  ++poseVersion_;
  if (scale) ++scaleVersion_;
  // Nothing below was read since the last change, so nothing below holds a stale value. A change
  // that is not of scale leaves scaleReadBelow_ set for a later one that is.
  if (!readBelow_ && !(scale && scaleReadBelow_)) return;
  readBelow_ = false;
  if (scale) scaleReadBelow_ = false;
  for (auto& child : children_) child->transform()->Changed(scale);
}

// Climbs only to the first transform already marked: a marked one has marked parents, so repeated
// reads cost little.
void Transform::MarkReadBelow(bool scale) const {
  if (scale)
    for (const Transform* t = this; t && !t->scaleReadBelow_; t = t->parent_) t->scaleReadBelow_ = true;
  else
    for (const Transform* t = this; t && !t->readBelow_; t = t->parent_) t->readBelow_ = true;
}

Transform* Transform::GetChild(int i) const {
  if (i < 0 || i >= childCount()) return nullptr;
  return children_[static_cast<size_t>(i)]->transform();
}

// "a/b" looks for a child named a, then for b among its children. The first match in sibling order
// wins, a missing name gives null, and an empty path gives this transform.
Transform* Transform::Find(std::string_view path) const {
  const Transform* cur = this;
  while (!path.empty() && cur) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (auto& c : cur->children_)
      if (c->name() == part) {
        next = c->transform();
        break;
      }
    cur = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Transform*>(cur);
}

int Transform::GetSiblingIndex() const {
  auto& sib = SiblingsOf(this);
  for (size_t i = 0; i < sib.size(); ++i)
    if (sib[i].get() == gameObject()) return static_cast<int>(i);
  return 0;
}

// The index is the final position, because the item is taken out before it is inserted: moving A
// to 2 in A B C D gives B C A D. Out-of-range values are clamped.
void Transform::SetSiblingIndex(int index) {
  auto& sib = SiblingsOf(this);
  int cur = GetSiblingIndex();
  int n = static_cast<int>(sib.size());
  index = std::clamp(index, 0, n - 1);
  if (cur == index) return;
  SceneStructureChanged();
  auto item = std::move(sib[static_cast<size_t>(cur)]);
  sib.erase(sib.begin() + cur);
  sib.insert(sib.begin() + index, std::move(item));
}

void Transform::SetAsLastSibling() { SetSiblingIndex(static_cast<int>(SiblingsOf(this).size()) - 1); }

bool Transform::IsChildOf(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  // A cycle would make the walks up the parent chain endless, and the subtree would own itself.
  if (newParent && newParent->IsChildOf(this)) {
    Log::Error("Cannot make an object the child of itself or of one of its descendants: " + gameObject()->name());
    return;
  }
  GameObject* go = gameObject();
  // The active state and world placement are derived through the old parent, so they are read
  // before parent_ changes.
  bool wasActive = go->activeInHierarchy();
  Vector3 pos = position();
  Quaternion rot = rotation();
  Vector3 scale = lossyScale();
  Vector2 size{};
  if (isRect()) size = static_cast<RectTransform*>(this)->size();

  // The old list is found through parent_, so this must also come before the reassignment.
  // Ownership rests in self between the two lists.
  auto& from = SiblingsOf(this);
  std::unique_ptr<GameObject> self;
  for (auto it = from.begin(); it != from.end(); ++it)
    if (it->get() == go) {
      self = std::move(*it);
      from.erase(it);
      break;
    }
  parent_ = newParent;
  if (newParent)
    newParent->children_.push_back(std::move(self));
  else
    Engine::Get().rootList().push_back(std::move(self));
  go->RefreshActiveInHierarchy();
  SceneStructureChanged();
  // Drops values derived from the old parent. It also clears the subtree's read marks, which the
  // new parent may not carry.
  Changed(true);

  if (worldPositionStays) {
    setRotation(rot);
    // The local scale is the old world scale divided by the parent's: 3 under a parent at 2
    // becomes 1.5.
    Vector3 ps = newParent ? newParent->lossyScale() : Vector3::one();
    Set(localScale_, Vector3{SafeDiv(scale.x, ps.x), SafeDiv(scale.y, ps.y), SafeDiv(scale.z, ps.z)}, true);
    if (isRect()) static_cast<RectTransform*>(this)->SetSize(size);
    setPosition(pos);
  }
  bool nowActive = go->activeInHierarchy();
  // Components are switched only if the move changed the active state; going from one active
  // parent to another leaves them alone.
  if (wasActive != nowActive) {
    if (nowActive)
      go->ActivateComponents();
    else
      go->DeactivateComponents();
  }
}

// Scales, turns about z, then moves, and hands the result to the parent. With scale 2, a turn of
// 90 degrees and position (10, 0), the point (1, 0) becomes (2, 0), (0, 2), then (10, 2).
Vector3 Transform::TransformPoint(Vector3 p) const {
  Vector2 q = Rotate({p.x * localScale_.x, p.y * localScale_.y}, localEuler_.z);
  Vector3 lp = localPosition();
  Vector3 local{q.x + lp.x, q.y + lp.y, p.z * localScale_.z + lp.z};
  return parent_ ? parent_->TransformPoint(local) : local;
}

// Undoes TransformPoint in reverse: the parents first, then the move, the turn and the scale. An
// axis with zero scale gives 0.
Vector3 Transform::InverseTransformPoint(Vector3 w) const {
  Vector3 p = parent_ ? parent_->InverseTransformPoint(w) : w;
  Vector3 lp = localPosition();
  Vector2 q = Rotate({p.x - lp.x, p.y - lp.y}, -localEuler_.z);
  return {SafeDiv(q.x, localScale_.x), SafeDiv(q.y, localScale_.y), SafeDiv(p.z - lp.z, localScale_.z)};
}

Vector3 Transform::position() const {
  if (!(known_ & kWorldPosition)) {
    worldPosition_ = parent_ ? parent_->TransformPoint(localPosition()) : localPosition();
    known_ |= kWorldPosition;
    // Marks the parents so that their next change reaches this kept value. Without it, position()
    // would go on returning the old one.
    NoteRead();
  }
  return worldPosition_;
}

void Transform::setPosition(Vector3 world) {
  setLocalPosition(parent_ ? parent_->InverseTransformPoint(world) : world);
}

Quaternion Transform::rotation() const {
  Quaternion q = localRotation();
  return parent_ ? parent_->rotation() * q : q;
}

void Transform::setRotation(Quaternion world) {
  Vector3 e = world.eulerAngles();
  // Subtracts angle by angle, which suits turns about z: world 90 under a parent at 30 stores 60.
  if (parent_) e -= parent_->rotation().eulerAngles();
  Set(localEuler_, e);
}

Vector3 Transform::lossyScale() const {
  Vector3 s = localScale_;
  return parent_ ? Vector3::Scale(parent_->lossyScale(), s) : s;
}

void Transform::Describe(nlohmann::json& out) const {
  Vector3 p = position();
  out["position"] = {p.x, p.y, p.z};
  out["localScale"] = {localScale_.x, localScale_.y, localScale_.z};
  out["rotationZ"] = rotation().eulerAngles().z;
}

// --- RectTransform ---

Vector2 RectTransform::AnchorReference(Vector2* span) const {
  // Without a rect parent the anchors have no effect: the span is zero, so sizeDelta is the whole
  // size.
  if (!parent_ || !parent_->isRect()) {
    *span = {0, 0};
    return {0, 0};
  }
  Rect pr = static_cast<const RectTransform*>(parent_)->rect();
  // For a parent 200 wide with its pivot in the middle, x anchors 0.5 and 1 give lo 0, hi 100 and
  // span 100; a pivot of 0.5 then puts the reference at 50.
  Vector2 lo = pr.min() + Vector2::Scale(pr.size(), anchorMin_);
  Vector2 hi = pr.min() + Vector2::Scale(pr.size(), anchorMax_);
  *span = hi - lo;
  return lo + Vector2::Scale(*span, pivot_);
}

Rect RectTransform::rect() const {
  if (!(known_ & kRect)) {
    rect_ = ComputeRect();
    known_ |= kRect;
    NoteRead();
  }
  return rect_;
}

Rect RectTransform::ComputeRect() const {
  Vector2 span;
  AnchorReference(&span);
  Vector2 s = span + sizeDelta_;
  // The origin is the pivot: a width of 100 with pivot 0.25 runs from -25 to 75.
  return {-pivot_.x * s.x, -pivot_.y * s.y, s.x, s.y};
}

// Stores only the difference from the anchor span: a width of 150 over a span of 200 gives
// sizeDelta -50.
void RectTransform::SetSize(Vector2 size) {
  Vector2 span;
  AnchorReference(&span);
  Set(sizeDelta_, size - span);
}

void RectTransform::StretchToParent() {
  Set(anchorMin_, Vector2{0, 0});
  Set(anchorMax_, Vector2{1, 1});
  Set(sizeDelta_, Vector2{0, 0});
  Set(anchoredPosition_, Vector2{0, 0});
}

// Gives the axis-aligned bounds, so a 100 by 100 square turned 45 degrees measures about 141 by
// 141.
Rect RectTransform::WorldRect() const {
  Rect r = rect();
  // All four corners: under a rotation two opposite ones do not bound the rest.
  Vector3 c[4] = {TransformPoint({r.x, r.y, 0}), TransformPoint({r.x + r.width, r.y, 0}),
                  TransformPoint({r.x, r.y + r.height, 0}), TransformPoint({r.x + r.width, r.y + r.height, 0})};
  float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Vector3& p : c) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Vector3 RectTransform::localPosition() const {
  if (!(known_ & kRectLocal)) {
    Vector2 span;
    Vector2 ref = AnchorReference(&span);
    // Only z comes from localPosition_; x and y follow the anchors, so they shift when the
    // parent's rectangle does.
    rectLocal_ = {ref.x + anchoredPosition_.x, ref.y + anchoredPosition_.y, localPosition_.z};
    known_ |= kRectLocal;
    NoteRead();
  }
  return rectLocal_;
}

// Inverse of localPosition(): takes the anchor reference off again, so the stored value is
// relative to the anchors.
void RectTransform::setLocalPosition(Vector3 p) {
  Vector2 span;
  Vector2 ref = AnchorReference(&span);
  Set(anchoredPosition_, Vector2{p.x - ref.x, p.y - ref.y});
  Set(localPosition_.z, p.z);
}

void RectTransform::Describe(nlohmann::json& out) const {
  Transform::Describe(out);
  Rect w = WorldRect();
  // The centre of the bounds, which differs from the position written above when the pivot is off
  // centre.
  out["canvasPosition"] = {w.x + w.width / 2, w.y + w.height / 2};
  out["size"] = {w.width, w.height};
  out["anchoredPosition"] = {anchoredPosition_.x, anchoredPosition_.y};
  out["sizeDelta"] = {sizeDelta_.x, sizeDelta_.y};
}

}  // namespace qf
