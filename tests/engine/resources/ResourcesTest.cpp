/*
 * Writes small asset files into a directory of the test's own, loads them through Resources and
 * checks the objects, sprites and warnings that come out. Templates go through Instantiate, where
 * FieldProbe records what was already in place when Awake ran; text, sprites and custom types go
 * through Load. The fixture points the shared resource root at that directory and gathers warnings
 * through a log listener. Both must be undone after each test, since they live in static state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/resources/Fields.h"
#include "engine/resources/Resources.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "support/EngineFixture.h"

using namespace qf;
namespace fs = std::filesystem;

namespace {
// Notes in Awake what its fields were, to show they come first.
class FieldProbe : public Component {
  QF_COMPONENT_TYPE(FieldProbe)
 public:
  int speed = 0;
  Ref<GameObject> target;
  // Stays -1 until Awake has run, which tells "not awake yet" apart from a speed of 0.
  int speedAtAwake = -1;
  bool targetAtAwake = false;
  bool activeAtAwake = false;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override {
    fields::Read(f, "speed", speed);
    // The path is looked up from the object that carries the component: "Face/Label" on Thing
    // gives Thing/Face/Label.
    target = fields::ReadObject(f, "target", ctx);
  }
  void Awake() override {
    speedAtAwake = speed;
    targetAtAwake = static_cast<bool>(target);
    activeAtAwake = gameObject()->activeInHierarchy();
  }
};
QF_REGISTER_COMPONENT(FieldProbe)
}  // namespace

class ResourcesTest : public EngineTest {
 protected:
  fs::path root;
  std::vector<std::string> warnings;
  Event<>::Id logId = 0;
  void SetUp() override {
    EngineTest::SetUp();
    root = fs::path(QF_BINARY_DIR) / "test-resources" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    fs::create_directories(root / "Prefabs");
    Resources::SetRoot(root);
    // The listener captures this fixture, so TearDown has to remove it by its id before the
    // fixture is destroyed. Other log types are dropped, so an empty list means no warnings, not a
    // silent log.
    logId = Log::messageReceived().AddUnbound([this](const std::string& m, const std::string&, LogType t) {
      if (t == LogType::Warning) warnings.push_back(m);
    });
  }
  void TearDown() override {
    Log::messageReceived().Remove(logId);
    // Only one test sets a cache directory, but clearing it here covers that test even when an
    // assertion ends it early.
    Resources::SetSpriteCacheDir({});
    Resources::SetRoot(fs::path(QF_SOURCE_DIR) / "assets" / "Resources");
    EngineTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& text) {
    // Creates the folders in the path first, since an ofstream does not make them and would fail
    // without a word.
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
};

TEST_F(ResourcesTest, InstantiateAppliesFieldsBeforeAwakeAndResolvesReferences) {
  // The probe sits on the root and points at a grandchild that comes later in the text, so its
  // reference can only be found once the children exist.
  Write("Prefabs/Thing.json", R"({
    "name": "Thing", "rect": true, "tag": "m_Sphere",
    "rectTransform": {"anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "pivot": [0.5, 0.5],
                      "anchoredPosition": [10, 20], "sizeDelta": [120, 120]},
    "transform": {"localEulerAngles": [0, 0, 45], "localScale": [2, 2, 1]},
    "components": [{"type": "FieldProbe", "speed": 7, "target": "Face/Label"},
                   {"type": "Image", "sprite": "Sprites/circle", "color": "#FF000080"}],
    "children": [
      {"name": "Face", "components": [{"type": "Image"}],
       "children": [{"name": "Label", "components": [{"type": "Text", "text": "2048", "fontSize": 40}]}]},
      {"name": "Hidden", "active": false}
    ]})");
  GameObject* go = Resources::Instantiate("Prefabs/Thing");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->name(), "Thing");
  EXPECT_EQ(go->tag(), "m_Sphere");
  auto* probe = go->GetComponent<FieldProbe>();
  EXPECT_EQ(probe->speedAtAwake, 7);
  // True only if the whole tree was built and references were resolved before the first Awake.
  EXPECT_TRUE(probe->targetAtAwake);
  EXPECT_TRUE(probe->activeAtAwake);
  EXPECT_EQ(probe->target.get(), GameObject::FindPath("Thing/Face/Label"));
  EXPECT_EQ(go->rectTransform()->anchoredPosition(), Vector2(10, 20));
  EXPECT_EQ(go->transform()->localScale(), Vector3(2, 2, 1));
  EXPECT_FLOAT_EQ(go->transform()->localEulerAngles().z, 45);

  auto* img = go->GetComponent<Image>();
  ASSERT_TRUE(img->sprite());
  EXPECT_EQ(img->spriteName(), "circle");
  // The last two hex digits are the alpha: 80 is 128.
  EXPECT_EQ(img->color(), Color::FromBytes(255, 0, 0, 128));
  EXPECT_EQ(GameObject::FindPath("Thing/Label")->GetComponent<Text>()->text(), "2048");
  EXPECT_FALSE(GameObject::FindPath("Thing/Hidden")->activeSelf());
  // Face has no "rect" key of its own; it takes this from Thing.
  EXPECT_TRUE(GameObject::FindPath("Thing/Face")->rectTransform()) << "children of a rect object are rect";

  // A second instance is a separate tree from the same kept template.
  GameObject* again = Resources::Instantiate("Prefabs/Thing");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, go);
  // Compares pointers, not contents: both loads must return the one kept template.
  EXPECT_EQ(Resources::Load<ObjectTemplate>("Prefabs/Thing"), Resources::Load<ObjectTemplate>("Prefabs/Thing"));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ResourcesTest, InactiveTemplateWaitsAndParentIsSetBeforeAwake) {
  Write("Panel/P.json", R"({"name": "P", "rect": true, "active": false,
                            "components": [{"type": "FieldProbe", "speed": 3}]})");
  auto* parent = GameObject::Create("Layer", true);
  // The parent is passed in rather than set afterwards, so it is already known when components
  // wake.
  GameObject* go = Resources::Instantiate("Panel/P", parent->transform());
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->transform()->parent(), parent->transform());
  EXPECT_EQ(go->GetComponent<FieldProbe>()->speedAtAwake, -1) << "not awake while inactive";
  // Activation runs the delayed Awake, which must find the speed of 3 that was applied while the
  // object was inactive.
  go->SetActive(true);
  EXPECT_EQ(go->GetComponent<FieldProbe>()->speedAtAwake, 3);
}

TEST_F(ResourcesTest, MissingAndMalformedTemplatesGiveNothingAndSayWhy) {
  Write("Bad/Syntax.json", R"({"name": "x", "components": [ )");
  Write("Bad/Shape.json", R"({"name": "x", "children": {"name": "not a list"}})");
  Write("Bad/Top.json", R"([1, 2])");
  struct Case {
    const char* path;
    const char* needle;
  };
  // Each case pairs a path with text that some warning must contain: a missing file, broken JSON,
  // two wrong shapes, and a path that climbs out of the root.
  for (Case c : {Case{"Nope/Missing", "Nope/Missing"}, Case{"Bad/Syntax", "parse error"},
                 Case{"Bad/Shape", "'children' of '' is not a list"}, Case{"Bad/Top", "not an object"},
                 Case{"../outside", "outside"}}) {
    warnings.clear();
    // Counted anew for each case, so an object left behind by one failure is not blamed on the
    // next.
    size_t roots = Engine::Get().roots().size();
    EXPECT_EQ(Resources::Instantiate(c.path), nullptr) << c.path;
    EXPECT_EQ(Engine::Get().roots().size(), roots) << "no half-built tree left: " << c.path;
    // Has to stop the test when it fails, because the message below reads warnings[0].
    ASSERT_FALSE(warnings.empty()) << c.path;
    bool mentions = false;
    for (auto& w : warnings) mentions = mentions || w.find(c.needle) != std::string::npos;
    EXPECT_TRUE(mentions) << c.path << ": " << warnings[0];
  }
  // A missing asset on its own is silent: the caller says what it missed.
  warnings.clear();
  EXPECT_EQ(Resources::Load<Sprite>("Nope/sprite"), nullptr);
  EXPECT_EQ(Resources::Load<TextAsset>("Nope/text"), nullptr);
  EXPECT_TRUE(warnings.empty());
  // An unknown component type is reported and the rest of the tree is made.
  Write("Odd.json", R"({"name": "Odd", "components": [{"type": "NoSuchThing"}, {"type": "FieldProbe"}]})");
  GameObject* odd = Resources::Instantiate("Odd");
  ASSERT_NE(odd, nullptr);
  // The probe is listed after the unknown type, so finding it shows that the loop over components
  // went on.
  EXPECT_NE(odd->GetComponent<FieldProbe>(), nullptr);
}

TEST_F(ResourcesTest, TextSpritesGeneratorsAndCustomLoaders) {
  Write("File/number1.json", R"({"a": 1})");
  Write("Language.txt", "hello\n你好");
  EXPECT_EQ(Resources::Load<TextAsset>("File/number1")->text, R"({"a": 1})");
  EXPECT_EQ(Resources::Load<TextAsset>("Language")->text, "hello\n你好");

  auto white = Resources::Load<Sprite>("Sprites/white");
  ASSERT_TRUE(white && white->texture);
  // Index 3 is the alpha byte of the pixel.
  EXPECT_EQ(white->texture->at(3, 3)[3], 255);
  auto rounded = Resources::Load<Sprite>("Sprites/rounded/16");
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->texture->width, 40);
  EXPECT_GT(rounded->border.left, 16);
  EXPECT_EQ(rounded->texture->at(0, 0)[3], 0) << "corner is cut";
  EXPECT_EQ(rounded->texture->at(20, 20)[3], 255);
  EXPECT_EQ(Resources::Load<Sprite>("Sprites/white"), white) << "kept per path";

  // This generator ignores its argument and returns an empty border. Loading it as a Texture2D
  // shows that generators serve textures as well as sprites.
  Resources::RegisterGenerator("Test/dot", [](std::string_view) {
    auto t = std::make_shared<Texture2D>(2, 2);
    return Resources::Generated{t, {}};
  });
  EXPECT_EQ(Resources::Load<Texture2D>("Test/dot")->width, 2);

  struct Clip : Asset {
    std::string from;
  };
  // Returning nullptr is how a loader says it has no such asset, and Load then returns null too,
  // as "Sounds/03" shows below.
  Resources::RegisterLoader<Clip>([](const std::string& path, const fs::path&) -> std::shared_ptr<Asset> {
    if (path != "Sounds/02") return nullptr;
    auto c = std::make_shared<Clip>();
    c->from = path;
    return c;
  });
  auto clip = Resources::Load<Clip>("Sounds/02");
  ASSERT_TRUE(clip);
  // The loader never sets the name, so Load fills it in from the last part of the path.
  EXPECT_EQ(clip->name, "02");
  EXPECT_EQ(Resources::Load<Clip>("Sounds/03"), nullptr);
}

TEST_F(ResourcesTest, GeneratedSpritesAreDrawnOnceAndKeptOnDiskUntilTheirGeneratorIsReplaced) {
  fs::path cache = root / "cache";
  Resources::SetSpriteCacheDir(cache);
  // Static, so the generator can count its calls without holding a reference to a local of this
  // test. It is reset on the next line because a repeated run in the same process would start from
  // the old count.
  static int drawn = 0;
  drawn = 0;
  auto draw = [](uint8_t red) {
    return [red](std::string_view args) {
      ++drawn;
      auto t = std::make_shared<Texture2D>(3, 2);
      t->at(1, 1)[0] = red;
      // The argument is the path after the registered name: "Test/kept/ab" passes "ab", so this
      // byte becomes 2, the value check looks for.
      t->at(2, 1)[3] = static_cast<uint8_t>(args.size());
      // Set to false, along with the uneven border below, so that a copy from disk which lost
      // these settings would fail the check.
      t->linearFilter = false;
      return Resources::Generated{t, {1, 2, 0, 1}};
    };
  };
  Resources::RegisterGenerator("Test/kept", draw(77));
  // An ASSERT in here leaves only the lambda, so the test itself carries on after a failed check.
  auto check = [](const std::shared_ptr<Sprite>& s, uint8_t red) {
    ASSERT_TRUE(s && s->texture);
    EXPECT_EQ(s->texture->width, 3);
    EXPECT_EQ(s->texture->at(1, 1)[0], red);
    EXPECT_EQ(s->texture->at(2, 1)[3], 2);
    EXPECT_FALSE(s->texture->linearFilter);
    EXPECT_EQ(s->border.left, 1);
    EXPECT_EQ(s->border.bottom, 2);
    EXPECT_EQ(s->border.top, 1);
  };
  check(Resources::Load<Sprite>("Test/kept/ab"), 77);
  EXPECT_EQ(drawn, 1) << "the sprite takes its border from the texture just drawn";
  // Exactly one file, so the path taken next is the kept copy of this sprite.
  ASSERT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
  fs::path file = fs::directory_iterator(cache)->path();

  // Drops what is held in memory; without it the next Load would be answered from there and the
  // disk would not be tried.
  Resources::ClearCache();  // as a new run would
  check(Resources::Load<Sprite>("Test/kept/ab"), 77);
  EXPECT_EQ(drawn, 1) << "read back from the disk";

  auto size = fs::file_size(file);
  // Cutting off the last five bytes leaves the start of the file intact, so the damage has to be
  // noticed from missing data.
  fs::resize_file(file, size - 5);
  Resources::ClearCache();
  check(Resources::Load<Sprite>("Test/kept/ab"), 77);
  EXPECT_EQ(drawn, 2) << "a damaged copy is drawn again";
  EXPECT_EQ(fs::file_size(file), size) << "and replaced";

  // The path and argument stay the same and only the red value differs, so a stale copy from disk
  // would show up as 77.
  Resources::RegisterGenerator("Test/kept", draw(99));
  Resources::ClearCache();
  check(Resources::Load<Sprite>("Test/kept/ab"), 99);
  EXPECT_EQ(drawn, 3) << "a replaced generator is never answered from the disk";
}

TEST_F(ResourcesTest, SpriteSettingsWithABadBorderKeepTheSpriteAndTheRestOfTheSettings) {
  // No image is written here: the settings file applies to the built-in white sprite. The bad
  // entry is the first of the border's four, and pixelsPerUnit must still be read.
  Write("Sprites/white.sprite.json", R"({"border":["wide",1,2,3],"pixelsPerUnit":50})");
  auto s = Resources::Load<Sprite>("Sprites/white");
  ASSERT_TRUE(s) << "a bad border is no reason to lose the sprite";
  EXPECT_EQ(s->pixelsPerUnit, 50);
  EXPECT_TRUE(s->border.empty());
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().find("border"), std::string::npos) << warnings.back();
}
