#pragma once
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Hook.h"
#include "engine/core/Routine.h"
#include "engine/ui/EventSystem.h"
#include "game/frame/SceneBase.h"

class Config;

namespace qf {
class Text;
class Slider;
}  // namespace qf
class ClassSphere;

// The game screen: the board with its balls, the waiting slot above it, the target display, the
// score and level bar, the money label and the buttons. Drags anywhere on the skin reach this
// component (no control in the skin takes drags), so the player aims from wherever the finger is.
class Scene_Main : public SceneBase, public qf::IBeginDragHandler, public qf::IDragHandler, public qf::IEndDragHandler {
  QF_COMPONENT_TYPE(Scene_Main)
 public:
  Scene_Main();
  // Whether the next red packet would pay anything at the balance now; the reward tables install it.
  static inline qf::Hook<bool()> nextRewardPositive;

  // --- board, input and spawning ---
  int orgIndex = 0;
  qf::Ref<qf::GameObject> tip;
  qf::Ref<qf::RectTransform> m_Btn_DragArea;
  qf::Ref<qf::RectTransform> m_Center;
  qf::Ref<qf::RectTransform> m_DownBorder;
  qf::Ref<qf::Transform> m_SphereParent;
  qf::Ref<qf::Transform> m_SphereResultParent;
  qf::Ref<qf::RectTransform> Finger;
  qf::Ref<qf::RectTransform> m_WithDraw;
  qf::Ref<qf::GameObject> m_NONetwork;
  bool isNetwork = false;  // true: the last network check failed
  float initPosX = 0;

  // --- merge outcomes, level progress and money ---
  qf::Ref<qf::Text> m_LevelLeft, m_LevelRight;
  qf::Ref<qf::Slider> m_LevelSlider;
  qf::Ref<qf::Text> m_MaxScore, m_Score;
  qf::Ref<qf::Text> m_Total_Money;
  qf::Ref<qf::Transform> m_FlyEND;
  qf::Ref<qf::Transform> broadcast;
  qf::Ref<qf::Text> broadcast_Text;
  std::string tips;
  std::string ID;
  float With = 0;
  int composite_ball_number = 0;
  qf::Ref<qf::GameObject> m_CoinEffect;
  qf::Ref<qf::Transform> m_AllRed;
  qf::Ref<qf::Transform> AllBatter;
  bool isOpen = false;
  float time = 0;
  int Battel = 0;

  // Scene base hooks.
  void OnInitSkinFront() override;
  void OnInitFront() override;
  void OnInit(const std::vector<std::any>& sceneArgs) override;
  void OnShowed() override;
  void OnHiding() override;
  void OnClick(qf::Transform* target) override;
  void OnDown(qf::Transform* target) override;
  void OnUp(qf::Transform* target) override;

  // Drags: aim while moving, drop on release.
  void OnBeginDrag(qf::PointerEventData& e) override;
  void OnDrag(qf::PointerEventData& e) override;
  void OnEndDrag(qf::PointerEventData& e) override;
  void Update() override;
  void OnDestroy() override;

  void InitData();
  void FindObj();
  void AddEvent();
  void GetSaveValue();
  // isShow: show the aiming line; otherwise drop the waiting ball.
  void SetSphere(bool isShow);
  qf::Routine create();
  // Network guard: every 20 s asks NetworkHelper and shows "NONetwork" while it says no.
  qf::Routine OpenNetwork();
  void SetFunctionNum(const std::string& name, int num);
  void OpenFinger(bool isShow);
  void CloseFinger();
  void RetryEvent();

  // Handlers of the board's events.
  void QQMergaFront();
  void QQMergaDone();
  void showRedBag();
  void JudgeLevelUp();
  void LevelUp();
  void SetInfo();
  void RefreshMoney(double value);
  void updateMoney();
  void CreatRed();
  void Isopen(bool obj);
  void CreacBatter(qf::GameObject* obj);

  qf::Routine DestroyRed(qf::Ref<qf::GameObject> envelope);
  void Tips();
  void GenerateText();
  void WithDraw();
  void showTip();
  void hideTip();
  void Batter();

  // The ball hanging in the waiting slot, if any.
  ClassSphere* WaitingBall() const;

  // Horizontal aim: the waiting ball's local x for pointer x `p` of a drag begun at `p0`, on a
  // canvas `canvasWidth` wide with a waiting ball `ballWidth` wide. The drag's start maps to the
  // centre line and each side is stretched to reach its limit, so the ball cannot leave the board.
  static float AimX(float canvasWidth, float ballWidth, float p, float p0);

  // Merges into this number and above shake the screen, while vibration is on.
  static constexpr float kShakeFrom = 256;
  static constexpr float kShakeSeconds = 0.35f;
  // The screen's offset (canvas units) `t` seconds into the shake of a merge into `num`: a small
  // jolt that dies out by kShakeSeconds, a little stronger for larger numbers.
  static qf::Vector2 ShakeOffset(float num, float t);

  // The merge sound's playing speed for the n-th merge of a chain (1 for a lone merge).
  static float MergePitch(int chain);

  // The broadcast text for a made-up user number.
  static std::string BroadcastMessage(const std::string& id);

  void Describe(nlohmann::json& out) const override;

 private:
  void UseSpecialBall(const std::string& button);
  // The preview of the ball after the waiting one ("NextBall"), refreshed when it changes.
  void ShowNext();
  // The chain of merges ("Combo xN") counted and shown from a merge.
  void ShowCombo();
  // The first-run card: after the finger guide, at the first drop, until the first merge or "Skip";
  // shown until done once.
  void OpenGuide();
  void CloseGuide();
  void StartShake(float num);
  void StepShake();
  float shakeNum_ = 0;   // 0: no shake
  float shakeTime_ = 0;  // seconds into it
  qf::Vector2 shake_;
  qf::Ref<qf::GameObject> guide_;
  static constexpr float kComboSeconds = 1.5f;
  int shownNext_ = 0;
  qf::Ref<qf::Transform> nextPreview_;
  bool nextLooked_ = false;
  qf::RectTransform* CanvasRect() const;

  qf::Event<>::Id showRedBagHandler_ = 0;
  std::optional<qf::LifeToken> boardHandlers_;
};
