/*
 * Turns pointer, scroll and typing input, with positions in canvas units, into handler calls on
 * scene objects. One shared State holds the current press, hover chain and selection between
 * calls. PointerDown finds what lies under the pointer and stores the objects that would take the
 * press, the click and a drag; PointerMove updates hover and may turn the press into a drag;
 * PointerUp delivers the release, the click and the drag's end, then clears the press. Handlers
 * may change the scene at any step, so objects are held through Ref and checked again before use.
 */
#include "engine/ui/EventSystem.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/Time.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UITree.h"
#include "engine/ui/Widgets.h"
#include "engine/core/Service.h"

namespace qf {

const char* PointerButtonName(PointerButton b) {
  switch (b) {
    case PointerButton::Left: return "Left";
    case PointerButton::Right: return "Right";
    case PointerButton::Middle: return "Middle";
  }
  return "Left";
}

// Uses the smaller ratio so the whole canvas fits in the window: a 500x1000 canvas in a 1000x1000
// window gets min(2, 1) = 1. An unset canvas size gives 1 and avoids a division by zero.
float ScreenMapping::scale() const {
  if (canvasWidth <= 0 || canvasHeight <= 0) return 1;
  return std::min(windowWidth / canvasWidth, windowHeight / canvasHeight);
}

// Splits the space left over into equal margins; in that same window the canvas starts at x = 250.
Vector2 ScreenMapping::offset() const {
  float s = scale();
  return {(windowWidth - canvasWidth * s) / 2, (windowHeight - canvasHeight * s) / 2};
}

// Pixels count down from the top and canvas units up from the bottom, so y is flipped: with scale
// 1 and offset (250, 0), pixel (250, 0) becomes (0, 1000). CanvasToPixel is the exact inverse, and
// the two must change together.
Vector2 ScreenMapping::PixelToCanvas(Vector2 px) const {
  float s = scale();
  Vector2 o = offset();
  return {(px.x - o.x) / s, canvasHeight - (px.y - o.y) / s};
}

Vector2 ScreenMapping::CanvasToPixel(Vector2 c) const {
  float s = scale();
  Vector2 o = offset();
  return {o.x + c.x * s, o.y + (canvasHeight - c.y) * s};
}

namespace {

// A reset forgets the press and the selection; the screen mapping and the drag threshold stay.
struct State : Service<State, ServiceReset::Notify> {
  void OnEngineReset() { EventSystem::Reset(); }
  PointerEventData data;
  bool down = false;
  Ref<GameObject> selected;
  // True while select and deselect handlers run; selection changes asked for in that time are
  // ignored.
  bool selectionGuard = false;
  // Touch slop: Android's 8 dp is about 21 canvas units on a 1080-wide, 420 dpi phone. Less, and a
  // finger resting on a button starts a drag that steals the press.
  float dragThreshold = EventSystem::kDefaultDragThreshold;
  ScreenMapping screen;
  std::vector<Graphic*> hits;
};

State& S() { return State::Get(); }

// The nearest object, from `go` up through its parents, with an active and enabled handler of kind H.
template <class H>
GameObject* HandlerOf(GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    for (auto& c : t->gameObject()->components())
      if (c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) return t->gameObject();
  }
  return nullptr;
}

// Sends to the handlers of kind H on `go` itself. Handlers may destroy or change anything.
template <class H, class Fn>
bool Execute(GameObject* go, Fn&& fn) {
  if (!go) return false;
  // Targets are gathered before the first call because a handler may add or remove components,
  // which would break a loop over the live list. Each one is checked again just before its turn,
  // so a component that an earlier handler disabled or destroyed is skipped.
  std::vector<Ref<Component>> targets;
  for (auto& c : go->components())
    if (dynamic_cast<H*>(c.get())) targets.emplace_back(c.get());
  bool any = false;
  for (auto& r : targets) {
    Component* c = r.get();
    if (!c || !c->isActiveAndEnabled()) continue;
    fn(*dynamic_cast<H*>(c));
    any = true;
  }
  return any;
}

// Only the nearest object with a handler receives the event; it does not travel further up.
// Returns that object, or null when there is none.
template <class H, class Fn>
GameObject* ExecuteHierarchy(GameObject* go, Fn&& fn) {
  GameObject* h = HandlerOf<H>(go);
  if (h) Execute<H>(h, fn);
  return h;
}

// The deepest object that contains both, which may be one of the two: for a parent and its child
// it is the parent.
GameObject* FindCommonRoot(GameObject* a, GameObject* b) {
  if (!a || !b) return nullptr;
  for (Transform* t1 = a->transform(); t1; t1 = t1->parent())
    for (Transform* t2 = b->transform(); t2; t2 = t2->parent())
      if (t1 == t2) return t1->gameObject();
  return nullptr;
}

// Sends exits and enters only for the part of the hierarchy that changed. With B and C both under
// A, moving from B to C exits B and enters C, while A hears nothing because it stays hovered.
void HandleEnterExit(GameObject* target) {
  PointerEventData& d = S().data;
  auto exitAll = [&] {
    // Innermost first: up from the hovered object, then whatever else is left.
    std::vector<Ref<GameObject>> order;
    for (Transform* t = d.pointerEnter ? d.pointerEnter->transform() : nullptr; t; t = t->parent())
      for (auto& h : d.hovered)
        if (h.get() == t->gameObject()) order.push_back(h);
    for (auto& h : d.hovered)
      if (std::find(order.begin(), order.end(), h) == order.end()) order.push_back(h);
    // The list is emptied before the calls, so handlers already see nothing hovered; the local
    // copy drives the loop.
    d.hovered.clear();
    for (auto& h : order) Execute<IPointerExitHandler>(h.get(), [&](IPointerExitHandler& x) { x.OnPointerExit(d); });
  };
  // Also runs when pointerEnter is empty though a target exists, so that ancestors still listed
  // from an earlier hover get their exit before new enters go out.
  if (!target || !d.pointerEnter) {
    exitAll();
    if (!target) {
      d.pointerEnter = nullptr;
      return;
    }
  }
  if (d.pointerEnter.get() == target) return;
  GameObject* common = FindCommonRoot(d.pointerEnter.get(), target);
  if (GameObject* old = d.pointerEnter.get()) {
    // The chain is copied first because exit handlers may reparent or destroy objects while it is
    // being walked.
    std::vector<Ref<GameObject>> chain;
    for (Transform* t = old->transform(); t; t = t->parent()) {
      if (common && t == common->transform()) break;
      chain.emplace_back(t->gameObject());
    }
    for (auto& g : chain) {
      Execute<IPointerExitHandler>(g.get(), [&](IPointerExitHandler& x) { x.OnPointerExit(d); });
      std::erase_if(d.hovered, [&](const Ref<GameObject>& h) { return h == g || !h; });
    }
  }
  d.pointerEnter = target;
  std::vector<Ref<GameObject>> chain;
  for (Transform* t = target->transform(); t && t->gameObject() != common; t = t->parent()) chain.emplace_back(t->gameObject());
  for (auto& g : chain) {
    if (!g) continue;
    Execute<IPointerEnterHandler>(g.get(), [&](IPointerEnterHandler& x) { x.OnPointerEnter(d); });
    d.hovered.push_back(g);
  }
}

// Compares the nearest select handler above the hit with the selection, so pressing a label inside
// the selected field keeps it selected. Pressing elsewhere clears the selection; selecting
// something new is left to the handlers.
void DeselectIfSelectionChanged(GameObject* hit) {
  GameObject* sel = HandlerOf<ISelectHandler>(hit);
  if (sel != S().selected.get()) EventSystem::SetSelectedGameObject(nullptr);
}

}  // namespace

