#pragma once
#include <memory>

#include "engine/ui/Widgets.h"

// A toggle whose check graphic is shown or hidden outright (its object switched on and off, not
// faded), and whose check picture can be swapped.
class ToggleEx : public qf::Toggle {
  QF_COMPONENT_TYPE(ToggleEx)
 public:
  bool CheckItemShow = false;

  bool InChildOn() const { return isOn(); }
  void setInChildOn(bool on);
  // The sprite of the image at "Background/Checkmark/Image".
  void SetChildSprite(std::shared_ptr<qf::Sprite> sprite);

  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
};
