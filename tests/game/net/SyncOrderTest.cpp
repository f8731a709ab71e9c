#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "game/data/DataManager.h"
#include "game/net/NetFixture.h"

namespace {

using qf::test::LoopbackPeer;
using qf::test::RawRequest;

class SyncOrderTest : public NetTest {};

// Balance changes while a sync is out wait for its answer, and one follow-up carries the balance as
// it is then: two syncs in flight could reach the server in either order and leave it the older one.
TEST_F(SyncOrderTest, ChangesDuringASyncAreSentOnceItsAnswerIsIn) {
  LoopbackPeer peer([](const RawRequest&, int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":200,"msg":"","data":{}})"));
    return true;
  });
  HttpClient* http = MakeClient(peer);
  http->SynData();
  DataManager::setCurrentMoney(1.5f);
  DataManager::setCurrentMoney(2.25f);
  DataManager::setCurrentMoney(7.5f);
  ASSERT_TRUE(Pump([&] { return peer.requests().size() == 2 && http->pendingCount() == 0; }));
  Settle();
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u) << "one sync, then one follow-up for the three changes";
  auto money = [&](const RawRequest& r) { return nlohmann::json::parse(Open(r.body)).value("money", ""); };
  EXPECT_EQ(money(reqs[0]), "0");
  EXPECT_EQ(std::stod(money(reqs[1])), 7.5);

  // With nothing in flight the next change goes out at once.
  DataManager::setCurrentMoney(8.f);
  ASSERT_TRUE(Pump([&] { return peer.requests().size() == 3 && http->pendingCount() == 0; }));
}

}  // namespace
