#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

namespace qf {

// Where frame time comes from: the wall clock in a window, a fixed step for headless runs and tests.
class Clock {
 public:
  virtual ~Clock() = default;
  // Real seconds elapsed since the previous call (the first call gives one frame).
  virtual double NextFrameSeconds() = 0;
  virtual bool IsVirtual() const = 0;
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double fps = 60.0) : step_(1.0 / fps) {}
  double NextFrameSeconds() override { return step_; }
  bool IsVirtual() const override { return true; }

 private:
  double step_;
};

class RealClock final : public Clock {
 public:
  double NextFrameSeconds() override;
  bool IsVirtual() const override { return false; }

 private:
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
};

// Frame time as the game reads it. Written only by the frame loop.
class Time {
 public:
  static double time() { return time_; }                    // game time, scaled
  static float deltaTime() { return deltaTime_; }
  static double unscaledTime() { return unscaledTime_; }
  static float unscaledDeltaTime() { return unscaledDeltaTime_; }
  static double realtimeSinceStartup() { return realtime_; }  // follows the frame clock, ignores the scale
  static int64_t frameCount() { return frameCount_; }
  static float timeScale() { return timeScale_; }
  static void setTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
  static constexpr float fixedDeltaTime() { return 1.f / 60.f; }
  static double fixedTime() { return fixedTime_; }
  static float maximumDeltaTime() { return 0.1f; }

 private:
  friend class Engine;
  static inline double time_ = 0, unscaledTime_ = 0, realtime_ = 0, fixedTime_ = 0;
  static inline float deltaTime_ = 0, unscaledDeltaTime_ = 0, timeScale_ = 1;
  static inline int64_t frameCount_ = 0;
};

}  // namespace qf
