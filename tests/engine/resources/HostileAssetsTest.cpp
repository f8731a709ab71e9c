// Asset files that would take the program down if read as they claim: templates nested far
// beyond anything real, an image header claiming gigabytes of pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/resources/Assets.h"
#include "engine/resources/Resources.h"
#include "support/EngineFixture.h"

using namespace qf;
namespace fs = std::filesystem;

namespace {

class HostileAssetsTest : public EngineTest {
 protected:
  // The name of the running test picks the directory, so each test has a root of its own. It is
  // emptied here because TearDown leaves the files behind and an earlier run may have written
  // some.
  void SetUp() override {
    EngineTest::SetUp();
    root = fs::path(QF_BINARY_DIR) / "test-resources" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    fs::create_directories(root);
    Resources::SetRoot(root);
    // Taken last, so Warned matches only lines logged once the setup is done.
    logStart = Log::LastSeq();
  }
  void TearDown() override {
    // The root outlives the fixture, so it is set back for tests that load the real assets.
    Resources::SetRoot(fs::path(QF_SOURCE_DIR) / "assets" / "Resources");
    EngineTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& text) {
    // Binary mode keeps the \r\n in the PNG signature as it is. The temporary stream closes at the
    // end of the statement, so the file is complete before anything loads it.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  bool Warned(const std::string& part) {
    for (auto& l : Log::Since(logStart))
      if (l.type == LogType::Warning && l.text.find(part) != std::string::npos) return true;
    return false;
  }
  fs::path root;
  uint64_t logStart = 0;
};

TEST_F(HostileAssetsTest, TemplatesNestedTooDeepAreRefused) {
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += R"({"name":"n","children":[)";
      close += "]}";
    }
    return open + R"({"name":"leaf"})" + close;
  };
  Write("Deep.json", nested(100000));
  // Twenty levels around a leaf stay under the limit of 64, which shows that nesting as such is
  // accepted.
  Write("Shallow.json", nested(20));
  EXPECT_EQ(Resources::Instantiate("Deep"), nullptr);
  EXPECT_TRUE(Warned("nested deeper than 64 levels"));
  GameObject* ok = Resources::Instantiate("Shallow");
  ASSERT_NE(ok, nullptr);
  EXPECT_NE(GameObject::FindPath("n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/leaf"), nullptr);
}

TEST_F(HostileAssetsTest, AnImageClaimingHugeDimensionsIsRefusedBeforeDecoding) {
  auto png = [](uint32_t w, uint32_t h) {
    // The lengths are given because both this header and the next piece would otherwise be cut at
    // a zero byte or rely on there being none.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores its sizes with the high byte first: 100000 is written as 00 01 86 A0.
    for (uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
    s += std::string("\x08\x06\0\0\0", 5);
    s.resize(100, '\0');
    return s;
  };
  Write("Huge.png", png(65535, 65535));
  // This is only 100000 pixels in all, so it covers a single overlong side, where the first image
  // covers a huge area.
  Write("Wide.png", png(100000, 1));
  EXPECT_EQ(Resources::Load<Texture2D>("Huge"), nullptr);
  EXPECT_TRUE(Warned("65535 x 65535 pixels is larger than"));
  EXPECT_EQ(Resources::Load<Texture2D>("Wide"), nullptr);
  EXPECT_TRUE(Warned("100000 x 1 pixels"));
}

}  // namespace
