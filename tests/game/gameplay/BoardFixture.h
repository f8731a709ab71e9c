/*
 * Builds a small playable board for the gameplay tests and offers helpers to put balls on it and
 * read back where they are. SetUp opens the stores first, then creates the canvas, the services
 * and the board, and finally hands the three parent transforms to Config, which creates balls
 * under them. Tests add balls with Ball, run the engine, and inspect the result with BoardBalls,
 * Waiting, Shown and CountLog.
 */
#pragma once
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/physics/Physics2D.h"
#include "engine/store/Prefs.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "game/data/DataManager.h"
#include "game/data/IOperate.h"
#include "game/frame/PanelBase.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"
#include "support/EngineFixture.h"
#include "support/ScopedComponent.h"
#include "support/TempDir.h"

// Stands in for the level result dialog: records the arguments of every request that opened it.
class ResultProbe : public PanelBase {
 public:
  // Static, so tests can read it without holding the dialog; SetUp clears it because it outlives
  // each test.
  static inline std::vector<std::vector<std::any>> opened;
  void OnInitFront() override {
    PanelBase::OnInitFront();
    _type = PanelName::Panel_PassCheckpoint;
    _showStyle = PanelMgr::PanelShowStyle::Nomal;
  }
  void OnInit(const std::vector<std::any>& args) override {
    PanelBase::OnInit(args);
    opened.push_back(args);
  }
};

// The main scene's board in miniature, on the real canvas, physics and components: the board
// "SphereParent" (900 x 1180) walled by "Border" boxes with the "Death" line along its top, the
// waiting slot above it and the target display; Config and ObjectPool on a services object; the
// saved record and the settings store in a fresh directory.
class BoardTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string err;
    // A failed assertion here ends SetUp, and the test body is then skipped, so no test runs
    // without its store.
    ASSERT_TRUE(qf::Prefs::Open(dir / "prefs.sqlite3", &err)) << err;
    // The singleton outlives a test, so it is pointed at the new directory each time.
    IOperate::Instance()->path = dir.path().string();
    ResultProbe::opened.clear();

    canvas = qf::GameObject::Create("Canvas", true);
    canvas->rectTransform()->setSizeDelta({1080, 1920});
    canvas->rectTransform()->setLocalPosition({540, 960, 0});
    canvas->AddComponent<qf::Canvas>();

    auto* services = qf::GameObject::Create("GameServices");
    config = services->AddComponent<Config>();
    config->isMerga = true;
    config->isRangeResult = true;
    pool = services->AddComponent<ObjectPool>();

    board = Child(canvas, "SphereParent", {0, -30}, {900, 1180});
    // Centre -690 plus half of 200 puts the top at -590, the lower edge of the 1180 high board.
    Wall("Floor", "Border", {0, -690}, {1300, 200});
    // Centre -550 plus half of 200 puts the inner face at -450, the left edge of the 900 wide
    // board; the right wall mirrors it.
    Wall("WallLeft", "Border", {-550, 0}, {200, 1620});
    Wall("WallRight", "Border", {550, 0}, {200, 1620});
    // Covers 570 to 590 in board units, so its lower side is 20 below the board's top edge.
    Wall("Death", "Death", {0, 580}, {900, 20});
    // A child of the canvas, not the board. The board's top edge lies at -30 + 590 = 560 in canvas
    // units, which is this slot's centre.
    slot = Child(canvas, "Btn_DragArea", {0, 560}, {1080, 360});
    display = Child(canvas, "SphereResultParent", {0, 830}, {170, 10});
    config->SphereParent = board->transform();
    config->SphereCreateParent = slot->transform();
    config->SphereResultParent = display->transform();
    logStart = qf::Log::LastSeq();
  }
  void TearDown() override {
    // The engine is torn down first, so code that runs while objects go away still finds the
    // settings store open.
    EngineTest::TearDown();
    qf::Prefs::Close();
  }

  static qf::GameObject* Child(qf::GameObject* parent, const char* name, qf::Vector2 pos, qf::Vector2 size) {
    auto* go = qf::GameObject::Create(name, true);
    go->transform()->SetParent(parent->transform(), false);
    go->rectTransform()->setAnchoredPosition(pos);
    go->rectTransform()->setSizeDelta(size);
    return go;
  }
  qf::GameObject* Wall(const char* name, const char* tag, qf::Vector2 pos, qf::Vector2 size) {
    auto* go = Child(board, name, pos, size);
    go->setTag(tag);
    go->AddComponent<qf::BoxCollider2D>()->setSize(size);
    return go;
  }

  // An ordinary ball on the board with the given id, free to fall and roll.
  ClassSphere* Ball(float num, qf::Vector2 pos, int id = 0, ClassSphere::Type type = ClassSphere::Type::nomal) {
    // CreateSphere takes the number after the counter: asking for id 3 sets it to 2. An id of 0
    // leaves the counter running.
    if (id) config->id = id - 1;
    ClassSphere* b = config->CreateSphere(board->transform(), num, pos, type);
    EXPECT_NE(b, nullptr);
    // Replaces whatever constraints the ball was created with, leaving its position free.
    if (b && b->m_Rigidbody) b->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeRotation);
    return b;
  }
  std::vector<ClassSphere*> BoardBalls() const {
    std::vector<ClassSphere*> out;
    for (int i = 0; i < board->transform()->childCount(); ++i) {
      auto* go = board->transform()->GetChild(i)->gameObject();
      // A destroyed ball stays a child until the frame ends, so it has to be filtered out here.
      if (auto* b = go->GetComponent<ClassSphere>(); b && !go->IsPendingDestroy()) out.push_back(b);
    }
    return out;
  }
  ClassSphere* Waiting() const {
    for (int i = 0; i < slot->transform()->childCount(); ++i)
      if (auto* b = slot->transform()->GetChild(i)->gameObject()->GetComponent<ClassSphere>()) return b;
    return nullptr;
  }
  ClassSphere* Shown() const {
    // Looks at the first child only; null when the display is empty or that child is no ball.
    return display->transform()->childCount() ? display->transform()->GetChild(0)->gameObject()->GetComponent<ClassSphere>()
                                              : nullptr;
  }
  static std::string Hex(qf::Color c) {
    char buf[16];
    // Rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128, written as 80.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.r * 255)),
                  static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
    return buf;
  }
  int CountLog(qf::LogType type, const std::string& part) const {
    int n = 0;
    // The comparison adds 1 for each line of this type that contains the text, and 0 otherwise.
    for (auto& l : qf::Log::Since(logStart)) n += l.type == type && l.text.find(part) != std::string::npos;
    return n;
  }

  // Declared first, so it is destroyed after the other members, and after TearDown has closed the
  // store inside it.
  qf::test::TempDir dir;
  ScopedComponent<ResultProbe> resultDialog{"Panel_PassCheckpoint"};
  qf::GameObject* canvas = nullptr;
  qf::GameObject* board = nullptr;
  qf::GameObject* slot = nullptr;
  qf::GameObject* display = nullptr;
  Config* config = nullptr;
  ObjectPool* pool = nullptr;
  uint64_t logStart = 0;
};
