#pragma once
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

// A fresh scene on the virtual 60 fps clock for each test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qf::Engine::Reset();
    qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
    qf::Log::SetEcho(false);
  }
  void TearDown() override { qf::Engine::Reset(); }
};
