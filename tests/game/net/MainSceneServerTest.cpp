// The main scene's server-facing steps: the cash-out tips request of its set-up and the network
// guard that follows NetworkHelper.
#include "NetFixture.h"
#include "engine/ui/Canvas.h"
#include "game/frame/LogicMgr.h"
#include "game/frame/PanelBase.h"
#include "game/frame/PanelMgr.h"
#include "game/frame/SceneMgr.h"
#include "game/gameplay/ObjectPool.h"
#include "game/gameplay/Scene_Main.h"
#include "game/net/NetworkHelper.h"
#include "game/ui/AudioMgr.h"
#include "game/ui/LogicTips.h"
#include "support/ScopedComponent.h"
#include "support/GameCanvas.h"

using qf::test::LoopbackPeer;
using qf::test::RawRequest;

namespace {

// Counts openings across probe instances. The panel manager creates the panels, so the test has no
// instance to ask.
int gRemindShown = 0;

// Takes the reminder's place under its panel name, so that the scene's own request to open it can
// be counted without the real dialog.
class RemindProbe : public PanelBase {
 public:
  void OnInitFront() override {
    PanelBase::OnInitFront();
    _type = PanelName::Panel_Withdraw_Remind;
    _cache = false;
  }
  void OnInitSkinFront() override {
    PanelBase::OnInitSkinFront();
    // Cleared after the base call, so that nothing the base sets there remains.
    mainSkinPath = "";
  }
  void OnInit(const std::vector<std::any>& args) override {
    PanelBase::OnInit(args);
    ++gRemindShown;
  }
};

class MainSceneServerTest : public NetTest {
 protected:
  // The base comes first because it prepares the engine and settings; the canvas, camera and
  // services must then exist before Show switches to the scene.
  void SetUp() override {
    NetTest::SetUp();
    gRemindShown = 0;
    qf::test::MakeGameCanvas();
    SetupMainCameraAudio(qf::GameObject::Create("Main Camera"));
    auto* services = qf::GameObject::Create("GameServices");
    services->AddComponent<Config>();
    services->AddComponent<ObjectPool>();
  }
  void TearDown() override {
    // The flag is static, so a test that ends early while offline would otherwise pass that state
    // on to the next one.
    NetworkHelper::reachable = true;
    SceneMgr::ResetInstance();
    PanelMgr::ResetInstance();
    NetTest::TearDown();
  }
  // Runs one tick after the switch. The result is null if another scene is current, and the
  // pointer is good only until SceneMgr is reset.
  Scene_Main* Show() {
    SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Main);
    qf::Engine::Get().Tick();
    return dynamic_cast<Scene_Main*>(SceneMgr::GetInstance()->current.get());
  }
  ScopedComponent<RemindProbe> remind_{"Panel_Withdraw_Remind"};
};

TEST_F(MainSceneServerTest, PendingCashOutsOpenTheReminderOnce) {
  for (const char* data : {"[]", R"([{"code":200,"data":"waiting"}])"}) {
    gRemindShown = 0;
    LoopbackPeer peer([&](const RawRequest&, int fd) {
      LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(std::string(R"({"code":200,"msg":"","data":)") + data + "}"));
      return true;
    });
    // The client must exist and point at this round's peer before Show, since the scene sends its
    // request while being set up.
    HttpClient* http = MakeClient(peer);
    ASSERT_NE(Show(), nullptr);
    // The peer lists a request before its answer is handled, so the request count alone would end
    // the wait too early.
    ASSERT_TRUE(Pump([&] { return peer.requests().size() == 1 && http->pendingCount() == 0; }));
    qf::Engine::Get().RunFrames(2);
    EXPECT_EQ(peer.requests()[0].target, "/lw/withdraw/cash/ts");
    EXPECT_EQ(Open(peer.requests()[0].body), "{}");
    EXPECT_EQ(gRemindShown, std::string(data) == "[]" ? 0 : 1) << data;
    // Scene, panels and client all go before the round's peer does, and the second round starts
    // with nothing left from the first.
    SceneMgr::ResetInstance();
    PanelMgr::ResetInstance();
    qf::Engine::Get().DestroyImmediate(http->gameObject());
  }
}

// Each wait is 20.1 s, just past one 20-second check. Note the sense of isNetwork: it is true
// while the network is out.
TEST_F(MainSceneServerTest, TheNetworkGuardFollowsNetworkHelperEveryTwentySeconds) {
  Scene_Main* scene = Show();
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(scene->m_NONetwork);
  EXPECT_FALSE(scene->isNetwork);
  EXPECT_FALSE(scene->m_NONetwork->activeSelf());

  NetworkHelper::reachable = false;
  qf::Engine::Get().RunSeconds(20.1);
  EXPECT_TRUE(scene->isNetwork);
  EXPECT_TRUE(scene->m_NONetwork->activeSelf());
  ASSERT_TRUE(LogicMgr::hasInstance());
  EXPECT_TRUE(LogicMgr::GetInstance()->GetLogic<LogicTips>()->LastTips);  // the tip went up

  NetworkHelper::reachable = true;
  qf::Engine::Get().RunSeconds(20.1);
  EXPECT_FALSE(scene->isNetwork);
  EXPECT_FALSE(scene->m_NONetwork->activeSelf());
}

}  // namespace
