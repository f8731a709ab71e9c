/*
 * Checks how AudioMgr plays, mutes and restarts the sounds on the main camera.
 * SetupMainCameraAudio gives the camera its sources, the music at index 0 and the effects after
 * it, and the tests read those sources to see what a call has done. The switches live in Prefs,
 * isMute for the effects and BGMute for the music, and a changed value reaches the sources with
 * the next PlayAudios or PlayBGAudios call. The order is therefore to write the preference first
 * and play afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/AudioSource.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/store/Prefs.h"
#include "game/ui/AudioMgr.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"

using namespace qf;

namespace {

class AudioMgrTest : public EngineTest {
 protected:
  test::TempDir dir;
  GameObject* camera = nullptr;
  AudioMgr* mgr = nullptr;
  void SetUp() override {
    Audio::ForceSilent(true);  // the same on machines with a sound device
    EngineTest::SetUp();
    ASSERT_TRUE(Prefs::Open(dir / "prefs.db", nullptr));
    camera = GameObject::Create("Main Camera");
    SetupMainCameraAudio(camera);
    mgr = AudioMgr::Instance();
    mgr->isMute = false;
  }
  void TearDown() override {
    Prefs::Close();
    EngineTest::TearDown();
  }
  std::vector<AudioSource*> Sources() { return camera->GetComponents<AudioSource>(); }
  // Returns the first effect with this clip, or null. The music at index 0 is passed over, and so
  // are sources without a clip.
  AudioSource* Effect(const char* name) {
    for (auto* s : Sources())
      if (s != Sources()[0] && s->clip() && s->clip()->name == name) return s;
    return nullptr;
  }
  int Playing() {
    int n = 0;
    for (auto* s : Sources()) n += s->isPlaying();
    return n;
  }
};

TEST_F(AudioMgrTest, CameraCarriesTheMusicFirstThenTheEffects) {
  auto src = Sources();
  ASSERT_EQ(src.size(), 9u);
  EXPECT_EQ(src[0]->clip()->name, "bgm");
  EXPECT_TRUE(src[0]->loop());
  for (const char* clip : {"02", "03", "04", "05", "07"}) EXPECT_NE(Effect(clip), nullptr) << clip;
  EXPECT_EQ(Playing(), 0);
}

TEST_F(AudioMgrTest, EffectsSwitchMutesEverythingAndPlaysNothing) {
  Prefs::SetInt("isMute", 1);
  // The call reads the preference again and mutes the effects even though it starts none.
  mgr->PlayAudios("02", 1);
  EXPECT_TRUE(mgr->isMute);
  EXPECT_EQ(Playing(), 0);
  for (size_t i = 1; i < Sources().size(); ++i) EXPECT_TRUE(Sources()[i]->mute());
  EXPECT_FALSE(Sources()[0]->mute());  // the music is not an effect

  Prefs::SetInt("isMute", 0);
  mgr->PlayAudios("02", 1);
  EXPECT_FALSE(mgr->isMute);
  for (size_t i = 1; i < Sources().size(); ++i) EXPECT_FALSE(Sources()[i]->mute());
  EXPECT_TRUE(Effect("02")->isPlaying());
  EXPECT_EQ(Playing(), 1);
  // Still nine after two calls, so the sources are not collected twice.
  EXPECT_EQ(mgr->m_AllAudio.size(), 9u);
}

TEST_F(AudioMgrTest, AlreadyPlayingEffectGoesOnSilentWhenMuted) {
  mgr->PlayAudios("03", 1);
  Prefs::SetInt("isMute", 1);
  // Playing 02 is what carries the new setting to 03: its source is muted but not stopped.
  mgr->PlayAudios("02", 1);
  EXPECT_TRUE(Effect("03")->isPlaying());
  EXPECT_TRUE(Effect("03")->mute());
}

TEST_F(AudioMgrTest, SameClipTwiceBothPlayAndUnknownNamePlaysNothing) {
  // Added after the set-up, yet PlayAudios has to find it along with the camera's own source for
  // 04.
  AudioSource* extra = camera->AddComponent<AudioSource>();
  extra->setPlayOnAwake(false);
  extra->setClip(AudioClip::Load("Audio/04"));
  // Muted by hand to show that the mute state is brought up to date even when no clip has the name
  // asked for.
  Sources()[1]->setMute(true);
  mgr->PlayAudios("nothing", 1);
  EXPECT_EQ(Playing(), 0);
  EXPECT_FALSE(Sources()[1]->mute());  // unmuted all the same

  mgr->PlayAudios("04", 1);
  EXPECT_TRUE(extra->isPlaying());
  EXPECT_TRUE(Effect("04")->isPlaying());
  EXPECT_EQ(Playing(), 2);
}

TEST_F(AudioMgrTest, VolumeOtherThanOneIsStoredAndUsed) {
  mgr->PlayAudios("07", 0.4f);
  EXPECT_FLOAT_EQ(Prefs::GetFloat("vo", -1), 0.4f);
  EXPECT_FLOAT_EQ(Effect("07")->volume(), 0.4f);
  // A volume of 1 is taken as it is and does not fall back on the stored 0.4.
  mgr->PlayAudios("07", 1);
  EXPECT_FLOAT_EQ(Effect("07")->volume(), 1);
}

TEST_F(AudioMgrTest, MusicSwitchStartsItSilentlyAndItRestartsFromTheBeginning) {
  AudioSource* music = Sources()[0];
  Prefs::SetInt("BGMute", 1);
  mgr->PlayBGAudios(true, 1);
  EXPECT_TRUE(music->isPlaying());
  EXPECT_TRUE(music->mute());
  // Moves the music away from its beginning; without this, a time near 0 below would not prove a
  // restart.
  Engine::Get().RunSeconds(3);
  mgr->PlayBGAudios(false, 1);  // a dialog opens
  EXPECT_FALSE(music->isPlaying());
  Prefs::SetInt("BGMute", 0);   // switched on in the settings dialog
  mgr->PlayBGAudios(true, 1);   // the dialog has gone
  EXPECT_TRUE(music->isPlaying());
  EXPECT_FALSE(music->mute());
  EXPECT_LT(music->time(), 0.01f);
  EXPECT_FLOAT_EQ(music->volume(), 1);
}

TEST_F(AudioMgrTest, ClipsByPathOnAnyObjectAndTheListenerHooks) {
  auto* coin = GameObject::Create("coin");
  // The object has no source yet, so the call has to add one; the last argument makes it loop.
  mgr->GetAudioByName(coin->transform(), "07", true);
  AudioSource* s = coin->GetComponent<AudioSource>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->clip()->name, "07");
  EXPECT_TRUE(s->loop());
  Engine::Get().RunSeconds(2);
  EXPECT_TRUE(s->isPlaying());
  mgr->SetStop(coin);
  EXPECT_FALSE(s->isPlaying());

  mgr->isMute = true;
  mgr->GetAudioByName(coin, "02");
  EXPECT_FALSE(s->isPlaying());
  // The second call used the source already there instead of adding another.
  EXPECT_EQ(coin->GetComponents<AudioSource>().size(), 1u);

  std::vector<bool> heard;
  mgr->SetSound = [&](bool on) { heard.push_back(on); };
  // Stores the opposite of what it hears, so the two hooks can be told apart. SetAudioSound(true)
  // adds true, the first SetAudioMusic(true) adds false, and the second adds nothing because the
  // hook has been removed.
  auto id = AudioMgr::SetMusic.AddUnbound([&](bool on) { heard.push_back(!on); });
  mgr->SetAudioSound(true);
  mgr->SetAudioMusic(true);
  AudioMgr::SetMusic.Remove(id);
  mgr->SetAudioMusic(true);
  // Both hooks hold a reference to the local heard, so they must be gone before the test returns.
  mgr->SetSound = nullptr;
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}  // namespace
