#pragma once
#include <memory>

#include "engine/audio/Audio.h"
#include "engine/core/Component.h"

namespace qf {

// Plays one clip on its object: from the beginning, once or looping, with a volume and a mute switch
// (a muted source keeps playing silently). Whether it plays follows the clip's length on the frame
// clock, so it reads the same with or without a sound device. Disabling or destroying it stops it.
class AudioSource : public Component {
  QF_COMPONENT_TYPE(AudioSource)
 public:
  ~AudioSource() override;

  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  void setClip(std::shared_ptr<AudioClip> c);  // stops what played before
  float volume() const { return volume_; }
  void setVolume(float v);
  bool loop() const { return loop_; }
  void setLoop(bool on) { loop_ = on; }
  bool mute() const { return mute_; }
  void setMute(bool on);
  // Playing speed: 2 is an octave higher and half as long. It takes effect at the next Play (the
  // clip resampled once per pitch, AudioClip::PitchedChunk); a streamed clip always plays at 1.
  float pitch() const { return pitch_; }
  void setPitch(float p) { pitch_ = AudioClip::ClampPitch(p); }
  bool playOnAwake() const { return playOnAwake_; }
  void setPlayOnAwake(bool on) { playOnAwake_ = on; }

  // From the beginning (a playing source starts again). Nothing without a clip.
  void Play();
  void Stop();
  void Pause();
  void UnPause();
  // The clip once more on top of whatever plays, at volume × scale; it does not change isPlaying.
  void PlayOneShot(const std::shared_ptr<AudioClip>& clip, float volumeScale = 1);
  bool isPlaying() const;
  float time() const;  // seconds into the clip
  // The pitch of what plays now (1 when nothing plays), and its mixer channel (-1: none, or skipped).
  float playingPitch() const { return playing_ ? playPitch_ : 1.f; }
  int channel() const { return channel_; }

  void OnEnable() override;
  void OnDisable() override;
  void Describe(nlohmann::json& out) const override;
  // {"clip": "Audio/02", "volume": 1, "pitch": 1, "loop": false, "mute": false, "playOnAwake": false}
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  double Now() const;
  float EffectiveVolume() const { return mute_ ? 0.f : volume_; }
  std::shared_ptr<AudioClip> clip_;
  float volume_ = 1;
  float pitch_ = 1;
  float playPitch_ = 1;  // the pitch the playing sound started with
  bool loop_ = false;
  bool mute_ = false;
  bool playOnAwake_ = true;
  bool playing_ = false;
  bool paused_ = false;
  double startedAt_ = 0;  // frame clock time of the start, moved on by pauses
  double pausedAt_ = 0;
  int channel_ = -1;
};

}  // namespace qf
