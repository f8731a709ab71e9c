#include "game/gameplay/MergeFlourish.h"

#include "engine/core/GameObject.h"
#include "engine/core/Transform.h"
#include "engine/tween/Tween.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "game/gameplay/ClassSphere.h"

namespace {

constexpr const char* kBurstName = "MergeBurst";

qf::ParticleSystem* BurstOf(ClassSphere* ball) {
  qf::Transform* self = ball->transform();
  if (qf::Transform* existing = self->Find(kBurstName))
    return existing->gameObject()->GetComponent<qf::ParticleSystem>();
  qf::GameObject* go = qf::GameObject::Create(kBurstName, true);
  go->transform()->SetParent(self, false);
  go->transform()->SetAsFirstSibling();  // under the ball's face
  auto* ps = go->AddComponent<qf::ParticleSystem>();
  auto& m = ps->main();
  m.loop = false;
  m.playOnAwake = false;
  m.duration = 0.2f;
  m.startLifetime = {0.5f, 0.8f};
  m.startSpeed = {420, 760};
  m.startSize = {18, 36};
  m.startRotation = {0, 360};
  m.randomBetweenColors = true;
  m.drag = 2.6f;
  m.worldSpace = true;
  m.maxParticles = 40;
  ps->bursts = {{0, 20}};
  ps->sizeOverLifetimeEnd = 0.15f;
  ps->alphaOverLifetimeEnd = 0;
  ps->additive = false;  // the ball's own colour, not a glow over the board's blue
  ps->SetTexturePath("Sprites/star");
  ps->Stop(true, true);  // added components wake playing; this one waits for its merge
  return ps;
}

}  // namespace

void PlayMergeFlourish(ClassSphere* ball) {
  if (!ball || !ball->gameObject()->activeInHierarchy()) return;
  qf::Color colour = ball->m_Image ? ball->m_Image->color() : qf::Color::white();
  // The crown numbers wear white on a golden face: their stars are gold.
  if (colour.r > 0.95f && colour.g > 0.95f && colour.b > 0.95f) colour = {1.0f, 0.84f, 0.31f, 1};
  if (qf::ParticleSystem* ps = BurstOf(ball)) {
    auto& m = ps->main();
    m.startColor = colour;
    m.startColor2 = qf::Color::Lerp(colour, qf::Color::white(), 0.45f);
    float radius = ball->m_CircleRadius > 0 ? ball->m_CircleRadius : 40;
    ps->shape().radius = radius * 0.9f;
    ps->Play();
  }
  // The face, the gloss and the number swell by a fifth and settle back in a quarter of a second.
  for (const char* part : {"BG", "Gloss", "InfoNum"}) {
    qf::Transform* t = ball->transform()->Find(part);
    if (!t) continue;
    t->setLocalScale({1, 1, 1});
    qf::tween::NewSequence()
        .Append(qf::tween::Scale(t, 1.2f, 0.07f).SetEase(qf::Ease::OutQuad))
        .Append(qf::tween::Scale(t, 1.0f, 0.18f).SetEase(qf::Ease::OutBack))
        .SetTarget(t->gameObject());
  }
}