GameObject* EventSystem::RaycastTop(Vector2 p) {
  UITree& tree = UITree::Scene();
  // Brings the tree up to date first, so the hit test reflects structure changes made since the
  // last query, including those made by handlers.
  tree.BuildIfChanged();
  Graphic* g = tree.RaycastTop(p);
  return g ? g->gameObject() : nullptr;
}

std::vector<GameObject*> EventSystem::RaycastAll(Vector2 p) {
  State& s = S();
  UITree& tree = UITree::Scene();
  tree.BuildIfChanged();
  tree.RaycastAll(p, s.hits);
  std::vector<GameObject*> out;
  for (auto* g : s.hits) out.push_back(g->gameObject());
  return out;
}

void EventSystem::PointerDown(Vector2 pos, PointerButton button) {
  State& s = S();
  PointerEventData& d = s.data;
  // A second press before a release first finishes the old one at its last position, so the
  // earlier object gets its release.
  if (s.down) PointerUp(d.position, d.button);
  d.delta = pos - d.position;
  d.position = pos;
  d.button = button;
  GameObject* hit = RaycastTop(pos);
  d.pointerCurrentRaycast = hit;
  HandleEnterExit(hit);

  // The press fields are filled before any press handler runs, since handlers receive this same
  // data.
  d.eligibleForClick = true;
  d.delta = {};
  d.dragging = false;
  d.useDragThreshold = true;
  d.pressPosition = pos;
  d.pointerPressRaycast = hit;
  d.used = false;
  s.down = true;

  DeselectIfSelectionChanged(hit);
  GameObject* pressed = ExecuteHierarchy<IPointerDownHandler>(hit, [&](IPointerDownHandler& h) { h.OnPointerDown(d); });
  GameObject* click = HandlerOf<IPointerClickHandler>(hit);
  // An object that handles only clicks still counts as pressed, which click counting and the later
  // release rely on.
  if (!pressed) pressed = click;

  double now = Time::unscaledTime();
  // Counts repeated presses on one object, measured from press to press in unscaled time so that
  // slowed or paused game time has no effect. Three quick presses give 1, 2, 3; a slow one or
  // another object starts again at 1.
  if (pressed && pressed == d.lastPress.get()) {
    d.clickCount = now - d.clickTime < kDoubleClickTime ? d.clickCount + 1 : 1;
  } else {
    d.clickCount = 1;
  }
  if (d.pointerPress.get() != pressed) {
    d.lastPress = d.pointerPress;
    d.pointerPress = pressed;
  }
  d.rawPointerPress = hit;
  d.pointerClick = click;
  d.clickTime = now;

  // The drag target is looked up separately and may be an ancestor of the pressed object, as with
  // a button inside a scrolling list. It is told now; the drag itself begins in PointerMove.
  d.pointerDrag = HandlerOf<IDragHandler>(hit);
  if (d.pointerDrag)
    Execute<IInitializePotentialDragHandler>(d.pointerDrag.get(),
                                             [&](IInitializePotentialDragHandler& h) { h.OnInitializePotentialDrag(d); });
}

