#pragma once
#include <map>
#include <vector>

#include "engine/core/Engine.h"

class PanelBase;

// The drawing layers under the canvas; a value is the layer's drawing order.
enum class LayerType { Scene = 50, Panel = 200, Tips = 400, Notice = 1000 };
const char* LayerTypeName(LayerType t);

// Places views under the UI canvas in four layers of fixed drawing order. Nested canvases of a view
// keep their own order on top of the layer's, so a dialog's canvas of order 5 draws at 205.
class LayerMgr : public qf::Component {
  QF_COMPONENT_TYPE(LayerMgr)
 public:
  static constexpr LayerType kLayers[] = {LayerType::Scene, LayerType::Panel, LayerType::Tips, LayerType::Notice};

  std::map<LayerType, qf::Ref<qf::GameObject>> mLayerDic;
  qf::Ref<qf::GameObject> mParent;

  static LayerMgr* GetInstance();

  void LayerInit();
  void SetLayer(qf::GameObject* current, LayerType type);
  // The list order becomes the drawing order; within each panel the skin goes above the mask.
  void SetPanelsLayer(const std::vector<qf::Ref<PanelBase>>& list);

  qf::GameObject* Layer(LayerType type) const;

 private:
  static inline qf::Ref<LayerMgr> instance_;
  size_t LiveLayers() const;
};
