#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/resources/Assets.h"

struct Mix_Chunk;
struct _Mix_Music;

namespace qf {

// Sound data loaded by path below the resources ("Audio/02" -> assets/Resources/Audio/02.ogg or .wav),
// through the resource loader (Resources::Load<AudioClip>). Short clips are decoded once into the
// mixer's format; long ones (the music) are streamed from their file as they play, one at a time.
// Shared by every source that plays it. `name` is the last part of the path ("02"): sources are
// asked for by it.
class AudioClip final : public Asset {
 public:
  ~AudioClip() override;
  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  float length = 0;  // seconds

  // The clip at `path` (without extension), loaded once and kept. A missing or unreadable file logs
  // one warning naming the path and gives nothing; asking again gives nothing without a new line.
  static std::shared_ptr<AudioClip> Load(std::string_view path);
  // A clip from a file anywhere (tools, tests). Nothing (and a warning) when it can't be read.
  static std::shared_ptr<AudioClip> LoadFile(const std::filesystem::path& file, std::string name);

  // The decoded samples; a streamed clip is decoded on this first request (tools and tests).
  Mix_Chunk* chunk() const;
  // The samples played `pitch` times as fast (higher and shorter; 0.25 to 4), resampled once per
  // pitch (to a thousandth) and kept with the clip. Pitch 1, or a clip without samples, gives
  // chunk().
  Mix_Chunk* PitchedChunk(float pitch) const;
  static float ClampPitch(float pitch);
  bool streamed() const { return music_ != nullptr; }
  // Files from this size on are streamed.
  static constexpr std::uintmax_t kStreamBytes = 64 * 1024;

 private:
  friend class Audio;
  AudioClip() = default;
  mutable Mix_Chunk* chunk_ = nullptr;
  _Mix_Music* music_ = nullptr;
  std::filesystem::path file_;
  // The file's bytes, read in one go: the decoder seeks and reads in small pieces, which on a file
  // are system calls each. A streamed clip plays from them, so they live as long as the clip.
  std::string bytes_;
  mutable bool decodeTried_ = false;
  struct Pitched {
    int key = 0;  // pitch x 1000
    Mix_Chunk* chunk = nullptr;
    std::vector<uint8_t> samples;  // owned here: the chunk only points at them
  };
  mutable std::vector<std::unique_ptr<Pitched>> pitched_;
  void FreePitched() const;
};

// The mixer. Opened on first use; without a sound device it runs on SDL's silent driver, so sounds
// keep their timing and nothing else changes. SDL_AUDIODRIVER=dummy (tests, headless runs) asks for
// that from the start.
class Audio {
 public:
  // True when the mixer runs (on a device or the silent driver).
  static bool EnsureOpen();
  static bool IsOpen();
  // True when sound is actually heard (a real device, not the silent driver).
  static bool HasDevice();
  // Asks for the silent driver; takes effect at the next open.
  static void ForceSilent(bool on);
  // Stops every sound, frees the decoded clips and closes the mixer (at exit, or tests).
  static void Shutdown();

  // Channel bookkeeping for AudioSource: plays `chunk` once or looping, answers the channel or -1.
  static int PlayChunk(Mix_Chunk* chunk, bool loop, float volume, uint64_t owner);
  // The same for any clip: a streamed one takes the one music channel (from whoever had it).
  static int PlayClip(const AudioClip& clip, bool loop, float volume, uint64_t owner);
  static bool Owns(int channel, uint64_t owner);
  static void HaltChannel(int channel, uint64_t owner);
  static void PauseChannel(int channel, uint64_t owner, bool paused);
  static void SetChannelVolume(int channel, uint64_t owner, float volume);
};

}  // namespace qf
