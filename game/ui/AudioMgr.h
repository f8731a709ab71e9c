#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/audio/AudioSource.h"
#include "engine/core/Event.h"
#include "engine/core/GameObject.h"
#include "game/frame/Singleton.h"

// The game's music and sound effects: the audio sources of the main camera, the first carrying the
// music and every other one effect clip, asked for by the clip's name. The settings keys "isMute"
// and "BGMute" (1: muted) and "vo" (the stored volume) are read at every play request.
class AudioMgr : public Singleton<AudioMgr> {
 public:
  std::vector<qf::Ref<qf::AudioSource>> m_AllAudio;
  bool isMute = false;
  std::function<void(bool)> SetSound;
  static inline qf::Event<bool> SetMusic;

  void PlayAudios(const std::string& audio, float vo) { PlayAudios(audio, vo, 1); }
  // The same at a playing speed (the merge sound rises through a chain of merges).
  void PlayAudios(const std::string& audio, float vo, float pitch);
  void PlayBGAudios(bool isBGMute, float vo);
  void GetAudioByName(qf::Transform* target, const std::string& path, bool isloop);
  void GetAudioByName(qf::GameObject* target, const std::string& path);  // plays once
  void SetStop(qf::Transform* target);
  void SetStop(qf::GameObject* target);
  void SetAudioSound(bool isPlay);
  void SetAudioMusic(bool isPlay);

 private:
  friend class Singleton<AudioMgr>;
  AudioMgr() = default;
  float StoredVolume(float vo) const;
  qf::Ref<qf::GameObject> camera_;
};

// Puts the game's sources on the main camera: the music loop first, then one source per effect clip
// ("01" click, "02" merge, "03" level won, "04" level up, "05" level lost, "06" red packet, "07" coin,
// "08" drop). None plays by itself.
void SetupMainCameraAudio(qf::GameObject* camera);