void EventSystem::PointerMove(Vector2 pos) {
  State& s = S();
  PointerEventData& d = s.data;
  d.delta = pos - d.position;
  d.position = pos;
  GameObject* hit = RaycastTop(pos);
  d.pointerCurrentRaycast = hit;
  HandleEnterExit(hit);
  if (!s.down || !d.pointerDrag) return;
  // Before a drag a move of zero length is ignored; during one it still sends OnDrag.
  if (d.delta.sqrMagnitude() <= 0 && !d.dragging) return;
  if (!d.dragging) {
    // Distance is taken from the press point, not from the last move, so small steps add up. With
    // a threshold of 10, two steps of 6 in one direction give 36 against 100, then 144, which
    // starts the drag.
    bool start = !d.useDragThreshold || (d.pressPosition - pos).sqrMagnitude() >= s.dragThreshold * s.dragThreshold;
    if (!start) return;
    Execute<IBeginDragHandler>(d.pointerDrag.get(), [&](IBeginDragHandler& h) { h.OnBeginDrag(d); });
    d.dragging = true;
  }
  // A drag on a different object takes over the press: the pressed object gets its release now and
  // the click is cancelled. When both are the same object the press stays, and a click can still
  // follow.
  if (d.pointerPress && d.pointerPress != d.pointerDrag) {
    Execute<IPointerUpHandler>(d.pointerPress.get(), [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
    d.eligibleForClick = false;
    d.lastPress = d.pointerPress;
    d.pointerPress = nullptr;
    d.rawPointerPress = nullptr;
  }
  if (d.pointerDrag) Execute<IDragHandler>(d.pointerDrag.get(), [&](IDragHandler& h) { h.OnDrag(d); });
}

void EventSystem::PointerUp(Vector2 pos, PointerButton button) {
  State& s = S();
  PointerEventData& d = s.data;
  if (!s.down) {
    PointerMove(pos);
    return;
  }
  // A changed position is handled as a move first, so hover and drag reach the final point before
  // the release.
  if (pos.x != d.position.x || pos.y != d.position.y) PointerMove(pos);
  d.button = button;
  s.down = false;
  GameObject* hit = RaycastTop(pos);
  d.pointerCurrentRaycast = hit;

  // Does nothing if a drag took the press over, because pointerPress is already null.
  Execute<IPointerUpHandler>(d.pointerPress.get(), [&](IPointerUpHandler& h) { h.OnPointerUp(d); });
  GameObject* clickHere = HandlerOf<IPointerClickHandler>(hit);
  // A click needs the release to resolve to the same click handler, not the same graphic: pressing
  // a button's label and releasing on its background still counts.
  if (d.pointerClick && d.pointerClick.get() == clickHere && d.eligibleForClick)
    Execute<IPointerClickHandler>(d.pointerClick.get(), [&](IPointerClickHandler& h) { h.OnPointerClick(d); });

  d.eligibleForClick = false;
  if (d.pointerPress) d.lastPress = d.pointerPress;
  d.pointerPress = nullptr;
  d.rawPointerPress = nullptr;
  d.pointerClick = nullptr;
  // The drag ends after the release and the click, and the handler still sees dragging as true.
  if (d.pointerDrag && d.dragging)
    Execute<IEndDragHandler>(d.pointerDrag.get(), [&](IEndDragHandler& h) { h.OnEndDrag(d); });
  d.dragging = false;
  d.pointerDrag = nullptr;
  // Hit-tests again because the handlers above may have closed or moved what was under the
  // pointer.
  HandleEnterExit(RaycastTop(pos));
}

// Leaves the stored pointer position and the hover state untouched.
void EventSystem::Scroll(Vector2 pos, Vector2 delta) {
  PointerEventData& d = S().data;
  GameObject* hit = RaycastTop(pos);
  ExecuteHierarchy<IScrollHandler>(hit, [&](IScrollHandler& h) { h.OnScroll(d, delta); });
}

void EventSystem::PointerLeave() { HandleEnterExit(nullptr); }

namespace {
// Returns null unless the selected object has an input field that is both focused and active, so
// typing and keys are dropped otherwise.
InputField* FocusedInput() {
  GameObject* go = S().selected.get();
  auto* f = go ? go->GetComponent<InputField>() : nullptr;
  return f && f->isFocused() && f->isActiveAndEnabled() ? f : nullptr;
}
}  // namespace

void EventSystem::TypeText(std::string_view utf8) {
  if (auto* f = FocusedInput()) f->Append(utf8);
}
void EventSystem::KeyBackspace() {
  if (auto* f = FocusedInput()) f->Backspace();
}
void EventSystem::KeySubmit() {
  if (auto* f = FocusedInput()) f->DeactivateInputField();
}

bool EventSystem::pointerDown() { return S().down; }
Vector2 EventSystem::pointerPosition() { return S().data.position; }
const PointerEventData& EventSystem::pointer() { return S().data; }

GameObject* EventSystem::currentSelectedGameObject() { return S().selected.get(); }

// The new selection is stored before either handler runs, so OnDeselect already sees it.
// Reselecting the current object sends nothing.
void EventSystem::SetSelectedGameObject(GameObject* go) {
  State& s = S();
  if (s.selectionGuard || s.selected.get() == go) return;
  s.selectionGuard = true;
  Ref<GameObject> old = s.selected;
  s.selected = go;
  Execute<IDeselectHandler>(old.get(), [](IDeselectHandler& h) { h.OnDeselect(); });
  Execute<ISelectHandler>(go, [](ISelectHandler& h) { h.OnSelect(); });
  s.selectionGuard = false;
}

float EventSystem::pixelDragThreshold() { return S().dragThreshold; }
// Negative values become 0, with which the first real movement starts a drag.
void EventSystem::setPixelDragThreshold(float units) { S().dragThreshold = units < 0 ? 0 : units; }

ScreenMapping& EventSystem::screen() { return S().screen; }

// Drops the press, hover and selection silently: no release, exit or deselect handler is called.
void EventSystem::Reset() {
  State& s = S();
  ScreenMapping keep = s.screen;
  float threshold = s.dragThreshold;
  s.data = PointerEventData{};
  s.down = false;
  s.selected.reset();
  s.selectionGuard = false;
  s.screen = keep;
  s.dragThreshold = threshold;
}

}  // namespace qf
