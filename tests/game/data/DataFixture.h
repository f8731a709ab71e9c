#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/platform/Bridge.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "game/analytics/AndroidSend.h"
#include "game/data/DataManager.h"
#include "game/data/DateText.h"
#include "game/data/IOperate.h"
#include "game/frame/TextAsset.h"
#include "game/settings/BuildSettings.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpDataManager.h"
#include "game/data/ServerSync.h"
#include "game/rewards/RewardManager.h"
#include "game/ui/LanguageUtil.h"
#include "sdk/analytics/Analytics.h"
#include "sdk/attribution/Attribution.h"
#include "support/BuildSettingsDefaults.h"
#include "support/RecordLines.h"
#include "support/EngineFixture.h"
#include "support/TempDir.h"

// A fresh install for each test: its own data directory and settings store, the SDK stand-ins
// forgotten and the run's in-memory state (reward tables) back at its start values by the engine's
// reset, the A/B group back at 1, and the server calls counted instead of made.
class DataTest : public EngineTest {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(qf::test::LoadDefaultBuildSettings());
    qf::platform::SetDataDir(dir_.path());
    std::string err;
    ASSERT_TRUE(qf::Prefs::Open(dir_ / "prefs.sqlite3", &err)) << err;
    IOperate::Instance()->path = dir_.path().string();
    DataManager::setABStrategy(1);
    LocalDateTime::nowOverride = nullptr;
    SetTextAssetLoader(nullptr);
    LanguageUtil::GetLanguageDic().clear();
    AndroidSend::mCurrentActivity.reset();
    qf::platform::SetActivityProvider(nullptr);
    ServerSync::SynData = [this] { ++synData; };
    ServerSync::PutDays = [this] { ++putDays; };
    logStart_ = qf::Log::LastSeq();
  }
  void TearDown() override {
    ServerSync::SynData = nullptr;
    ServerSync::PutDays = nullptr;
    LocalDateTime::nowOverride = nullptr;
    SetTextAssetLoader(nullptr);
    qf::platform::SetActivityProvider(nullptr);
    AndroidSend::mCurrentActivity.reset();
    qf::Prefs::Close();
    EngineTest::TearDown();
  }

  // Closes and opens the settings store again, and forgets what lives in memory only (the scene
  // and the run's state, through the engine's reset): a restart.
  void Restart() {
    qf::Prefs::Close();
    qf::Engine::Reset();
    std::string err;
    ASSERT_TRUE(qf::Prefs::Open(dir_ / "prefs.sqlite3", &err)) << err;
    DataManager::setABStrategy(1);
  }

  Config* MakeConfig() { return qf::GameObject::Create("GameServices")->AddComponent<Config>(); }

  std::string RecordText() {
    return qf::platform::ReadFile(dir_ / "Config.txt").value_or("<missing>");
  }
  void WriteRecordText(const std::string& text) {
    std::string err;
    ASSERT_TRUE(qf::platform::WriteFileAtomic(dir_ / "Config.txt", text, &err)) << err;
  }

  std::vector<Json> Lines(const std::string& file) { return qf::platform::ReadJsonLines(dir_ / file); }
  std::vector<Json> Analytics(const std::string& type) { return qf::test::LinesOfType(dir_ / "analytics.jsonl", type); }
  std::vector<std::string> TrackedEvents() { return qf::test::FieldOf(dir_ / "analytics.jsonl", "track", "event"); }
  // How often an analytics event was tracked.
  int Count(const std::string& event) {
    int n = 0;
    for (auto& e : TrackedEvents()) n += e == event;
    return n;
  }
  // Names of the attribution events sent, in order.
  std::vector<std::string> AfEvents() { return qf::test::FieldOf(dir_ / "attribution.jsonl", "event", "name"); }
  // Properties of every user_set line, merged in order (the last value of each key wins).
  Json UserSets() {
    Json out = Json::object();
    for (auto& l : Analytics("user_set"))
      for (auto& [k, v] : l["properties"].items()) out[k] = v;
    return out;
  }
  std::vector<std::string> LogSince() {
    std::vector<std::string> out;
    for (auto& l : qf::Log::Since(logStart_)) out.push_back(l.text);
    return out;
  }
  int CountLog(const std::string& part) {
    int n = 0;
    for (auto& t : LogSince()) n += t.find(part) != std::string::npos;
    return n;
  }

  qf::test::TempDir dir_;
  int synData = 0;
  int putDays = 0;
  uint64_t logStart_ = 0;
};
