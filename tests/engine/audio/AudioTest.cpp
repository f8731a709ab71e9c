/*
 * Checks clip loading and sound sources with no real sound device. A test makes its source with
 * `Source`, starts it by hand, moves the engine's clock with RunSeconds and then asks the source,
 * and where it matters SDL_mixer itself, what is playing. Short clips are compared as 16-bit
 * stereo samples on a mixer channel, while the long music clip goes through SDL_mixer's one music
 * stream, which sources have to share. Time is the engine's frame clock, so lengths and positions
 * do not depend on how fast the test runs.
 */
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "engine/audio/Audio.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {

// Resolves no object reference at all. That is enough here, since the fields applied with it hold
// only text, numbers and flags.
struct NoContext : TemplateContext {
  GameObject* Object(std::string_view) const override { return nullptr; }
};

class AudioTest : public EngineTest {
 protected:
  void SetUp() override {
    Audio::ForceSilent(true);  // the same on machines with a sound device
    EngineTest::SetUp();
  }
  AudioSource* Source(const char* clip, bool loop = false) {
    auto* src = GameObject::Create("speaker")->AddComponent<AudioSource>();
    // Switched off before the clip is set, so that only a test's own Play starts the sound.
    src->setPlayOnAwake(false);
    src->setClip(AudioClip::Load(clip));
    src->setLoop(loop);
    return src;
  }
};

