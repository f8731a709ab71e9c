/*
 * Plays music and effects through the audio sources on the main camera, and single clips through a
 * source on a chosen object. The camera's sources are told apart by position: index 0 is the
 * music, the rest are effects picked by clip name. SetupMainCameraAudio must therefore have filled
 * the camera before a play request can be heard. Mute and volume settings come from the stored
 * preferences.
 */
#include "game/ui/AudioMgr.h"

#include "engine/store/Prefs.h"

using qf::AudioSource;
using qf::GameObject;
using qf::Prefs;

namespace {
std::vector<qf::Ref<AudioSource>> SourcesOf(const GameObject* go) {
  std::vector<qf::Ref<AudioSource>> out;
  if (go)
    for (AudioSource* s : go->GetComponents<AudioSource>()) out.emplace_back(s);
  return out;
}
// The camera tagged as the main one, else the object of that name.
GameObject* FindMainCamera() {
  auto tagged = GameObject::FindGameObjectsWithTag("MainCamera");
  if (!tagged.empty()) return tagged.front();
  return GameObject::Find("Main Camera");
}
}  // namespace

// A volume of 1 is used as it is; any other value selects the stored one. PlayAudios stores its vo
// first, so 0.5 comes back as 0.5, while PlayBGAudios stores nothing and gets what was last saved,
// or 0.
float AudioMgr::StoredVolume(float vo) const { return vo == 1 ? 1.f : Prefs::GetFloat("vo", 0.f); }

void AudioMgr::PlayAudios(const std::string& audio, float vo, float pitch) {
  // Found once and kept: every sound would otherwise search the scene. The handle reads empty when
  // the camera goes, and only then is it searched for again.
  if (!camera_) camera_ = qf::Ref<GameObject>(FindMainCamera());
  m_AllAudio = SourcesOf(camera_.get());
  if (vo != 1) Prefs::SetFloat("vo", vo);
  isMute = Prefs::GetInt("isMute", 0) == 1;
  // Starts at 1 to leave the music source alone.
  for (size_t i = 1; i < m_AllAudio.size(); ++i) {
    AudioSource* s = m_AllAudio[i].get();
    if (!s) continue;
    if (isMute) {
      s->setMute(true);  // what plays already goes on, silent
      continue;
    }
    // Done for every effect source, matching or not, since a muted request silences them all.
    s->setMute(false);
    if (s->clip() && s->clip()->name == audio) {
      s->setVolume(StoredVolume(vo));
      s->setPitch(pitch);
      s->Play();
    }
  }
}

void AudioMgr::PlayBGAudios(bool isBGMute, float vo) {
  m_AllAudio = SourcesOf(GameObject::Find("Main Camera"));
  if (m_AllAudio.empty() || !m_AllAudio[0]) return;
  AudioSource* music = m_AllAudio[0].get();
  // Despite the parameter's name, true starts the music and false stops it.
  if (!isBGMute) {
    music->Stop();
    return;
  }
  // Muted music still runs, silently.
  music->setMute(Prefs::GetInt("BGMute", 0) == 1);
  music->setVolume(StoredVolume(vo));
  music->Play();
}

void AudioMgr::GetAudioByName(qf::Transform* target, const std::string& path, bool isloop) {
  if (!target) return;
  GameObject* go = target->gameObject();
  // An existing source on the target is reused, so a new clip replaces the one it was playing.
  AudioSource* s = go->GetComponent<AudioSource>();
  if (!s) {
    s = go->AddComponent<AudioSource>();
    s->setPlayOnAwake(false);
  }
  if (isMute) {
    s->Stop();
    return;
  }
  s->setClip(qf::AudioClip::Load("Audio/" + path));
  s->setLoop(isloop);
  s->Play();
}

void AudioMgr::GetAudioByName(GameObject* target, const std::string& path) {
  if (target) GetAudioByName(target->transform(), path, false);
}

void AudioMgr::SetStop(qf::Transform* target) {
  if (!target) return;
  if (AudioSource* s = target->gameObject()->GetComponent<AudioSource>()) s->Stop();
}

void AudioMgr::SetStop(GameObject* target) {
  if (target) SetStop(target->transform());
}

void AudioMgr::SetAudioSound(bool isPlay) {
  // Calling an empty std::function throws, hence the test.
  if (SetSound) SetSound(isPlay);
}

void AudioMgr::SetAudioMusic(bool isPlay) { SetMusic.Invoke(isPlay); }

void SetupMainCameraAudio(GameObject* camera) {
  if (!camera) return;
  camera->setTag("MainCamera");
  auto add = [camera](const char* clip, bool loop) {
    AudioSource* s = camera->AddComponent<AudioSource>();
    s->setPlayOnAwake(false);
    s->setLoop(loop);
    s->setClip(qf::AudioClip::Load(std::string("Audio/") + clip));
  };
  // The music has to be added first: PlayBGAudios takes index 0 and PlayAudios searches from index
  // 1.
  add("bgm", true);
  for (const char* clip : {"01", "02", "03", "04", "05", "06", "07", "08"}) add(clip, false);
}
