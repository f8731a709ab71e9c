// The start scene's server requests: login, configuration and both reward tables, in that order,
// none waited for; their answers fill the caches.
#include "NetFixture.h"
#include "game/data/Withdraw_task.h"
#include "game/startup/StartScene.h"

using qf::test::LoopbackPeer;
using qf::test::RawRequest;

namespace {

class StartRequestsTest : public NetTest {};

TEST_F(StartRequestsTest, TheStartHookFiresTheFourRequestsInOrder) {
  LoopbackPeer server([](const RawRequest& r, int fd) {
    if (r.target.rfind("/lw/auth", 0) == 0) {
      LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":200,"data":{"user_id":120,"coin":2}})"));
    } else if (r.target.rfind("/api/quillfern/config", 0) == 0) {
      LoopbackPeer::Send(fd, 200, R"({"code":200,"data":{"lvmax":60}})");
    } else if (r.target.rfind("/api/quillfern/numerical", 0) == 0) {
      LoopbackPeer::Send(fd, 200, R"({"code":200,"data":[{"id":1,"reward":0.35}]})");
    } else {
      LoopbackPeer::Send(fd, 404, "", {{"Date", "Sun, 06 Nov 2044 08:49:37 GMT"}});
    }
    return true;
  });
  Set("server_base_url", "http://127.0.0.1:" + std::to_string(server.port()));
  qf::Engine::Reset();
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  BuildStartScene();
  qf::Engine::Get().RunFrames(1);

  // Asked in this order on the first frame, before any answer.
  std::vector<std::string> asked;
  for (auto& line : LogSince())
    for (const char* what : {"/lw/auth", "/api/quillfern/config?", "/api/quillfern/numerical?", "/api/quillfern/numericaltext?"})
      if (line.find("url>>>") != std::string::npos && line.find(what) != std::string::npos) asked.push_back(what);
  EXPECT_EQ(asked, (std::vector<std::string>{"/lw/auth", "/api/quillfern/config?", "/api/quillfern/numerical?",
                                             "/api/quillfern/numericaltext?"}));

  // The four answers arrive in any order.
  ASSERT_TRUE(Pump([] {
    return HttpDataManager::GetAReward() && HttpDataManager::GetBReward() && HttpDataManager::getUser() &&
           HttpDataManager::GetConfigInfo().lvmax == 60 && Withdraw_task::getRedNum() == 2;
  }));

  EXPECT_EQ(HttpDataManager::GetConfigInfo().lvmax, 60);
  EXPECT_EQ(HttpDataManager::GetAReward()->size(), 1u);
  EXPECT_EQ(DataManager::ABStrategy(), 2);  // user id 120
  EXPECT_EQ(Withdraw_task::getRedNum(), 2);
}

}  // namespace
