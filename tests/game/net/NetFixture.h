#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BuildSettingsDefaults.h"
#include "engine/net/LoopbackPeer.h"
#include "game/data/DataFixture.h"
#include "game/net/AesCbcUtil.h"
#include "game/net/HttpClient.h"

// A fresh install whose server address points at a test peer on loopback, with the client on an
// object of its own and short timeouts so a stalled exchange ends quickly.
class NetTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    Set("request_timeout_seconds", "2");
    Set("connect_timeout_seconds", "1");
  }
  void TearDown() override {
    qf::test::LoadDefaultBuildSettings();
    DataTest::TearDown();
  }
  static void Set(const std::string& key, const std::string& value) {
    std::string err;
    ASSERT_TRUE(BuildSettings::Override(key, value, &err)) << err;
  }
  HttpClient* MakeClient(const qf::test::LoopbackPeer& peer) {
    Set("server_base_url", "http://127.0.0.1:" + std::to_string(peer.port()));
    return qf::GameObject::Create("Http")->AddComponent<HttpClient>();
  }
  static bool Pump(const std::function<bool()>& done, double seconds = 8) {
    return qf::test::PumpUntil(done, seconds);
  }
  // Lets answers that might still come in arrive and be handled.
  static void Settle() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end) {
      qf::WebClient::GetInstance()->WaitForActivity(0.01);
      qf::Engine::Get().Tick();
    }
  }
  static std::string Seal(const std::string& json) { return AesCbcUtil::Encrypt(json); }
  static std::string Open(const std::string& body) { return AesCbcUtil::Decipher(body).value_or("<undecryptable>"); }
};
