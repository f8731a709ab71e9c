/*
 * Frees a texture's renderer copy through a hook the renderer sets, and creates sprites that cover
 * their whole texture.
 */
#include "engine/resources/Assets.h"

namespace qf {

void (*Texture2D::releaseGpu)(GpuSlot& slot) = nullptr;

Texture2D::~Texture2D() {
  if (gpu.handle && releaseGpu) releaseGpu(gpu);
}

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture2D> tex, SpriteBorder border, std::string name) {
  auto s = std::make_shared<Sprite>();
  // Has to come before the move below, which leaves tex null.
  if (tex) s->rect = {0, 0, static_cast<float>(tex->width), static_cast<float>(tex->height)};
  s->texture = std::move(tex);
  s->border = border;
  s->name = std::move(name);
  return s;
}

}  // namespace qf
