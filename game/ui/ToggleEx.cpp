/*
 * Switches a toggle's check graphic on and off together with its state, and lets the picture
 * inside the check mark be replaced.
 */
#include "game/ui/ToggleEx.h"

#include <nlohmann/json.hpp>

#include "engine/resources/Fields.h"
#include "engine/ui/Graphic.h"

QF_REGISTER_COMPONENT(ToggleEx)

void ToggleEx::setInChildOn(bool on) {
  setIsOn(on);
  if (qf::Graphic* g = graphic()) g->gameObject()->SetActive(on);
}

void ToggleEx::SetChildSprite(std::shared_ptr<qf::Sprite> sprite) {
  qf::Transform* t = transform()->Find("Background/Checkmark/Image");
  // If the child or its image is missing, the call has no effect.
  if (auto* image = t ? t->gameObject()->GetComponent<qf::Image>() : nullptr) image->setSprite(std::move(sprite));
}

void ToggleEx::ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) {
  qf::Toggle::ApplyFields(f, ctx);
  qf::fields::Read(f, "CheckItemShow", CheckItemShow);
}
