/*
 * Flattens the object tree into one list of drawable items, sorted from back to front, and answers
 * pointer hits by reading that list backwards. Build walks the hierarchy with Visit, which
 * collects items in batches, and then joins the batches by sorting order. BuildIfChanged repeats
 * the walk only when gSceneStructureVersion has moved, and otherwise refreshes clip rects, group
 * alphas and mask visibility in place. The raycasts read what was last built, so BuildIfChanged
 * has to run first for them to see the current scene.
 */
#include "engine/ui/UITree.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Mask.h"
#include "engine/core/Service.h"

namespace qf {
namespace {
Rect Intersect(Rect a, Rect b) {
  float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  // Rects that do not meet get a size of 0, not a negative one: spans 0 to 10 and 20 to 30 give x0
  // = 20, x1 = 10 and a width of 0.
  return {x0, y0, std::max(0.f, x1 - x0), std::max(0.f, y1 - y0)};
}
}  // namespace

// Hands out the next batch slot, reusing the item buffers of earlier builds; only the first
// batchCount_ entries of batches_ are live. It returns an index because a later call may grow
// batches_ and move its elements.
int UITree::NewBatch(int order) {
  if (batchCount_ == batches_.size()) batches_.push_back({});
  Batch& b = batches_[batchCount_];
  b.order = order;
  b.seq = static_cast<int>(batchCount_);
  b.items.clear();
  return static_cast<int>(batchCount_++);
}

namespace {
// The scene's tree keeps its buffers across resets; a changed scene rebuilds it anyway.
struct SceneTree : UITree, Service<SceneTree, ServiceReset::Keep> {};
}  // namespace

UITree& UITree::Scene() { return SceneTree::Get(); }

void UITree::BuildIfChanged() {
  if (!built_ || builtVersion_ != gSceneStructureVersion) {
    Build();
    return;
  }
  // A parent clip stands before its children, as Visit adds it before going deeper, so the
  // parent's entry in clips_ is already up to date here. Items refer to clips by index and need no
  // rewrite.
  for (size_t i = 0; i < clipSources_.size(); ++i) {
    Rect r = clipSources_[i].mask->ClipRect();
    if (clipSources_[i].parent >= 0) r = Intersect(r, clips_[static_cast<size_t>(clipSources_[i].parent)]);
    clips_[i] = r;
  }
  // Multiplied in the order the walk does, so the values equal a fresh build's.
  bool changed = false;
  for (size_t i = 0; i < groupSources_.size(); ++i) {
    const GroupSource& g = groupSources_[i];
    float a = g.parent >= 0 ? groupAlphas_[static_cast<size_t>(g.parent)] * g.group->alpha() : g.group->alpha();
    changed = changed || a != groupAlphas_[i];
    groupAlphas_[i] = a;
  }
  for (size_t i = 0; i < clipSources_.size(); ++i) {
    bool hides = clipSources_[i].mask->hidesOwnGraphic();
    changed = changed || hides != static_cast<bool>(maskHides_[i]);
    maskHides_[i] = hides;
  }
  if (!changed) return;
  for (UIItem& it : items_) {
    it.alpha = it.group >= 0 ? groupAlphas_[static_cast<size_t>(it.group)] : 1.f;
    if (it.graphic) it.hidden = it.ownMask && it.ownMask->hidesOwnGraphic();
  }
}

void UITree::Build() {
  built_ = true;
  builtVersion_ = gSceneStructureVersion;
  batchCount_ = 0;
  items_.clear();
  clips_.clear();
  clipSources_.clear();
  groupSources_.clear();
  groupAlphas_.clear();
  maskHides_.clear();
  for (auto& root : Engine::Get().roots()) Visit(root.get(), Ctx{});
  orderIdx_.resize(batchCount_);
  for (size_t i = 0; i < batchCount_; ++i) orderIdx_[i] = i;
  // The sort has to be stable, so that batches of equal order stay in hierarchy order: orders 0,
  // 5, 0 yield the indices 0, 2, 1.
  std::stable_sort(orderIdx_.begin(), orderIdx_.end(),
                   [this](size_t a, size_t b) { return batches_[a].order < batches_[b].order; });
  for (size_t i : orderIdx_)
    for (auto& it : batches_[i].items) items_.push_back(it);
}

// Adds an object's items, then those of its children, so children draw over their parent within a
// batch. ctx is passed by value: a canvas, group or clip set here reaches the subtree but not the
// siblings.
void UITree::Visit(GameObject* go, Ctx ctx) {
  if (!go->activeSelf() || go->IsPendingDestroy()) return;
  const auto& comps = go->components();
  // The canvas first, so that effects and graphics of its own object draw in its batch.
  for (auto& c : comps) {
    auto* canvas = detail::ComponentAs<Canvas>(c.get());
    if (!canvas) continue;
    if (!canvas->enabled()) return;  // a switched-off canvas draws nothing below it
    if (ctx.batch < 0 || canvas->overrideSorting()) ctx.batch = NewBatch(canvas->hasOwnOrder() ? canvas->sortingOrder() : 0);
    break;
  }
  const Mask* mask = nullptr;
  for (auto& c : comps) {
    Component* comp = c.get();
    if (!comp->enabled()) continue;
    if (auto* r = detail::ComponentAs<GraphicRaycaster>(comp)) {
      (void)r;
      ctx.raycaster = true;
    } else if (auto* g = detail::ComponentAs<CanvasGroup>(comp)) {
      // A parent of -1 means the group starts afresh, dropping both the alpha and the
      // blocksRaycasts setting of outer groups. Otherwise alphas multiply, so 0.8 inside 0.5 gives
      // 0.4.
      int parent = g->ignoreParentGroups() ? -1 : ctx.group;
      if (g->ignoreParentGroups()) {
        ctx.alpha = g->alpha();
        ctx.blocks = g->blocksRaycasts();
      } else {
        ctx.alpha = ctx.group >= 0 ? ctx.alpha * g->alpha() : g->alpha();
        ctx.blocks = ctx.blocks && g->blocksRaycasts();
      }
      groupSources_.push_back({g, parent});
      groupAlphas_.push_back(ctx.alpha);
      ctx.group = static_cast<int>(groupSources_.size()) - 1;
    } else if (auto* m = detail::ComponentAs<Mask>(comp)) {
      mask = m;
    }
  }
  for (auto& c : comps) {
    Component* comp = c.get();
    if (!comp->enabled()) continue;
    if (auto* e = detail::ComponentAs<RendererComponent>(comp)) {
      UIItem item;
      item.effect = e;
      item.alpha = ctx.alpha;
      item.group = ctx.group;
      item.clip = ctx.clip;
      if (detail::ComponentAs<ParticleSystem>(comp))
        item.kind = UIItem::Kind::Particles;
      else if (detail::ComponentAs<TrailRenderer>(comp))
        item.kind = UIItem::Kind::Trail;
      if (e->hasSortingOrder()) {
        int b = NewBatch(e->sortingOrder());
        item.order = e->sortingOrder();
        batches_[static_cast<size_t>(b)].items.push_back(item);
      } else {
        // An effect outside any canvas still gets an item, in a batch of its own with order 0;
        // graphics without a canvas are skipped below.
        int b = ctx.batch >= 0 ? ctx.batch : NewBatch(0);
        item.order = batches_[static_cast<size_t>(b)].order;
        batches_[static_cast<size_t>(b)].items.push_back(item);
      }
    }
  }
  if (ctx.batch >= 0) {
    Batch& b = batches_[static_cast<size_t>(ctx.batch)];
    for (auto& c : comps) {
      auto* g = detail::ComponentAs<Graphic>(c.get());
      if (!g || !g->enabled()) continue;
      UIItem item;
      item.graphic = g;
      item.alpha = ctx.alpha;
      item.group = ctx.group;
      item.clip = ctx.clip;
      item.raycastable = ctx.raycaster && ctx.blocks;
      item.ownMask = mask;
      item.hidden = mask && mask->hidesOwnGraphic();
      if (detail::ComponentAs<Image>(c.get()))
        item.kind = UIItem::Kind::Image;
      else if (detail::ComponentAs<Text>(c.get()))
        item.kind = UIItem::Kind::Text;
      item.order = b.order;
      b.items.push_back(item);
    }
  }
  // The object's own clip is added after its items, so a mask cuts its children but not its own
  // graphic. clips_, clipSources_ and maskHides_ grow together and share one index, which
  // BuildIfChanged relies on.
  if (mask) {
    Rect r = mask->ClipRect();
    if (ctx.clip >= 0) r = Intersect(r, clips_[static_cast<size_t>(ctx.clip)]);
    clips_.push_back(r);
    clipSources_.push_back({mask, ctx.clip});
    maskHides_.push_back(mask->hidesOwnGraphic());
    ctx.clip = static_cast<int>(clips_.size()) - 1;
  }
  auto& children = go->transform()->childList();
  for (size_t i = 0; i < children.size(); ++i) Visit(children[i].get(), ctx);
}

// Asks the enabled filters of the graphic's object and of its parents; one refusal rejects the
// point. The climb ends at an enabled canvas that overrides sorting, whose object's own filters
// are still asked, because stop is looked at only after the component loop.
bool UITree::PassesFilters(const Graphic* g, Vector2 p) {
  for (Transform* t = g->transform(); t; t = t->parent()) {
    bool stop = false;
    for (auto& c : t->gameObject()->components()) {
      if (!c->enabled()) continue;
      if (auto* f = detail::ComponentAs<ICanvasRaycastFilter>(c.get())) {
        if (detail::ComponentAs<CanvasGroup>(c.get())) continue;  // handled while walking the tree
        if (!f->IsRaycastLocationValid(p)) return false;
      }
      if (auto* cv = detail::ComponentAs<Canvas>(c.get()); cv && cv->overrideSorting()) stop = true;
    }
    if (stop) break;
  }
  return true;
}

namespace {
bool Hits(const UIItem& it, const std::vector<Rect>& clips, Vector2 p) {
  if (!it.graphic || !it.raycastable || !it.graphic->raycastTarget()) return false;
  // One rect is enough, as it is already cut by the outer masks. Its edges count as inside.
  if (it.clip >= 0) {
    const Rect& c = clips[static_cast<size_t>(it.clip)];
    if (p.x < c.x || p.x > c.x + c.width || p.y < c.y || p.y > c.y + c.height) return false;
  }
  return it.graphic->Raycast(p) && UITree::PassesFilters(it.graphic, p);
}
}  // namespace

// The last item is drawn last and so lies on top, hence the reverse walk.
Graphic* UITree::RaycastTop(Vector2 p) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (Hits(*it, clips_, p)) return it->graphic;
  return nullptr;
}

void UITree::RaycastAll(Vector2 p, std::vector<Graphic*>& out) const {
  out.clear();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (Hits(*it, clips_, p)) out.push_back(it->graphic);
}

}  // namespace qf
