/*
 * Plays one clip through the mixer, but judges whether it is playing from its own clock and not
 * from the mixer. Play stores a start time and the pitch in force; isPlaying and time work out the
 * position from them, and UnPause moves the start on to leave the pause out. The mixer calls for
 * the source's own sound carry its channel and its instance id as owner.
 */
#include "engine/audio/AudioSource.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"

namespace qf {

QF_REGISTER_COMPONENT(AudioSource)

AudioSource::~AudioSource() { Audio::HaltChannel(channel_, GetInstanceID()); }

double AudioSource::Now() const { return Time::realtimeSinceStartup(); }

void AudioSource::setClip(std::shared_ptr<AudioClip> c) {
  // Setting the clip already held leaves its sound running; any other clip, or none, stops it
  // first.
  if (c == clip_) return;
  Stop();
  clip_ = std::move(c);
}

void AudioSource::setVolume(float v) {
  volume_ = std::clamp(v, 0.f, 1.f);
  Audio::SetChannelVolume(channel_, GetInstanceID(), EffectiveVolume());
}

void AudioSource::setMute(bool on) {
  mute_ = on;
  Audio::SetChannelVolume(channel_, GetInstanceID(), EffectiveVolume());
}

void AudioSource::Play() {
  Audio::HaltChannel(channel_, GetInstanceID());
  channel_ = -1;
  playing_ = false;
  paused_ = false;
  if (!clip_) return;
  // Set without looking at the channel: a source that gets none (-1) still counts as playing for
  // the clip's length.
  playing_ = true;
  startedAt_ = Now();
  // Kept apart from pitch_, so a later setPitch does not shift the position of the sound already
  // running.
  playPitch_ = clip_->streamed() ? 1.f : pitch_;
  if (playPitch_ != 1)
    channel_ = Audio::PlayChunk(clip_->PitchedChunk(playPitch_), loop_, EffectiveVolume(), GetInstanceID());
  else
    channel_ = Audio::PlayClip(*clip_, loop_, EffectiveVolume(), GetInstanceID());
}

void AudioSource::Stop() {
  Audio::HaltChannel(channel_, GetInstanceID());
  channel_ = -1;
  playing_ = false;
  paused_ = false;
}

void AudioSource::Pause() {
  // A second Pause, or one after the clip's end, changes nothing, so pausedAt_ keeps the first
  // moment.
  if (!isPlaying()) return;
  paused_ = true;
  pausedAt_ = Now();
  Audio::PauseChannel(channel_, GetInstanceID(), true);
}

void AudioSource::UnPause() {
  if (!paused_) return;
  paused_ = false;
  // Started at 10, paused at 12 and resumed at 15, the start becomes 13, and the position is still
  // 2 seconds times the pitch.
  startedAt_ += Now() - pausedAt_;
  Audio::PauseChannel(channel_, GetInstanceID(), false);
}

void AudioSource::PlayOneShot(const std::shared_ptr<AudioClip>& clip, float volumeScale) {
  if (!clip || !Audio::IsOpen()) return;
  // The owner passed below is 0 and the channel is not kept, so a later Stop or setVolume here
  // does not address this sound.
  const float volume = mute_ ? 0.f : volume_ * volumeScale;
  if (pitch_ != 1 && !clip->streamed())
    Audio::PlayChunk(clip->PitchedChunk(pitch_), false, volume, 0);
  else
    Audio::PlayClip(*clip, false, volume, 0);
}

bool AudioSource::isPlaying() const {
  if (!playing_ || paused_ || !clip_) return false;
  // A 3 second clip at pitch 2 ends after 1.5 seconds. playing_ stays true past the end; Stop or a
  // new Play resets it.
  return loop_ || (Now() - startedAt_) * playPitch_ < clip_->length;
}

float AudioSource::time() const {
  if (!playing_ || !clip_ || clip_->length <= 0) return 0;
  double t = ((paused_ ? pausedAt_ : Now()) - startedAt_) * playPitch_;
  // Looping wraps: 7 seconds into a 3 second clip reads 1. Without loop it stays at the length.
  if (loop_) return static_cast<float>(std::fmod(t, double(clip_->length)));
  return static_cast<float>(std::min(t, double(clip_->length)));
}

void AudioSource::OnEnable() {
  if (playOnAwake_) Play();
}

void AudioSource::OnDisable() { Stop(); }

void AudioSource::Describe(nlohmann::json& out) const {
  Component::Describe(out);
  out["clip"] = clip_ ? clip_->name : "";
  out["isPlaying"] = isPlaying();
  out["mute"] = mute_;
  out["volume"] = volume_;
  out["pitch"] = pitch_;
  out["playingPitch"] = playingPitch();
  out["loop"] = loop_;
}

void AudioSource::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  if (!f.is_object()) return;
  // Members that are absent or of another type keep the present value. A clip that can't be loaded
  // leaves the source without one.
  if (auto it = f.find("clip"); it != f.end() && it->is_string()) setClip(AudioClip::Load(it->get<std::string>()));
  if (auto it = f.find("volume"); it != f.end() && it->is_number()) setVolume(it->get<float>());
  if (auto it = f.find("pitch"); it != f.end() && it->is_number()) setPitch(it->get<float>());
  if (auto it = f.find("loop"); it != f.end() && it->is_boolean()) loop_ = it->get<bool>();
  if (auto it = f.find("mute"); it != f.end() && it->is_boolean()) mute_ = it->get<bool>();
  if (auto it = f.find("playOnAwake"); it != f.end() && it->is_boolean()) playOnAwake_ = it->get<bool>();
}

}  // namespace qf
