#pragma once
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/ui/Graphic.h"
#include "game/ads/AdManager.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/PanelBase.h"

// Small steps the game dialogs share.
namespace dialog_kit {

// The component T of the skin's object of that name (inactive ones included), or nothing.
template <class T>
T* Find(const PanelBase* panel, const std::string& name) {
  return panel ? ComponentEx::SeachTrs<T>(panel->skinTrs(), name) : nullptr;
}

inline qf::GameObject* FindObject(const PanelBase* panel, const std::string& name) {
  qf::Transform* t = Find<qf::Transform>(panel, name);
  return t ? t->gameObject() : nullptr;
}

inline void SetShown(qf::GameObject* go, bool shown) {
  if (go) go->SetActive(shown);
}

inline void SetText(qf::Text* text, const std::string& value) {
  if (text) text->setText(value);
}

// The native ad's place: the backdrop's vertical world position, truncated toward zero.
inline int32_t NativeAdHeight(const qf::Image* backdrop) {
  if (!backdrop) return 0;
  return static_cast<int32_t>(std::trunc(backdrop->transform()->position().y));
}

// The plate behind the native ad: shown only with an ad in it (and where the dialog allows one),
// a frame just larger than the ad, so no empty "Sponsored" plate is ever left on screen.
inline void FitBackdropToNativeAd(qf::Image* backdrop, bool allowed) {
  if (!backdrop) return;
  AdManager* ads = AdManager::Instance();
  const bool shown = allowed && ads && ads->nativeAdShown();
  backdrop->gameObject()->SetActive(shown);
  if (!shown) return;
  constexpr float kFrame = 24;  // the plate's rim around the ad, on every side
  const qf::Vector2 ad = ads->nativeAdCanvasSize();
  if (auto* rt = backdrop->rectTransform()) rt->setSizeDelta({ad.x + 2 * kFrame, ad.y + 2 * kFrame});
}

}  // namespace dialog_kit
