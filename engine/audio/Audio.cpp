/*
 * Plays sounds through SDL_mixer, short ones on a pool of channels and long ones on its single
 * music stream, and loads the clips they come from. The output is opened on first need and falls
 * back to a silent driver, so that sounds keep their timing without a device. Starting a sound
 * records the caller's owner id for the channel it got, and later halt, pause and volume calls are
 * ignored unless that id still matches. Clips register themselves in the shared state by weak
 * reference, so that Shutdown can free their samples before it closes the mixer.
 */
#include "engine/audio/Audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/resources/Resources.h"
#include "engine/core/Service.h"

namespace qf {
namespace {

constexpr int kChannels = 32;
constexpr int kMusicChannel = kChannels;  // the one stream, after the mixer's channels

// Kept across resets: the audio device and the decoded clips belong to the process.
struct State : Service<State, ServiceReset::Keep> {
  bool tried = false;
  bool open = false;
  bool device = false;
  bool forceSilent = false;
  bool exitHook = false;
  int frequency = 44100;
  int channels = 2;
  int bytesPerSample = 2;
  // One entry per mixer channel plus the last for the stream; 0 means nobody. A sound that ends by
  // itself leaves its entry until the channel is reused or halted.
  std::vector<uint64_t> owners;                 // which source plays on each channel
  std::vector<std::weak_ptr<AudioClip>> clips;  // decoded clips, released at shutdown
  std::set<std::string, std::less<>> missing;   // warned about once
};
State& S() { return State::Get(); }  // outlives every clip; freed chunks are released by Shutdown

// A null driver leaves the choice to SDL. If the mixer can't open, the audio subsystem is closed
// again, so that the next attempt can start with another driver.
bool OpenWith(const char* driver) {
  if (driver) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

// Both of these drivers accept sound without playing it: one discards it, the other writes it to a
// file.
bool IsDummy() {
  const char* d = SDL_GetCurrentAudioDriver();
  return d && (SDL_strcasecmp(d, "dummy") == 0 || SDL_strcasecmp(d, "disk") == 0);
}

float ChunkSeconds(const Mix_Chunk* c) {
  auto& s = S();
  // Bytes per second of decoded sound: 44100 * 2 * 2 = 176400, so a chunk of 88200 bytes lasts 0.5
  // seconds.
  double frame = double(s.frequency) * s.channels * s.bytesPerSample;
  return c && frame > 0 ? static_cast<float>(c->alen / frame) : 0.f;
}

// The owner list is empty while the mixer is closed, so every channel number is then invalid. When
// open, the stream's number counts as valid too.
bool ValidChannel(int ch) { return ch >= 0 && ch < static_cast<int>(S().owners.size()); }

// Rounds to the nearest mixer step after clamping: with a maximum of 128, 0.7 gives 89.6 and so
// 90.
int ToMixVolume(float volume) { return static_cast<int>(std::clamp(volume, 0.f, 1.f) * MIX_MAX_VOLUME + 0.5f); }

}  // namespace

// --- mixer ---

bool Audio::EnsureOpen() {
  auto& s = S();
  if (s.tried) return s.open;
  // Set before the attempt, so a failure is not tried again for each clip; Shutdown clears it.
  s.tried = true;
  const char* env = std::getenv("SDL_AUDIODRIVER");
  // Asking for silence skips the real device altogether, and with it the warning about a missing
  // one.
  bool silentWanted = s.forceSilent || (env && SDL_strcasecmp(env, "dummy") == 0);
  std::string firstError;
  if (!silentWanted) {
    // Without a sound card ALSA prints a dozen lines of its own while SDL probes; they go to the
    // log's debug lines and one line below says the sound is silent.
    platform::StderrCapture quiet;
    s.open = OpenWith(nullptr);
    // Kept now, because the attempt with the dummy driver can overwrite SDL's error text.
    if (!s.open) firstError = SDL_GetError();
    platform::LogCapturedLines("audio", quiet.Finish());
  }
  if (!s.open) s.open = OpenWith("dummy");
  if (!s.open) {
    Log::Warning(std::string("Sound is off: no audio output could be opened (") + SDL_GetError() + ")");
    return false;
  }
  if (!firstError.empty()) Log::Warning("No sound device: sounds are silent (" + firstError + ")");
  Mix_Init(MIX_INIT_OGG);
  Uint16 format = AUDIO_S16SYS;
  // The device may have opened with another rate or channel count than asked for. Clip lengths and
  // pitched copies are computed from these values, so they must be the actual ones.
  Mix_QuerySpec(&s.frequency, &format, &s.channels);
  s.bytesPerSample = SDL_AUDIO_BITSIZE(format) / 8;
  s.device = !IsDummy();
  Mix_AllocateChannels(kChannels);
  s.owners.assign(kChannels + 1, 0);
  // The mixer can be opened again after a Shutdown, but the exit hook is registered just once per
  // process.
  if (!s.exitHook) {
    s.exitHook = true;
    std::atexit([] { Audio::Shutdown(); });
  }
  return true;
}

bool Audio::IsOpen() { return S().open; }
bool Audio::HasDevice() { return S().open && S().device; }
// Read only when EnsureOpen makes its attempt: on an open mixer it changes nothing until after a
// Shutdown.
void Audio::ForceSilent(bool on) { S().forceSilent = on; }

void Audio::Shutdown() {
  auto& s = S();
  if (s.open) {
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
  }
  // Samples must be freed while the mixer is still open, and FreePitched checks the open flag, so
  // this comes before closing. Clips still held elsewhere are left with null pointers: their
  // destructors have nothing more to free, and playing them returns -1 even after a reopen.
  for (auto& weak : s.clips)
    if (auto clip = weak.lock()) {
      clip->FreePitched();
      if (clip->chunk_) Mix_FreeChunk(clip->chunk_);
      if (clip->music_) Mix_FreeMusic(clip->music_);
      clip->chunk_ = nullptr;
      clip->music_ = nullptr;
    }
  s.clips.clear();
  if (s.open) {
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  s.open = false;
  s.tried = false;
  s.owners.clear();
}

int Audio::PlayChunk(Mix_Chunk* chunk, bool loop, float volume, uint64_t owner) {
  if (!chunk || !S().open) return -1;
  // Here the count is of extra repeats, so 0 plays once; Mix_PlayMusic below counts plays, so
  // there it is 1. In both, -1 loops forever.
  int ch = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
  if (!ValidChannel(ch)) return -1;  // every channel busy: the sound is skipped, its timing kept
  S().owners[static_cast<size_t>(ch)] = owner;
  Mix_Volume(ch, ToMixVolume(volume));
  return ch;
}

int Audio::PlayClip(const AudioClip& clip, bool loop, float volume, uint64_t owner) {
  if (!clip.music_) return PlayChunk(clip.chunk_, loop, volume, owner);
  if (!S().open || Mix_PlayMusic(clip.music_, loop ? -1 : 1) != 0) return -1;
  // There is one stream, so a new one replaces whatever was playing, and the former owner's later
  // calls no longer match.
  S().owners[kMusicChannel] = owner;
  Mix_VolumeMusic(ToMixVolume(volume));
  return kMusicChannel;
}

// Guards against stale channel numbers: if source 7 played on channel 3 and source 9 has since
// been given it, a halt from 7 does nothing.
bool Audio::Owns(int ch, uint64_t owner) { return ValidChannel(ch) && S().owners[static_cast<size_t>(ch)] == owner; }

void Audio::HaltChannel(int ch, uint64_t owner) {
  if (!Owns(ch, owner)) return;
  if (ch == kMusicChannel)
    Mix_HaltMusic();
  else
    Mix_HaltChannel(ch);
  S().owners[static_cast<size_t>(ch)] = 0;
}

void Audio::PauseChannel(int ch, uint64_t owner, bool paused) {
  if (!Owns(ch, owner)) return;
  if (ch == kMusicChannel)
    paused ? Mix_PauseMusic() : Mix_ResumeMusic();
  else if (paused)
    Mix_Pause(ch);
  else
    Mix_Resume(ch);
}

void Audio::SetChannelVolume(int ch, uint64_t owner, float volume) {
  if (!Owns(ch, owner)) return;
  if (ch == kMusicChannel)
    Mix_VolumeMusic(ToMixVolume(volume));
  else
    Mix_Volume(ch, ToMixVolume(volume));
}

// --- clips ---

AudioClip::~AudioClip() {
  FreePitched();
  if (chunk_ && S().open) Mix_FreeChunk(chunk_);
  if (music_ && S().open) Mix_FreeMusic(music_);  // halts it if it plays
}

// A streamed clip has no decoded samples at first. They are made here on first need from the file
// bytes it keeps, and a failed decode is remembered and not repeated, so the result can be null.
Mix_Chunk* AudioClip::chunk() const {
  if (!chunk_ && music_ && !decodeTried_ && S().open) {
    decodeTried_ = true;
    if (SDL_RWops* rw = SDL_RWFromConstMem(bytes_.data(), static_cast<int>(bytes_.size())))
      chunk_ = Mix_LoadWAV_RW(rw, 1);
  }
  return chunk_;
}

float AudioClip::ClampPitch(float pitch) {
  // The lower bound also keeps the resampling step above zero; NaN and infinity count as normal
  // pitch.
  return std::isfinite(pitch) ? std::clamp(pitch, 0.25f, 4.f) : 1.f;
}

void AudioClip::FreePitched() const {
  // Freeing a chunk halts the channels that play it, so the samples go after it.
  for (auto& p : pitched_)
    if (p->chunk && S().open) Mix_FreeChunk(p->chunk);
  pitched_.clear();
}

// Returns a resampled copy, made once per pitch and kept with the clip, which owns it. Pitches are
// compared in thousandths: 1.2346 becomes key 1235, while 1.0004 becomes 1000 and gives the
// original. Where no copy can be made, the sound plays at its normal pitch.
Mix_Chunk* AudioClip::PitchedChunk(float pitch) const {
  Mix_Chunk* base = chunk();
  const int key = static_cast<int>(std::lround(ClampPitch(pitch) * 1000));
  if (!base || key == 1000 || !S().open) return base;
  for (auto& p : pitched_)
    if (p->key == key) return p->chunk;
  // The mixer's chunks are in its own format: interleaved frames of 16-bit samples (we open it so).
  const auto& s = S();
  const size_t channels = static_cast<size_t>(std::max(1, s.channels));
  if (s.bytesPerSample != 2) return base;
  const auto* in = reinterpret_cast<const int16_t*>(base->abuf);
  const size_t frames = base->alen / (sizeof(int16_t) * channels);
  if (frames < 2) return base;
  const double step = key / 1000.0;
  // Stops at the last source frame: 5 frames at step 2 give 4 / 2 + 1 = 3 output frames, read from
  // positions 0, 2 and 4.
  const size_t outFrames = static_cast<size_t>(double(frames - 1) / step) + 1;
  auto p = std::make_unique<Pitched>();
  p->key = key;
  p->samples.resize(outFrames * channels * sizeof(int16_t));
  auto* out = reinterpret_cast<int16_t*>(p->samples.data());
  for (size_t i = 0; i < outFrames; ++i) {
    // Linear interpolation between the two frames around the source position.
    const double at = double(i) * step;
    const size_t i0 = std::min(static_cast<size_t>(at), frames - 1), i1 = std::min(i0 + 1, frames - 1);
    // At position 1.25 the result is 75% of frame 1 and 25% of frame 2.
    const double f = at - double(i0);
    for (size_t c = 0; c < channels; ++c) {
      const double v = in[i0 * channels + c] * (1 - f) + in[i1 * channels + c] * f;
      out[i * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  // The mixer uses this buffer in place without copying it, so the samples must live as long as
  // the chunk. Moving the unique_ptr into the list doesn't move them.
  p->chunk = Mix_QuickLoad_RAW(p->samples.data(), static_cast<Uint32>(p->samples.size()));
  if (!p->chunk) return base;
  p->chunk->volume = base->volume;
  pitched_.push_back(std::move(p));
  return pitched_.back()->chunk;
}

std::shared_ptr<AudioClip> AudioClip::LoadFile(const std::filesystem::path& file, std::string name) {
  if (!Audio::EnsureOpen()) return nullptr;
  std::shared_ptr<AudioClip> clip(new AudioClip());
  clip->file_ = file;
  std::optional<std::string> data = platform::ReadFile(file);
  // SDL takes the size of a memory block as an int, so larger files are refused.
  if (!data || data->size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    Log::Warning("Audio clip " + file.string() + " can't be read.");
    return nullptr;
  }
  clip->bytes_ = std::move(*data);
  auto memory = [&clip] { return SDL_RWFromConstMem(clip->bytes_.data(), static_cast<int>(clip->bytes_.size())); };
  if (clip->bytes_.size() >= kStreamBytes) {
    // Long: streamed from memory while it plays.
    SDL_RWops* rw = memory();
    if (Mix_Music* music = rw ? Mix_LoadMUS_RW(rw, 1) : nullptr) {
      double seconds = Mix_MusicDuration(music);
      // Without a known duration the clip would have no length, so such a file is decoded whole
      // below instead.
      if (seconds > 0) {
        clip->music_ = music;
        clip->length = static_cast<float>(seconds);
      } else {
        Mix_FreeMusic(music);
      }
    }
  }
  if (!clip->music_) {
    SDL_RWops* rw = memory();
    Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
    if (!chunk) {
      Log::Warning("Audio clip " + file.string() + " can't be read: " + Mix_GetError());
      return nullptr;
    }
    clip->chunk_ = chunk;
    clip->length = ChunkSeconds(chunk);
    // Decoded: the mixer keeps its own samples.
    clip->bytes_.clear();
    clip->bytes_.shrink_to_fit();
  }
  clip->name = std::move(name);
  // Drops entries of clips already gone, so that the list doesn't grow with every load.
  std::erase_if(S().clips, [](const std::weak_ptr<AudioClip>& w) { return w.expired(); });
  S().clips.push_back(clip);
  return clip;
}

std::shared_ptr<AudioClip> AudioClip::Load(std::string_view path) { return Resources::Load<AudioClip>(path); }

namespace {
// The loader the resources call for AudioClip paths.
std::shared_ptr<Asset> LoadClip(const std::string& path, const std::filesystem::path& root) {
  // With both files present the .ogg is used, and if it can't be read the .wav is not tried.
  for (const char* ext : {".ogg", ".wav"}) {
    std::error_code ec;
    std::filesystem::path f = root / (path + ext);
    if (!std::filesystem::is_regular_file(f, ec)) continue;
    if (S().missing.count(path)) return nullptr;  // unreadable, said so already
    auto clip = AudioClip::LoadFile(f, {});
    if (!clip) S().missing.insert(path);
    return clip;
  }
  if (S().missing.insert(path).second)
    Log::Warning("Audio clip \"" + path + "\" not found (no .ogg or .wav under " + root.string() + "); it stays silent.");
  return nullptr;
}
// Runs during static initialization, which registers the loader without any explicit call.
[[maybe_unused]] const bool kRegistered = (Resources::RegisterLoader<AudioClip>(LoadClip), true);
}  // namespace

}  // namespace qf
