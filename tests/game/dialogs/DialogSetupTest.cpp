#include <gtest/gtest.h>

#include "game/dialogs/DialogFixture.h"
#include "game/frame/PanelName.h"
#include "game/frame/ResourceMgr.h"

namespace {

using Style = PanelMgr::PanelShowStyle;
using Mask = PanelMgr::PanelMaskSytle;

// Every dialog of the game, shown through the manager: its kind, animation, mask, duration and
// skin come from its set-up, and the skin covers the canvas unless the dialog keeps its own size.
TEST_F(DialogTest, EachDialogIsSetUpAsItsKindAsks) {
  struct Case {
    PanelName kind;
    Style show;
    Mask mask;
    bool fitsCanvas;
    std::vector<std::any> args;
  } cases[] = {
      {PanelName::Panel_Withdraw, Style::Nomal, Mask::TranslucenceNone, true, {}},
      {PanelName::Panel_Withdraw_Remind, Style::Nomal, Mask::None, true, {}},
      {PanelName::Panel_red_bag, Style::Nomal, Mask::None, true, {1}},
      {PanelName::Panel_LevelUp, Style::Nomal, Mask::TranslucenceNone, true, {}},
      {PanelName::Panel_PassCheckpoint, Style::Nomal, Mask::TranslucenceNone, true, {true}},
      {PanelName::Panel_Restart, Style::Nomal, Mask::TranslucenceNone, true, {}},
      {PanelName::Panel_FeedFack, Style::Nomal, Mask::TranslucenceNone, false, {}},
      {PanelName::Panel_GameSite, Style::RightToSlide, Mask::None, true, {}},
  };
  // A tall phone's screen, so a stretched skin and one at its template's size tell apart.
  qf::GameObject::Find("Canvas")->rectTransform()->SetSize({1080, 2340});
  const qf::Vector2 screen = qf::GameObject::Find("Canvas")->rectTransform()->rect().size();
  for (const auto& c : cases) {
    const std::string name = PanelNameText(c.kind);
    SCOPED_TRACE(name);
    PanelBase* panel = Show<PanelBase>(c.kind, c.args);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->gameObject()->name(), name);
    EXPECT_EQ(panel->type(), c.kind);
    EXPECT_EQ(panel->PanelShowStyle(), c.show);
    EXPECT_EQ(panel->PanelMaskStyle(), c.mask);
    EXPECT_FLOAT_EQ(panel->OpenDuration(), 0.5f);
    EXPECT_FALSE(panel->cache());
    EXPECT_EQ(panel->mainSkinPath, "Panel/" + name);
    ASSERT_NE(panel->skin(), nullptr);
    const qf::Vector2 size = panel->skin()->rectTransform()->rect().size();
    if (c.fitsCanvas) {
      EXPECT_FLOAT_EQ(size.x, screen.x);
      EXPECT_FLOAT_EQ(size.y, screen.y);
    } else {
      qf::GameObject* plain = ResourceMgr::GetInstance()->CreateGameObject("Panel/" + name, false);
      ASSERT_NE(plain, nullptr);
      const qf::Vector2 own = plain->rectTransform()->rect().size();
      qf::GameObject::Destroy(plain);
      EXPECT_FALSE(own.x == screen.x && own.y == screen.y);
      EXPECT_FLOAT_EQ(size.x, own.x);
      EXPECT_FLOAT_EQ(size.y, own.y);
    }
    mgr()->DestroyPanel(c.kind);
    qf::Engine::Get().RunFrames(2);
    ASSERT_FALSE(mgr()->IsRegistered(c.kind));
  }
}

}  // namespace