TEST_F(AudioTest, EveryClipOfTheGameLoadsAndIsNotSilence) {
  ASSERT_TRUE(Audio::EnsureOpen());
  EXPECT_FALSE(Audio::HasDevice());  // the tests run on the silent driver
  struct Case {
    const char* path;
    float minLen, maxLen;
  };
  // Bounds are in seconds and inclusive.
  const Case cases[] = {{"Audio/01", 0.03f, 0.3f}, {"Audio/02", 0.1f, 0.6f}, {"Audio/03", 0.5f, 2.5f},
                        {"Audio/04", 0.5f, 2.5f},  {"Audio/05", 0.5f, 2.5f}, {"Audio/06", 0.3f, 2.f},
                        {"Audio/07", 0.2f, 1.f},   {"Audio/08", 0.1f, 0.6f}, {"Audio/bgm", 20.f, 30.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto clip = AudioClip::Load(c.path);
    ASSERT_TRUE(clip);
    // Dropping the six characters of "Audio/" leaves the expected name, so "Audio/bgm" must call
    // itself "bgm".
    EXPECT_EQ(clip->name, std::string(c.path).substr(6));
    EXPECT_GE(clip->length, c.minLen);
    EXPECT_LE(clip->length, c.maxLen);
    ASSERT_TRUE(clip->chunk());
    const auto* s = reinterpret_cast<const int16_t*>(clip->chunk()->abuf);
    // `alen` counts bytes and a sample takes two, so n counts the samples of both channels
    // together.
    size_t n = clip->chunk()->alen / 2;
    double sum = 0;
    int peak = 0;
    for (size_t i = 0; i < n; ++i) {
      // Added up in double: three full-scale squares are already more than a 32-bit int holds.
      sum += double(s[i]) * s[i];
      // Widened to int before abs, because the magnitude of -32768 does not fit in 16 bits.
      peak = std::max(peak, std::abs(int(s[i])));
    }
    // Root mean square, so a lone click in a quiet clip does not pass for sound. An empty chunk
    // gives 0/0, and the comparison fails on that too.
    EXPECT_GT(std::sqrt(sum / double(n)), 300);  // well above silence
    EXPECT_LT(peak, 32767);                      // and not clipped
  }
}

TEST_F(AudioTest, PlayingFollowsTheClipLengthOnTheFrameClock) {
  AudioSource* src = Source("Audio/02");
  float len = src->clip()->length;
  src->Play();
  EXPECT_TRUE(src->isPlaying());
  Engine::Get().RunSeconds(len / 2);
  EXPECT_TRUE(src->isPlaying());
  src->Pause();
  // The clip is at most 0.6 s long, so if the paused second counted, it would be over before
  // UnPause.
  Engine::Get().RunSeconds(1);
  EXPECT_FALSE(src->isPlaying());
  src->UnPause();
  EXPECT_TRUE(src->isPlaying());
  Engine::Get().RunSeconds(len / 2 + 0.05);
  EXPECT_FALSE(src->isPlaying());

  // Play starts again from the beginning; a muted source plays on silently; Stop ends it.
  src->Play();
  // 0.8 and then 0.5 of the length make 1.3, past the end. The source still plays afterwards only
  // because the second Play went back to the start.
  Engine::Get().RunSeconds(len * 0.8);
  src->Play();
  src->setMute(true);
  Engine::Get().RunSeconds(len * 0.5);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_LT(src->time(), len * 0.6f);
  src->Stop();
  EXPECT_FALSE(src->isPlaying());
}

TEST_F(AudioTest, LoopingPlaysOnUntilStoppedOrDisabled) {
  AudioSource* music = Source("Audio/01", true);
  music->Play();
  // Audio/01 lasts 0.3 s at most, so after a second only a looping source can still be playing.
  Engine::Get().RunSeconds(1);
  EXPECT_TRUE(music->isPlaying());
  music->gameObject()->SetActive(false);
  EXPECT_FALSE(music->isPlaying());
}

TEST_F(AudioTest, TheMusicStreamsAndItsSourceStopsPausesAndHandsItOver) {
  EXPECT_FALSE(AudioClip::Load("Audio/01")->streamed());
  AudioSource* music = Source("Audio/bgm", true);
  ASSERT_TRUE(music->clip() && music->clip()->streamed());
  music->Play();
  EXPECT_TRUE(Mix_PlayingMusic());
  music->Pause();
  EXPECT_TRUE(Mix_PausedMusic());
  music->UnPause();
  EXPECT_FALSE(Mix_PausedMusic());
  music->Stop();
  EXPECT_FALSE(Mix_PlayingMusic());

  // A second source takes the stream over; the first one can no longer stop it.
  AudioSource* other = Source("Audio/bgm");
  // The order matters: `music` holds the stream first and loses it to `other`, so its Stop must
  // leave the stream alone.
  music->Play();
  other->Play();
  music->Stop();
  EXPECT_TRUE(Mix_PlayingMusic());
  EXPECT_TRUE(other->isPlaying());
  Engine::Get().RunSeconds(30);  // played once, over by its length on the frame clock
  EXPECT_FALSE(other->isPlaying());
  other->Stop();
  EXPECT_FALSE(Mix_PlayingMusic());
}

// The samples on the mixer channel a source plays on.
const Mix_Chunk* Playing(const AudioSource* src) {
  // The Mix_Playing check is needed because Mix_GetChunk goes on returning the last chunk of a
  // channel that has finished.
  return src->channel() >= 0 && Mix_Playing(src->channel()) ? Mix_GetChunk(src->channel()) : nullptr;
}

TEST_F(AudioTest, APitchedSourcePlaysTheClipResampledAndShorter) {
  AudioSource* src = Source("Audio/02");
  const Mix_Chunk* base = src->clip()->chunk();
  ASSERT_TRUE(base);
  const auto* in = reinterpret_cast<const int16_t*>(base->abuf);
  const size_t frames = base->alen / 4;  // 16-bit stereo

  // An octave up: every other frame of the clip, half as long on the mixer and on the frame clock.
  src->setPitch(2);
  src->Play();
  const Mix_Chunk* up = Playing(src);
  ASSERT_TRUE(up);
  EXPECT_NE(up, base);
  // Frames 0, 2, 4 and so on up to frames - 1 are taken: 5 or 6 source frames both give 3.
  EXPECT_EQ(up->alen / 4, (frames - 1) / 2 + 1);
  const auto* out = reinterpret_cast<const int16_t*>(up->abuf);
  // The first, an odd, a middle and the last output frame. Samples are interleaved, so output
  // frame i starts at 2 * i and its source frame 2i at 4 * i.
  for (size_t i : {size_t{0}, size_t{101}, frames / 4, (frames - 1) / 2}) {
    EXPECT_EQ(out[2 * i], in[4 * i]) << i;
    EXPECT_EQ(out[2 * i + 1], in[4 * i + 1]) << i;
  }
  EXPECT_FLOAT_EQ(src->playingPitch(), 2);
  const float len = src->clip()->length;
  // At pitch 2, 0.4 of the length on the clock is 0.8 of the clip, and time() reports the position
  // in the clip. The next 0.2 brings it to 1.2, past the end.
  Engine::Get().RunSeconds(len * 0.4);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_NEAR(src->time(), len * 0.8f, 0.05f);
  Engine::Get().RunSeconds(len * 0.2);
  EXPECT_FALSE(src->isPlaying());

  // A step between frames is interpolated; each pitch is resampled once and kept.
  src->setPitch(1.5f);
  src->Play();
  const Mix_Chunk* mid = Playing(src);
  ASSERT_TRUE(mid);
  const auto* m = reinterpret_cast<const int16_t*>(mid->abuf);
  EXPECT_EQ(mid->alen / 4, size_t((frames - 1) / 1.5) + 1);
  const size_t i = 333;  // source frame 499.5
  // Halfway between two frames the result is their mean; the tolerance of 1 leaves room for
  // rounding to a whole sample.
  EXPECT_NEAR(m[2 * i], (in[2 * 499] + in[2 * 500]) / 2.0, 1.0);
  EXPECT_EQ(src->clip()->PitchedChunk(1.5f), mid);
  EXPECT_EQ(src->clip()->PitchedChunk(1), base);

  // Back at 1 the clip itself plays; out-of-range pitches are held to 0.25..4.
  src->setPitch(1);
  src->Play();
  EXPECT_EQ(Playing(src), base);
  src->setPitch(100);
  EXPECT_FLOAT_EQ(src->pitch(), 4);
  // NaN has no nearest bound, so it falls back to normal speed.
  src->setPitch(std::nanf(""));
  EXPECT_FLOAT_EQ(src->pitch(), 1);

  // The music streams and keeps its own speed.
  AudioSource* music = Source("Audio/bgm");
  music->setPitch(2);
  music->Play();
  EXPECT_FLOAT_EQ(music->playingPitch(), 1);
  music->Stop();
}

TEST_F(AudioTest, MissingClipLogsOnceAndStaysSilent) {
  uint64_t seq = Log::LastSeq();
  EXPECT_FALSE(AudioClip::Load("Audio/not_there"));
  EXPECT_FALSE(AudioClip::Load("Audio/not_there"));
  auto lines = Log::Since(seq);
  // Two failed loads, one line: the second failure must not warn again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, LogType::Warning);
  EXPECT_NE(lines[0].text.find("Audio/not_there"), std::string::npos);

  AudioSource* src = Source("Audio/not_there");
  src->Play();
  src->PlayOneShot(nullptr);
  EXPECT_FALSE(src->isPlaying());
}

TEST_F(AudioTest, TemplateFieldsAndDescribe) {
  auto* go = GameObject::Create("Main Camera");
  // Inactive while the fields go in, so that the component wakes with its clip and playOnAwake
  // already set.
  go->SetActive(false);
  auto* src = go->AddComponent<AudioSource>();
  src->ApplyFields(nlohmann::json::parse(R"({"clip":"Audio/bgm","volume":0.5,"loop":true,"playOnAwake":true})"),
                   NoContext{});
  go->SetActive(true);  // plays on activation
  nlohmann::json d;
  src->Describe(d);
  EXPECT_EQ(d["clip"], "bgm");
  EXPECT_EQ(d["isPlaying"], true);
  EXPECT_EQ(d["loop"], true);
  EXPECT_FLOAT_EQ(d["volume"].get<float>(), 0.5f);
}

}  // namespace
