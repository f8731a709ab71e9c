#pragma once
#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"

namespace qf::test {

// The game's root "Canvas": 1080 x 1920 canvas units placed at (540, 960), taking the pointer.
inline GameObject* MakeGameCanvas() {
  GameObject* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  canvas->rectTransform()->setLocalPosition({540, 960, 0});
  canvas->AddComponent<Canvas>();
  canvas->AddComponent<GraphicRaycaster>();
  return canvas;
}

}  // namespace qf::test
