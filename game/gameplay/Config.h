#pragma once
#include <array>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Event.h"
#include "game/frame/Singleton.h"
#include "game/gameplay/ClassSphere.h"

class SphereInfo;

// The board singleton: the containers of the main scene, the run-time flags that tell which dialog
// is open, the merge switches, and the events between the board, the main scene and the dialogs.
// Operations of the board (ball factory, freeze, save) are added beside the parts they need.
class Config : public SingletonGetMono<Config> {
  QF_COMPONENT_TYPE(Config)
 public:
  // Scene settings.
  int m_Result = 0;
  bool isMerga = true;
  bool isRangeResult = true;

  qf::Ref<qf::Transform> SphereParent;
  qf::Ref<qf::Transform> SphereResultParent;
  qf::Ref<qf::Transform> SphereCreateParent;

  qf::Event<> QQMergaFront;
  qf::Event<> QQMergaDone;
  qf::Event<> LevelUp;
  qf::Event<> JudgeLevelUp;
  qf::Event<> SetInfo;
  qf::Event<double> RefreshMoney;
  qf::Event<> RetryEvent;
  qf::Event<bool> isWipes;
  qf::Event<> CreatRed;
  qf::Event<> showRedBag;
  qf::Event<> updateMoney;
  qf::Event<qf::GameObject*> CreatBattels;
  // A merge made a ball of this number (the stage target among them), in the frame it happened.
  qf::Event<float> MergedInto;

  bool isDown = false;
  bool isFirstWithdraw = false;
  bool Redopen = false;
  bool hasUniversal = false;
  std::array<int, 4> m_StartRange{40, 30, 20, 10};
  int GetMoneyAward = 0;
  bool isCanSave = false;
  bool isOpenLottery = false;
  bool isOpenCheckpoint = false;
  bool isLevelShow = false;
  bool isVIbrate = true;
  int id = 0;
  std::vector<std::string> mList;

  // The rating dialog's offer rule and the "rated" flag (ConfigRating.cpp); the feedback e-mail
  // (game/dialogs, which alone calls it).
  static bool ShowFeedFack();
  static void OpenGmail();
  static bool isFeedFack();
  static void setIsFeedFack(bool rated);

  // Starts of the app under the settings key "First".
  bool m_First() const;
  void SetFirst();
  // Whether the saved player record "Config.txt" exists.
  bool isExistsFile() const;

  static int getPowBy(int n);
  // Weighted draw: r uniform in 1..total; the first index whose running sum exceeds r, else 0.
  static int getResult(const std::vector<int>& rate, int total);
  int getResult(const std::array<int, 4>& rate, int total) const {
    return getResult(std::vector<int>(rate.begin(), rate.end()), total);
  }
  // The index getResult gives for the draw r.
  static int ResultForDraw(const std::vector<int>& rate, int r);

  // The four next-ball candidates of a stage: 2^b .. 2^(b+3) with b = max(levelScore - 2, 1).
  static std::array<int, 4> StartIndexFor(int levelScore);
  // Where a waiting ball hangs in the slot: larger balls hang lower so they clear the slot's top.
  static float WaitingY(float num);

  // The board's inside in anchored positions of SphereParent (centred at canvas (540, 930)): walls'
  // inner faces at x -450 and 450, the floor's top at y -590, the death lid's underside at y 570.
  static constexpr double kBoardHalfWidth = 450, kBoardFloorY = -590, kBoardLidY = 570;
  // Whether a ball centred there is inside the walls, above the floor and below the lid.
  static bool OnBoard(double x, double y);

  // The stage target: 2^(levelScore + 8).
  int getLevelScore() const;
  // The four next-ball candidates of the current stage.
  std::array<int, 4> m_GetStartIndex() const;

  // Puts the next ball into the waiting slot (a ball already waiting stays as it is).
  void CreateDefute();
  // The number of the ball after the waiting one (drawn now if it has not been yet).
  int NextNumber();
  // One new ball in the container; its number is set for ordinary balls only.
  ClassSphere* CreateSphere(qf::Transform* parent, double value, qf::Vector2 pos, ClassSphere::Type type);
  // Turns the waiting ball (or a new one) into a special ball; it keeps its number.
  void CreateTypeSphere(ClassSphere::Type type);
  // Shows the stage target in the target display.
  void CreateLevel();
  // Freezes the board's balls in place while a dialog is open, and lets them go again.
  void SetFreeZeAll(bool isTrue);
  // Writes the resting board into the saved record, in one write. Balls being destroyed, the ball
  // flying to the target display (its stage is counted instead) and balls off the board are left out.
  void Save();
  // Puts the balls of the saved record back on the board (what the main scene runs on showing).
  void RestoreBoard();
  // The same for a given list: balls whose number is not a power of two of at least 2, or whose
  // place is not inside the board (OnBoard), are skipped with an error line.
  void RestoreBalls(const std::vector<SphereInfo>& list);
  void Describe(nlohmann::json& out) const override;

 private:
  ClassSphere* WaitingBall() const;
  int DrawNumber() const;
  int nextNum_ = 0;  // 0 until the first draw
};
