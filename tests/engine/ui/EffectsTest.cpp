/*
 * Checks that trails and particle effects keep the right points and particles over time, by
 * running the engine past their lifetimes and looking at what is left.
 */
#include <gtest/gtest.h>

#include "engine/ui/Effects.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {

using EffectsTest = EngineTest;

TEST_F(EffectsTest, ARestingTrailKeepsItsHeadWhenTheRestExpires) {
  auto* go = GameObject::Create("Ball", true);
  auto* trail = go->AddComponent<TrailRenderer>();
  trail->time = 0.1f;
  go->transform()->setPosition({100, 100, 0});
  // Five times the trail's lifetime, so every point left from the start has expired, yet the head
  // must stay to join the next move.
  Engine::Get().RunSeconds(0.5);  // old points drop while it stands still
  EXPECT_GE(trail->positionCount(), 1);
  go->transform()->setPosition({200, 100, 0});
  Engine::Get().Tick();
  EXPECT_GE(trail->positionCount(), 2);
  EXPECT_EQ(trail->points().back().pos, Vector2(200, 100));
}

TEST_F(EffectsTest, APausedEffectHoldsItsParticlesUntilPlayedAgain) {
  auto* ps = GameObject::Create("Burst", true)->AddComponent<ParticleSystem>();
  ps->main().playOnAwake = false;
  ps->bursts = {{0, 10}};
  ps->main().startLifetime = {0.3f, 0.3f};
  ps->Stop(true, true);  // drop what its enabling played
  ps->Play();
  Engine::Get().Tick();
  ps->Pause();
  EXPECT_TRUE(ps->isPaused());
  auto before = ps->particles()[0].pos;
  // Well beyond the 0.3 s lifetime, so particles that aged during the pause would be gone. After
  // Play, half a second is enough to end them.
  Engine::Get().RunSeconds(1);
  EXPECT_EQ(ps->particleCount(), 10) << "nothing ages while paused";
  EXPECT_EQ(ps->particles()[0].pos, before);
  ps->Play();
  EXPECT_FALSE(ps->isPaused());
  Engine::Get().RunSeconds(0.5);
  EXPECT_EQ(ps->particleCount(), 0);
}

}  // namespace
