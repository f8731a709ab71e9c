#pragma once
#include <any>
#include <vector>

#include "game/frame/SceneType.h"
#include "game/frame/ViewBase.h"

// Base of the full-screen scene views that the scene manager shows under the Scene layer. The skin
// is stretched to the canvas size.
class SceneBase : public ViewBase {
  QF_COMPONENT_TYPE(SceneBase)
 public:
  bool cache = false;  // survive being hidden and come back as it was
  SceneType _type = SceneType::None;
  std::vector<std::any> _sceneArgs;

  SceneType type() const { return _type; }
  const std::vector<std::any>& sceneArgs() const { return _sceneArgs; }

  virtual void OnResetArgs(const std::vector<std::any>& sceneArgs) { _sceneArgs = sceneArgs; }
  virtual void OnInit(const std::vector<std::any>& sceneArgs);
  virtual void OnShowing() {}
  virtual void OnShowed() {}
  virtual void OnHiding();
  virtual void OnHided() {}

  void OnInitSkin() override;
};
