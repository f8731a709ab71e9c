#pragma once
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

namespace qf {

class Graphic;
class RendererComponent;
class GameObject;
class Mask;
class CanvasGroup;

// The canvas trees flattened in drawing order (bottom first): root canvases and canvases with their
// own order by sortingOrder, equal orders by hierarchy order; inside a canvas, hierarchy order.
// Shared by the renderer and the pointer hit test so that what is drawn on top takes the touch.
struct UIItem {
  Graphic* graphic = nullptr;           // either a graphic ...
  RendererComponent* effect = nullptr;  // ... or an effect
  float alpha = 1;                      // group opacity above it
  int clip = -1;                        // index into UITree::clips, -1: no clip
  bool raycastable = false;             // under a raycaster and not in a group that lets touches through
  bool hidden = false;                  // a mask's own graphic it does not show
  int order = 0;                        // drawing order of its batch
  enum class Kind : uint8_t { Other, Image, Text, Particles, Trail };
  Kind kind = Kind::Other;              // what the renderer draws it as
  int group = -1;                       // the canvas group context it sits in, -1: none
  const Mask* ownMask = nullptr;        // the mask on the graphic's own object
};

class UITree {
 public:
  // Walks the scene (active objects only, enabled components only).
  void Build();
  // Builds only when the scene's structure changed since the last build (see
  // gSceneStructureVersion); otherwise takes again what may change without it: the clip rectangles
  // (masks move), the groups' opacities (fades) and whether a mask shows its own graphic.
  void BuildIfChanged();
  // The one tree of the scene, kept between frames by the pointer hit test and the renderer.
  static UITree& Scene();
  const std::vector<UIItem>& items() const { return items_; }
  const std::vector<Rect>& clips() const { return clips_; }  // canvas units
  // The topmost raycastable graphic at a canvas point, and all of them topmost first.
  Graphic* RaycastTop(Vector2 p) const;
  void RaycastAll(Vector2 p, std::vector<Graphic*>& out) const;
  static bool PassesFilters(const Graphic* g, Vector2 p);

 private:
  struct Batch {
    int order;
    int seq;
    size_t first;  // items of batches are kept in `pending_` until sorted
    std::vector<UIItem> items;
  };
  struct Ctx {
    int batch = -1;
    float alpha = 1;
    int clip = -1;
    int group = -1;
    bool raycaster = false;
    bool blocks = true;
  };
  void Visit(GameObject* go, Ctx ctx);
  int NewBatch(int order);
  std::vector<Batch> batches_;
  size_t batchCount_ = 0;
  std::vector<size_t> orderIdx_;
  std::vector<UIItem> items_;
  std::vector<Rect> clips_;
  struct ClipSource {
    const Mask* mask;
    int parent;  // clip it is intersected with, -1: none
  };
  std::vector<ClipSource> clipSources_;
  struct GroupSource {
    const CanvasGroup* group;
    int parent;  // group context its opacity multiplies, -1: none
  };
  std::vector<GroupSource> groupSources_;
  std::vector<float> groupAlphas_;
  uint64_t builtVersion_ = 0;
  bool built_ = false;
};

}  // namespace qf
