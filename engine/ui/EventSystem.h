#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

namespace qf {

enum class PointerButton { Left = 0, Right = 1, Middle = 2 };
const char* PointerButtonName(PointerButton b);

// What a handler learns about the pointer. Positions are in canvas units (origin bottom left, y up).
struct PointerEventData {
  Vector2 position;
  Vector2 delta;          // since the previous move
  Vector2 pressPosition;  // where the current press began
  PointerButton button = PointerButton::Left;
  int clickCount = 0;     // 1 for a single click, 2 for a double click within 0.3 s, and on
  double clickTime = 0;   // unscaled time of the last press
  bool dragging = false;
  bool eligibleForClick = false;
  bool useDragThreshold = true;
  Ref<GameObject> pointerEnter;              // object under the pointer
  Ref<GameObject> pointerPress;              // handler of the current press
  Ref<GameObject> lastPress;                 // handler of the previous press
  Ref<GameObject> rawPointerPress;           // object hit by the press
  Ref<GameObject> pointerDrag;               // handler of the current drag
  Ref<GameObject> pointerClick;              // click handler found at the press
  Ref<GameObject> pointerCurrentRaycast;     // object under the pointer now
  Ref<GameObject> pointerPressRaycast;       // object hit by the press
  std::vector<Ref<GameObject>> hovered;      // pointerEnter and its parents that got "enter"
  bool used = false;
  void Use() { used = true; }
};

// Handlers: implemented by components. An event goes to the components of the nearest object, from
// the one under the pointer up through its parents, that has an active and enabled handler for it.
struct IPointerDownHandler { virtual ~IPointerDownHandler() = default; virtual void OnPointerDown(PointerEventData& e) = 0; };
struct IPointerUpHandler { virtual ~IPointerUpHandler() = default; virtual void OnPointerUp(PointerEventData& e) = 0; };
struct IPointerClickHandler { virtual ~IPointerClickHandler() = default; virtual void OnPointerClick(PointerEventData& e) = 0; };
// Enter and exit reach every object of the hovered chain (the object and its parents), not just one.
struct IPointerEnterHandler { virtual ~IPointerEnterHandler() = default; virtual void OnPointerEnter(PointerEventData& e) = 0; };
struct IPointerExitHandler { virtual ~IPointerExitHandler() = default; virtual void OnPointerExit(PointerEventData& e) = 0; };
struct IInitializePotentialDragHandler { virtual ~IInitializePotentialDragHandler() = default; virtual void OnInitializePotentialDrag(PointerEventData& e) = 0; };
struct IBeginDragHandler { virtual ~IBeginDragHandler() = default; virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct IDragHandler { virtual ~IDragHandler() = default; virtual void OnDrag(PointerEventData& e) = 0; };
struct IEndDragHandler { virtual ~IEndDragHandler() = default; virtual void OnEndDrag(PointerEventData& e) = 0; };
struct IScrollHandler { virtual ~IScrollHandler() = default; virtual void OnScroll(PointerEventData& e, Vector2 scrollDelta) = 0; };
struct ISelectHandler { virtual ~ISelectHandler() = default; virtual void OnSelect() = 0; };
struct IDeselectHandler { virtual ~IDeselectHandler() = default; virtual void OnDeselect() = 0; };
// Custom hit tests: asked for every graphic of its object (and of objects below it) under the pointer.
struct ICanvasRaycastFilter {
  virtual ~ICanvasRaycastFilter() = default;
  virtual bool IsRaycastLocationValid(Vector2 canvasPos) const = 0;
};

// Window pixels <-> canvas units. The canvas (reference 1080 x 1920, portrait) is scaled to fit the
// window and centred (letterboxed); pixel y goes down, canvas y up.
struct ScreenMapping {
  int windowWidth = 1080, windowHeight = 1920;
  float canvasWidth = 1080, canvasHeight = 1920;

  float scale() const;
  Vector2 offset() const;  // pixel position of the canvas's top-left corner
  Vector2 PixelToCanvas(Vector2 pixel) const;
  Vector2 CanvasToPixel(Vector2 canvas) const;
};

// The one pointer of the game. The window layer and the test driver inject presses, moves and
// releases in canvas units; the topmost control under the pointer (by canvas drawing order, then
// hierarchy order) receives the events.
class EventSystem {
 public:
  static void PointerDown(Vector2 canvasPos, PointerButton button = PointerButton::Left);
  static void PointerMove(Vector2 canvasPos);
  static void PointerUp(Vector2 canvasPos, PointerButton button = PointerButton::Left);
  static void Scroll(Vector2 canvasPos, Vector2 delta);
  // Text typed on the keyboard, for the selected input field.
  static void TypeText(std::string_view utf8);
  static void KeyBackspace();
  static void KeySubmit();
  // The pointer left the window: hovered objects get "exit".
  static void PointerLeave();

  static bool pointerDown();
  static Vector2 pointerPosition();
  static const PointerEventData& pointer();

  // The topmost object that takes pointer events at a point, or nothing.
  static GameObject* RaycastTop(Vector2 canvasPos);
  // Every object hit at a point, topmost first.
  static std::vector<GameObject*> RaycastAll(Vector2 canvasPos);

  static GameObject* currentSelectedGameObject();
  static void SetSelectedGameObject(GameObject* go);

  // Pixels the pointer must travel (in canvas units) before a press becomes a drag.
  static float pixelDragThreshold();
  static void setPixelDragThreshold(float units);
  static constexpr float kDefaultDragThreshold = 21;
  static constexpr double kDoubleClickTime = 0.3;

  // Mapping of window pixels to canvas units; kept by the renderer as the window changes.
  static ScreenMapping& screen();

  // Forgets the pointer state (the engine calls it on reset).
  static void Reset();
};

}  // namespace qf
