#pragma once
#include "engine/core/Routine.h"
#include "game/frame/SceneBase.h"

namespace qf {
class Slider;
class Image;
}  // namespace qf

// The loading scene: the logo and a bar that fills one unit per step, then the main scene. The bar
// is a timed show; nothing is waited for. Two buttons open the policy pages, a third skips the bar.
class Scene_Load : public SceneBase {
  QF_COMPONENT_TYPE(Scene_Load)
 public:
  qf::Ref<qf::Slider> m_LoadSliderl;
  float m_Value = 0;
  qf::Ref<qf::Image> m_Icon;

  void OnInitFront() override;
  void OnInitSkinFront() override;
  void OnInit(const std::vector<std::any>& sceneArgs) override;
  void OnHiding() override;
  void OnClick(qf::Transform* target) override;

  void InitData();
  void FindObj();
  void SetLoge();
  qf::Routine ChangeValue();
  void StartGame();
  void RetryNetwork();
};
