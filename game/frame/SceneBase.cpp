/*
 * Default behaviour of a scene view: it builds itself on OnInit, fits its skin to the canvas and
 * hides by deactivating its object.
 */
#include "game/frame/SceneBase.h"

QF_REGISTER_COMPONENT(SceneBase)

void SceneBase::OnInit(const std::vector<std::any>& sceneArgs) {
  // Stored before Init, so the set-up hooks can already read the arguments.
  _sceneArgs = sceneArgs;
  Init();
}

void SceneBase::OnHiding() { gameObject()->SetActive(false); }

void SceneBase::OnInitSkin() {
  ViewBase::OnInitSkin();
  qf::RectTransform* canvas = M_Canvas();
  qf::RectTransform* skinRect = skin() ? skin()->rectTransform() : nullptr;
  if (canvas && skinRect) skinRect->SetSize(canvas->rect().size());
}
