/*
 * Keeps one object per layer under the scene's "Canvas", each with a canvas of its own whose
 * sorting order is the layer's value. SetLayer builds the missing layers through LayerInit before
 * it moves a view, so callers need no set-up call. References in mLayerDic can go empty while
 * their entries stay, which is why live layers are counted rather than the map's size taken.
 */
#include "game/frame/LayerMgr.h"

#include "engine/core/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "game/frame/PanelBase.h"

QF_REGISTER_COMPONENT(LayerMgr)

const char* LayerTypeName(LayerType t) {
  switch (t) {
    case LayerType::Scene: return "Scene";
    case LayerType::Panel: return "Panel";
    case LayerType::Tips: return "Tips";
    case LayerType::Notice: return "Notice";
  }
  return "Scene";
}

LayerMgr* LayerMgr::GetInstance() {
  if (!instance_) instance_ = qf::GameObject::Create("_LayerMgr")->AddComponent<LayerMgr>();
  return instance_.get();
}

size_t LayerMgr::LiveLayers() const {
  size_t n = 0;
  for (auto& [type, layer] : mLayerDic)
    if (layer) ++n;
  return n;
}

qf::GameObject* LayerMgr::Layer(LayerType type) const {
  auto it = mLayerDic.find(type);
  return it == mLayerDic.end() ? nullptr : it->second.get();
}

void LayerMgr::LayerInit() {
  mParent = qf::GameObject::Find("Canvas");
  if (!mParent) {
    qf::Log::Error("场景中不存在Canvas ,请创建！");
    return;
  }
  for (LayerType type : kLayers) {
    if (Layer(type)) continue;  // a layer that survived keeps its views
    auto* layer = qf::GameObject::Create(LayerTypeName(type), true);
    layer->transform()->SetParent(mParent->transform(), false);
    auto* canvas = layer->AddComponent<qf::Canvas>();
    canvas->setOverrideSorting(true);
    canvas->setSortingOrder(static_cast<int>(type));
    layer->AddComponent<qf::GraphicRaycaster>();
    layer->rectTransform()->StretchToParent();
    layer->transform()->setLocalPosition({0, 0, 0});
    layer->transform()->setLocalEulerAngles({0, 0, 0});
    layer->transform()->setLocalScale({1, 1, 1});
    mLayerDic[type] = layer;
  }
}

void LayerMgr::SetLayer(qf::GameObject* current, LayerType type) {
  if (!current) return;
  // Rebuilds only what is gone: with three of the four layers alive, LayerInit adds the fourth and
  // leaves the others alone.
  if (LiveLayers() < std::size(kLayers)) LayerInit();
  qf::GameObject* layer = Layer(type);
  if (!layer) return;  // no canvas: LayerInit has said so
  current->transform()->SetParent(layer->transform(), true);
  for (auto* canvas : current->GetComponentsInChildren<qf::Canvas>(true)) {
    // The layer's order is added to the canvas's present one, so a second call for the same view
    // adds it again: 5 becomes 205, then 405.
    canvas->setSortingOrder(canvas->sortingOrder() + static_cast<int>(type));
    if (auto* renderer = canvas->gameObject()->GetComponent<qf::RendererComponent>())
      renderer->setSortingOrder(canvas->sortingOrder());
  }
}

void LayerMgr::SetPanelsLayer(const std::vector<qf::Ref<PanelBase>>& list) {
  for (auto& panel : list) {
    if (!panel) continue;
    // Each panel in turn goes last, so the list's final entry ends up on top.
    panel->transform()->SetAsLastSibling();
    if (auto* skin = panel->skinTrs()) skin->SetAsLastSibling();
  }
}
