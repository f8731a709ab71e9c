/*
 * Runs the main board screen: it aims and drops the waiting ball, answers merges with score,
 * combo, sound, shake and red packets, and keeps the labels and decorations current. InitData
 * wires the scene to Config, and OnShowed then fills the slot and restores the saved board. A drop
 * moves the ball from m_Btn_DragArea to m_SphereParent, and a new ball follows a second later.
 * Merges come back as Config events: QQMergaFront updates the numbers, QQMergaDone decides on
 * dialogs. Hiding the scene ends most of these bindings, so handlers must not be expected to run
 * afterwards.
 */
#include "game/gameplay/Scene_Main.h"
#include "engine/core/FloatChars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/ColorUtility.h"
#include "engine/store/Prefs.h"
#include "engine/core/Random.h"
#include "engine/physics/Physics2D.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resources.h"
#include "engine/tween/Tween.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/frame/ButtonEx.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/LogicMgr.h"
#include "game/frame/PanelMgr.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"
#include "game/net/HttpClient.h"
#include "game/net/HttpDataManager.h"
#include "game/net/NetworkHelper.h"
#include "game/ui/StringAddUnit.h"
#include "game/ui/AudioMgr.h"
#include "game/ui/LogicTips.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(Scene_Main)

using qf::GameObject;
using qf::Transform;
using qf::Vector3;

namespace {

template <class T>
T* Seek(Transform* root, std::string_view name) {
  return ComponentEx::SeachTrs<T>(root, name);
}

void SetActive(qf::GameObject* go, bool on) {
  if (go) go->SetActive(on);
}

std::string MoneyText(float money) { return DataManager::ToF2(money); }
// The balance label's count up after a reward flies in.
constexpr const char* kMoneyCountId = "Scene_Main.MoneyCount";

// A label's number, or 0 for a text that does not read as one.
float ParseNumber(const std::string& text) {
  // The standard number parser accepts a minus but no plus, so leading spaces and one plus are
  // stepped over first: " +2.50" reads as 2.5.
  float v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  auto r = qf::FromChars(b, e, v);
  // Parsing stops at the first character that is not part of the number, so "12.5x" still gives
  // 12.5. Infinity and NaN are turned into 0, since the result becomes the start of an animated
  // count.
  return r.ec == std::errc() && std::isfinite(v) ? v : 0.f;
}

// The server's merges-per-red-packet count, 5 when absent or not a whole number.
int MergesPerRedPacket() {
  const std::string text = HttpDataManager::GetConfigInfo().composite_ball_number;
  int n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be consumed: "8" gives 8, while "8x" and "7.5" fall back to 5. Zero and
  // negative numbers pass through, and then every counted merge reaches the threshold.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return 5;
  return n;
}

// With nothing bound to the hook the answer is false, so no counted or floating packet is offered.
bool NextRewardPositive() { return Scene_Main::nextRewardPositive.Or(false); }

// Asking also starts the loads when nothing is ready.
bool RewardVideoReady() {
  AdManager* ads = AdManager::Instance();
  return ads && ads->hasRewardAd();
}

}  // namespace

// Invoke finds these methods by text, so the names here must stay equal to the ones passed to
// Invoke in Tips, WithDraw and showTip.
Scene_Main::Scene_Main() {
  RegisterMethod("Tips", [this] { Tips(); });
  RegisterMethod("WithDraw", [this] { WithDraw(); });
  RegisterMethod("hideTip", [this] { hideTip(); });
}

// ---- Scene hooks ------------------------------------------------------------------------------

void Scene_Main::OnInitSkinFront() {
  SceneBase::OnInitSkinFront();
  SetMainSkinPath("Scene/Scene_Main");
}

void Scene_Main::OnInitFront() {
  SceneBase::OnInitFront();
  _type = SceneType::Scene_Main;
}

void Scene_Main::OnInit(const std::vector<std::any>& sceneArgs) {
  _sceneArgs = sceneArgs;
  Init();
  InitData();
}

// The order matters: FindObj fills the references that the later steps write to, and Config
// receives the board's parents here, before OnShowed asks it to create any ball.
void Scene_Main::InitData() {
  StatisticUtil::sendEvent("home_page_show");
  FindObj();
  AddEvent();
  if (Config* config = Config::Instance()) {
    config->SphereCreateParent = m_Btn_DragArea.get();
    config->SphereParent = m_SphereParent.get();
    config->SphereResultParent = m_SphereResultParent.get();
  }
  DataManager::resetGiveUpNum();
  // The merge sound at each pitch of a chain, resampled now rather than in the frame of a merge.
  if (auto merge = qf::AudioClip::Load("Audio/02"))
    for (int chain = 2; chain <= 7; ++chain) merge->PitchedChunk(MergePitch(chain));
  LevelUp();
  SetInfo();
  SetFunctionNum("Btn_gravity", DataManager::getGravityNum());
  SetFunctionNum("Btn_universal", DataManager::getUniversalNum());
  if (Config* config = Config::Instance()) config->isCanSave = true;
  Tips();
  WithDraw();
  OpenFinger(true);
  StatisticUtil::sendEvent("home_show");
  if (Config* config = Config::Instance(); config && config->m_First()) StatisticUtil::sendEvent("home_show_first");
  AudioMgr::Instance()->PlayBGAudios(true, 1);
  if (m_DownBorder) {
    // The strip takes what is left below a centred middle part: with a canvas 1920 high and a
    // centre of 1200, it is 960 - 600 = 360 high.
    float canvasHeight = CanvasRect() ? CanvasRect()->rect().height : 1920.f;
    float centerHeight = m_Center ? m_Center->rect().height : 0.f;
    m_DownBorder->SetSize({438, canvasHeight * 0.5f - centerHeight * 0.5f});
  }
  if (HttpClient* http = HttpClient::Instance())
    http->getWithDrawTips([](bool ok, const std::optional<HttpClient::WithDrawTips>& list) {
      if (ok && list && !list->empty()) PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_Withdraw_Remind);
    });
  StartCoroutine(OpenNetwork());
}

// Repeats for as long as the coroutine lives, checking every 20 seconds. Note the sense of
// isNetwork: it is true when the network check fails, and the three drag handlers ignore input
// while it is set.
qf::Routine Scene_Main::OpenNetwork() {
  for (;;) {
    isNetwork = !NetworkHelper::checkNetwork();
    if (isNetwork && LogicMgr::GetInstance())
      LogicMgr::GetInstance()->GetLogic<LogicTips>()->AddTips("网络连接失败，请检查网络设置");
    if (m_NONetwork) m_NONetwork->SetActive(isNetwork);
    co_await qf::WaitForSeconds(20);
  }
}

// The strings are node names in the scene's skin and must match its spelling, "DownBoder"
// included. The balance label serves twice, as the text to update and as the place where flying
// rewards land.
void Scene_Main::FindObj() {
  Transform* root = skinTrs();
  m_WithDraw = Seek<qf::RectTransform>(root, "Btn_with_draw");
  broadcast = Seek<Transform>(root, "broadcast");
  broadcast_Text = Seek<qf::Text>(root, "broadcast_Text");
  Finger = Seek<qf::RectTransform>(root, "Finger");
  m_Btn_DragArea = Seek<qf::RectTransform>(root, "Btn_DragArea");
  m_SphereParent = Seek<qf::RectTransform>(root, "SphereParent");
  m_SphereResultParent = Seek<qf::RectTransform>(root, "SphereResultParent");
  m_LevelLeft = Seek<qf::Text>(root, "Txt_LevelLeft");
  m_LevelRight = Seek<qf::Text>(root, "Txt_LevelRight");
  m_LevelSlider = Seek<qf::Slider>(root, "LevelSlider");
  m_MaxScore = Seek<qf::Text>(root, "Txt_MaxScore");
  m_Score = Seek<qf::Text>(root, "Txt_Score");
  m_FlyEND = Seek<Transform>(root, "WithDraw_Text");
  m_Total_Money = Seek<qf::Text>(root, "WithDraw_Text");
  if (auto* t = Seek<Transform>(root, "CoinEffect")) m_CoinEffect = t->gameObject();
  m_AllRed = Seek<Transform>(root, "AllRedEnvelope");
  m_Center = Seek<qf::RectTransform>(root, "Center");
  m_DownBorder = Seek<qf::RectTransform>(root, "DownBoder");
  if (root)
    if (Transform* cover = root->Find("NONetwork")) m_NONetwork = cover->gameObject();
  AllBatter = Seek<Transform>(root, "AllBatter");
  if (auto* t = Seek<Transform>(root, "Tip")) tip = t->gameObject();

  // The broadcast text slides left to two and a half times its parent's width, so a parent 400
  // wide gives -1000.
  if (broadcast_Text)
    if (Transform* p = broadcast_Text->transform()->parent())
      if (auto* pr = p->gameObject()->rectTransform()) With = pr->rect().width * -2.5f;
  if (m_Total_Money) m_Total_Money->setText(MoneyText(DataManager::getCurrentMoney()));
  if (m_WithDraw) m_WithDraw->gameObject()->SetActive(!DataManager::IsNat());
}

// Connects Config's events to this scene. Calling it again replaces the board token, which ends
// the earlier board bindings instead of doubling them.
void Scene_Main::AddEvent() {
  Config* config = Config::Instance();
  if (!config) return;
  // The board handlers are bound to one token that hiding ends (the scene stops hearing the board
  // before it is freed) and that dies with the scene in any case.
  const qf::LifeToken* board = &boardHandlers_.emplace();
  config->QQMergaFront.Add([this] { QQMergaFront(); }, board);
  config->QQMergaDone.Add([this] { QQMergaDone(); }, board);
  config->LevelUp.Add([this] { LevelUp(); }, board);
  config->JudgeLevelUp.Add([this] { JudgeLevelUp(); }, board);
  config->SetInfo.Add([this] { SetInfo(); }, board);
  config->RefreshMoney.Add([this](double v) { RefreshMoney(v); }, board);
  config->RetryEvent.Add([this] { RetryEvent(); }, board);
  config->isWipes.Add([this](bool on) { Isopen(on); }, board);
  config->updateMoney.Add([this] { updateMoney(); }, board);
  config->MergedInto.Add([this](float num) { StartShake(num); }, board);
  // The two assigned handlers stay after hiding, bound to the scene itself.
  config->CreatRed.Assign([this] { CreatRed(); }, this);
  config->CreatBattels.Assign([this](GameObject* go) { CreacBatter(go); }, this);
}

// The slot ball and the level are created in both cases. A saved board is laid over them
// afterwards, and a start without a record adds one level instead.
void Scene_Main::OnShowed() {
  Config* config = Config::Instance();
  if (!config) return;
  // Taken first: drawing the first ball reads the record, and a read makes a missing one.
  const bool hadRecord = config->isExistsFile();
  config->CreateDefute();
  config->CreateLevel();
  if (hadRecord)
    GetSaveValue();
  else
    DataManager::addLevel(1);
}

void Scene_Main::GetSaveValue() {
  if (Config* config = Config::Instance()) config->RestoreBoard();
}

void Scene_Main::OnHiding() {
  SceneBase::OnHiding();
  boardHandlers_.reset();
}

void Scene_Main::OnDestroy() {
  // The offset belongs to the renderer, not to this scene, so a shake cut short here would
  // otherwise leave the picture displaced.
  if (shakeNum_ > 0) qf::Renderer::SetShake({});
  // The finger tweens restart each other from their completion handlers, so both ids are stopped.
  qf::tween::Kill("Finger");
  qf::tween::Kill("Finger2");
}

qf::RectTransform* Scene_Main::CanvasRect() const { return M_Canvas(); }

// ---- Aiming and dropping -----------------------------------------------------------------------

ClassSphere* Scene_Main::WaitingBall() const { return ClassSphere::FirstIn(m_Btn_DragArea.get()); }

// True shows the aiming line, false drops the ball. A drop takes the ball out of the slot, so when
// a drag end and a click both report the same release, the second finds no waiting ball and does
// nothing. While config->isDown is set, neither aiming nor dropping works.
void Scene_Main::SetSphere(bool isShow) {
  ClassSphere* ball = WaitingBall();
  Config* config = Config::Instance();
  if (!ball || (config && config->isDown)) return;
  if (Transform* line = ball->transform()->Find("Line")) line->gameObject()->SetActive(isShow);
  // The guide has done its work once the player aims: it would only lie under the finger.
  CloseFinger();
  if (isShow) return;
  // The finger has shown aiming and dropping; the card takes over from it for the merge.
  if (!guide_) OpenGuide();

  if (auto* body = ball->GetComponent<qf::Rigidbody2D>()) {
    // From here only rotation is frozen, which leaves the ball free to fall and move sideways.
    body->setConstraints(qf::RigidbodyConstraints2D::FreezeRotation);
    // The random step is -1, 0 or 1, giving a sideways push of -30, 0 or 30, so balls dropped at
    // one spot do not all stack exactly.
    int k = qf::Random::Range(-1, 2);
    body->AddForce({30.f * static_cast<float>(k), 0.f}, qf::ForceMode2D::Force);
  }
  // The world position is kept across the change of parent, so the ball falls from where it was
  // aimed. The collider is switched on only after the ball belongs to the board.
  ball->transform()->SetParent(m_SphereParent.get(), true);
  if (auto* circle = ball->GetComponent<qf::CircleCollider2D>()) circle->setEnabled(true);
  StartCoroutine(create());
}

// The pause keeps the slot empty for a second, which also limits how fast balls can be dropped.
// Config is looked up after the wait because it may have gone in the meantime.
qf::Routine Scene_Main::create() {
  co_await qf::WaitForSeconds(1);
  if (Config* config = Config::Instance()) config->CreateDefute();
}

// Turns the pointer's x into the ball's x measured from the canvas centre, relative to where the
// drag began at p0. The start maps to 0 and each side is stretched to reach its own limit. With a
// canvas of 1080 and a ball of 120 the limits are 150 and 930, or -390 and 390 from the centre.
// Starting at 300, a pointer at 225 gives 75 / 150 * -390 = -195.
float Scene_Main::AimX(float canvasWidth, float ballWidth, float p, float p0) {
  const int W = static_cast<int>(canvasWidth);
  const int s = static_cast<int>(ballWidth / 2);
  const int L = s + 90;
  const int R = W - s - 90;
  const int H = W / 2;
  const float fl = static_cast<float>(L), fr = static_cast<float>(R), fh = static_cast<float>(H);
  // Beyond either limit the ball stays half its width plus 90 units inside the canvas edge.
  if (p < fl) return fl - fh;
  if (p > fr) return fr - fh;
  // The divisor is positive here: p is at least fl and below p0, so p0 lies to the right of the
  // left limit.
  if (p < p0) return (p0 - p) / (p0 - fl) * (fl - fh);
  // A drag that starts on the right limit and has not moved stays on the centre line (0 / 0).
  if (fr - p0 <= 0) return 0;
  return (p - p0) / (fr - p0) * (fr - fh);
}

void Scene_Main::OnBeginDrag(qf::PointerEventData& e) {
  if (isNetwork) return;
  // This start point is the reference for the whole drag, so it is stored before any OnDrag step
  // measures against it.
  initPosX = e.position.x;
  SetSphere(true);
}

void Scene_Main::OnDrag(qf::PointerEventData& e) {
  if (isNetwork) return;
  ClassSphere* ball = WaitingBall();
  // There is no ball to move during the second after a drop.
  if (!ball) return;
  float canvasWidth = CanvasRect() ? CanvasRect()->rect().width : 1080.f;
  float ballWidth = ball->rectTransform() ? ball->rectTransform()->rect().width : 120.f;
  float x = AimX(canvasWidth, ballWidth, e.position.x, initPosX);
  Vector3 local = ball->transform()->localPosition();
  // Only x follows the pointer; the ball keeps its height in the slot.
  ball->transform()->setLocalPosition({x, local.y, 0});
}

void Scene_Main::OnEndDrag(qf::PointerEventData&) {
  if (isNetwork) return;
  initPosX = 0;
  SetSphere(false);
}

// A press shows the line even when no drag follows. The matching drop then comes from OnClick on
// the same area.
void Scene_Main::OnDown(Transform* target) {
  if (target && target->name() == "Btn_DragArea") SetSphere(true);
}

void Scene_Main::OnUp(Transform*) {}

// ---- Buttons -----------------------------------------------------------------------------------

void Scene_Main::SetFunctionNum(const std::string& name, int num) {
  Transform* bar = m_DownBorder ? static_cast<Transform*>(m_DownBorder.get()) : Seek<Transform>(skinTrs(), "DownBoder");
  if (!bar) return;
  Transform* numTrs = bar->Find(name + "/Num");
  Transform* video = bar->Find(name + "/Video");
  if (numTrs) {
    if (auto* text = numTrs->gameObject()->GetComponent<qf::Text>()) text->setText(std::to_string(num));
    numTrs->gameObject()->SetActive(num > 0);
  }
  if (video) video->gameObject()->SetActive(num <= 0);
}

// Spends one special ball from the stock, or offers a rewarded video when there is none. The stock
// setters take a direction: true adds, false uses up.
void Scene_Main::UseSpecialBall(const std::string& button) {
  const bool universal = button == "Btn_universal";
  StatisticUtil::sendEvent(universal ? "universal_ball_click" : "gravity_ball_click");
  Config* config = Config::Instance();
  int stock = universal ? DataManager::getUniversalNum() : DataManager::getGravityNum();
  if (stock > 0) {
    ClassSphere* ball = WaitingBall();
    // A special ball can only replace an ordinary waiting ball. Leaving here, before the setters
    // below, means a refused tap costs nothing from the stock.
    if (!ball || ball->sphereType != ClassSphere::Type::nomal || !config) return;
    // One universal ball at a time; the flag is set below and RetryEvent works it out afresh.
    if (universal && config->hasUniversal) return;
    if (universal) {
      DataManager::setUniversalNum(false);
      config->CreateTypeSphere(ClassSphere::Type::universal);
      config->hasUniversal = true;
    } else {
      DataManager::setGravityNum(false);
      config->CreateTypeSphere(ClassSphere::Type::gravity);
    }
  } else if (AdManager* ads = AdManager::Instance()) {
    // An empty stock is refilled by a rewarded video.
    ads->showRewardAd(
        [this, universal, button](const std::string&) {
          // The reward is handed to the main thread, where the stock and the label are changed
          // together.
          ThreadManager::runOnMainThread([this, universal, button] {
            if (universal) DataManager::setUniversalNum(true);
            else DataManager::setGravityNum(true);
            SetFunctionNum(button, universal ? DataManager::getUniversalNum() : DataManager::getGravityNum());
          });
        },
        this);
  }
  // Covers the ball just spent. After a video request the stock is normally still empty here, and
  // the reward handler refreshes the label again.
  SetFunctionNum(button, universal ? DataManager::getUniversalNum() : DataManager::getGravityNum());
}

void Scene_Main::OnClick(Transform* target) {
  if (!target) return;
  const std::string& name = target->name();
  if (name == "Btn_Setting") {
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_GameSite, {});
  } else if (name == "Btn_with_draw") {
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_Withdraw, {});
    StatisticUtil::sendEvent("home_money_cash_click");
  } else if (name == "Btn_Retry") {
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_Restart, {});
  } else if (name == "Btn_org") {
    // Taps are counted only while IsNat holds. The twentieth clears it, shows the notice and the
    // withdraw button, and any further tap ends at this check.
    if (!DataManager::IsNat()) return;
    ++orgIndex;
    LogUtil::D("main", orgIndex);
    if (orgIndex >= 20) {
      DataManager::SetNat(false);
      showTip();
      SetActive(m_WithDraw ? m_WithDraw->gameObject() : nullptr, true);
    }
  } else if (name == "Btn_DragArea") {
    // A plain tap drops the ball where it stands, without a drag.
    SetSphere(false);
  } else if (name == "Btn_universal" || name == "Btn_gravity") {
    UseSpecialBall(name);
  }
}

// ---- Restart -----------------------------------------------------------------------------------

void Scene_Main::RetryEvent() {
  DataManager::setLevelScore(0);
  DataManager::setScore(0);
  DataManager::setSphereInfo({});
  SetInfo();
  Config* config = Config::Instance();
  if (config) {
    config->CreateLevel();
    config->CreateDefute();
  }
  if (ObjectPool* pool = ObjectPool::Instance()) {
    pool->MergeEvents = {};
    // A merge may be animating as its balls are removed, so the gate is opened here instead of
    // waiting for that merge to finish.
    pool->Cando = true;
    if (m_SphereParent) {
      // The balls are gathered first and destroyed afterwards, so removing one cannot shift the
      // child indexes during the walk. Children that are not balls stay.
      std::vector<GameObject*> balls;
      for (int i = 0; i < m_SphereParent->childCount(); ++i) {
        GameObject* go = m_SphereParent->GetChild(i)->gameObject();
        if (go->GetComponent<ClassSphere>()) balls.push_back(go);
      }
      for (GameObject* go : balls) pool->Unspawn(go);
    }
  }
  // A stage-complete flight destroyed here never reaches its last step, which would clear the lock.
  if (config) {
    config->isDown = false;
    config->mList.clear();
    // Only a universal ball still waiting in the slot keeps the universal button locked.
    ClassSphere* waiting = WaitingBall();
    config->hasUniversal = waiting && waiting->sphereType == ClassSphere::Type::universal;
  }
}

// ---- Per frame ---------------------------------------------------------------------------------

void Scene_Main::Update() {
  StepShake();
  Batter();
  ShowNext();
  // FindObj hides the button while IsNat holds. That can change later, so the button is brought
  // back here once it no longer does.
  if (m_WithDraw && !m_WithDraw->gameObject()->activeSelf() && !DataManager::IsNat())
    m_WithDraw->gameObject()->SetActive(true);
}

// Redraws the preview only when the coming number changes. The node is searched for once, and a
// scene without a "NextBall" node skips the work from then on.
void Scene_Main::ShowNext() {
  Config* config = Config::Instance();
  if (!nextLooked_) {
    nextLooked_ = true;
    nextPreview_ = ComponentEx::SeachTrs<qf::Transform>(transform(), "NextBall");
  }
  qf::Transform* preview = nextPreview_.get();
  if (!config || !preview) return;
  const int next = config->NextNumber();
  if (next == shownNext_) return;
  // The look comes from a ball of this board (its colour table); until one exists, try again.
  ClassSphere* model = WaitingBall();
  if (!model) return;
  // Recorded only after a model ball was found; recording it earlier would leave the preview stale
  // when the slot was empty.
  shownNext_ = next;
  qf::Color color;
  const char* face = model->LookOf(static_cast<float>(next), color);
  if (qf::Transform* ball = preview->Find("Ball"))
    if (auto* img = ball->gameObject()->GetComponent<qf::Image>()) {
      img->SetSpritePath(face);
      img->setColor(color);
    }
  if (qf::Transform* num = preview->Find("Num"))
    if (auto* text = num->gameObject()->GetComponent<qf::Text>()) text->setText(StringAddUnit::addUnit(next));
}

// Counts down the time left for the current chain. ShowCombo refills it at each merge, and when it
// runs out the next merge starts again at 1.
void Scene_Main::Batter() {
  time -= qf::Time::deltaTime();
  if (time <= 0) {
    isOpen = false;
    Battel = 0;
    if (AllBatter) AllBatter->gameObject()->SetActive(false);
  }
}

// ---- Finger guide ------------------------------------------------------------------------------

void Scene_Main::OpenFinger(bool isShow) {
  if (!Finger) return;
  Finger->gameObject()->SetActive(isShow);
  qf::Ref<Scene_Main> self(this);
  qf::Transform* finger = Finger.get();
  qf::tween::LocalMoveX(finger, -243, 2).SetId("Finger").OnComplete([self, finger, isShow] {
    if (!self) return;
    qf::tween::LocalMoveX(finger, 243, 2).SetId("Finger2").OnComplete([self, isShow] {
      if (self) self->OpenFinger(isShow);
    });
  });
}

// Hiding goes through OpenFinger, which also starts a fresh tween, so the kills must come after
// it. In the other order the hidden finger would keep swinging.
void Scene_Main::CloseFinger() {
  OpenFinger(false);
  qf::tween::Kill("Finger");
  qf::tween::Kill("Finger2");
}

// ---- Merge outcomes ----------------------------------------------------------------------------

void Scene_Main::QQMergaFront() {
  Config* config = Config::Instance();
  bool vibrate = config && config->isVIbrate;
  LogUtil::D("vir", vibrate);
  if (vibrate) qf::platform::Vibrate();
  // Works out the chain length that ShowCombo stores a few lines below. Running this after
  // ShowCombo would pitch the sound one step too high.
  AudioMgr::Instance()->PlayAudios("02", 1, MergePitch(time > 0 ? Battel + 1 : 1));
  DataManager::addExp(2);
  DataManager::addScore(10);
  SetInfo();
  ShowCombo();
  if (guide_) CloseGuide();
}

// ---- First-run guide ---------------------------------------------------------------------------

namespace {
constexpr const char* kGuideDoneKey = "first_run_guide_done";

// Creates a child with its parent set first, so that position and size are applied within that
// parent.
GameObject* GuideNode(GameObject* parent, const char* name, float x, float y, float w, float h) {
  GameObject* go = GameObject::Create(name, true);
  go->transform()->SetParent(parent->transform(), false);
  go->rectTransform()->setAnchoredPosition({x, y});
  go->rectTransform()->setSizeDelta({w, h});
  return go;
}
qf::Text* GuideLabel(GameObject* parent, const char* name, float x, float y, float w, float h, int size,
                     const char* colour) {
  auto* t = GuideNode(parent, name, x, y, w, h)->AddComponent<qf::Text>();
  t->setFontSize(size);
  qf::Color c;
  qf::ColorUtility::TryParseHtmlString(colour, c);
  t->setColor(c);
  t->setAlignment(qf::TextAnchor::MiddleCenter);
  t->setFontStyle(qf::FontStyle::Bold);
  t->setRaycastTarget(false);
  return t;
}
}  // namespace

void Scene_Main::OpenGuide() {
  // Once, on the first run; the board stays playable under it, and "Skip" ends it for good.
  if (qf::Prefs::GetInt(kGuideDoneKey, 0) == 1 || !m_Center) return;
  GameObject* card = GuideNode(m_Center->gameObject(), "FirstRunGuide", 0, 60, 760, 150);
  auto* bg = card->AddComponent<qf::Image>();
  bg->SetSpritePath("Sprites/rounded/36");
  bg->setType(qf::Image::Type::Sliced);
  bg->setColor(qf::Color{0.04f, 0.1f, 0.2f, 0.82f});
  // The card lets touches through to the drag area beneath; only the Skip plate further down
  // receives them.
  bg->setRaycastTarget(false);
  GuideLabel(card, "Text", -80, 0, 560, 100, 40, "#FFFFFF")->setText("Equal numbers merge");
  GameObject* skip = GuideNode(card, "Btn_GuideSkip", 290, 0, 150, 84);
  auto* plate = skip->AddComponent<qf::Image>();
  plate->SetSpritePath("Sprites/rounded/36");
  plate->setType(qf::Image::Type::Sliced);
  plate->setColor(qf::Color{1, 1, 1, 0.22f});
  plate->setRaycastTarget(true);
  GuideLabel(skip, "Text", 0, 0, 150, 84, 32, "#FFFFFF")->setText("Skip");
  skip->AddComponent<qf::Button>()->onClick.Add([this] { CloseGuide(); }, this);
  guide_ = card;
}

// Reached from Skip or from the first merge while the card is open. The mark is stored here, not
// on opening, so a run that ends before either shows the card again next time.
void Scene_Main::CloseGuide() {
  qf::Prefs::SetInt(kGuideDoneKey, 1);
  if (guide_) GameObject::Destroy(guide_.get());
  guide_ = nullptr;
}

// ---- Screen shake ------------------------------------------------------------------------------

qf::Vector2 Scene_Main::ShakeOffset(float num, float t) {
  if (num < kShakeFrom || t < 0 || t >= kShakeSeconds) return {};
  // 8 canvas units for the first target, 2 more per doubling, at most 14; fading out linearly.
  const float amp = std::min(14.f, 8.f + 2.f * std::log2(num / kShakeFrom)) * (1 - t / kShakeSeconds);
  constexpr float kTwoPi = 6.2831853f;
  return {amp * std::sin(kTwoPi * 24 * t + 1.2f), amp * 0.6f * std::sin(kTwoPi * 17 * t + 0.4f)};
}

void Scene_Main::StartShake(float num) {
  // The vibration switch stands for every jolt of the game, so the shake follows it.
  Config* config = Config::Instance();
  if (num < kShakeFrom || !config || !config->isVIbrate) return;
  // A weaker merge during a running shake restarts the time but keeps the stronger number; once
  // the shake has ended the old number no longer counts.
  shakeNum_ = std::max(num, shakeTime_ < kShakeSeconds ? shakeNum_ : 0.f);
  shakeTime_ = 0;
  // The waves have phase offsets, so the offset is already nonzero at time 0 and the jolt shows at
  // once.
  shake_ = ShakeOffset(shakeNum_, 0);
  qf::Renderer::SetShake(shake_);
}

void Scene_Main::StepShake() {
  if (shakeNum_ <= 0) return;
  // Real frame time: a dialog freezes the board, not the shake.
  shakeTime_ += qf::Time::unscaledDeltaTime();
  shake_ = ShakeOffset(shakeNum_, shakeTime_);
  // At this time ShakeOffset has returned zero, so the call below puts the picture back in place
  // before later frames leave early.
  if (shakeTime_ >= kShakeSeconds) shakeNum_ = 0;
  qf::Renderer::SetShake(shake_);
}

float Scene_Main::MergePitch(int chain) {
  // A whole tone up per merge of the chain, up to an octave.
  const int steps = std::clamp(chain - 1, 0, 6);
  // Chain 1 plays at normal pitch, chain 4 at 2^(3/6), about 1.41, and chain 7 or longer at 2.
  // InitData prepares chains 2 to 7 to match, so a wider range here needs a wider loop there.
  return std::pow(2.f, static_cast<float>(steps) / 6.f);
}

void Scene_Main::ShowCombo() {
  // Merges that follow each other within kComboSeconds make a chain; from the second on it is
  // shown. The per-frame step (Batter) ends the chain and hides it when the time runs out.
  Battel = time > 0 ? Battel + 1 : 1;
  time = kComboSeconds;
  // A first merge only starts the clock; the label waits for the second.
  if (Battel < 2 || !AllBatter) return;
  isOpen = true;
  AllBatter->gameObject()->SetActive(true);
  if (Transform* label = AllBatter->Find("Text"))
    if (auto* text = label->gameObject()->GetComponent<qf::Text>()) text->setText("Combo x" + std::to_string(Battel));
  // Starts a quarter too large and settles to full size, so each further merge gives the label a
  // visible beat.
  AllBatter->setLocalScale({1.25f, 1.25f, 1});
  qf::tween::Scale(AllBatter.get(), 1, 0.2f).SetTarget(AllBatter->gameObject());
}

// Second half of a merge's outcome. With a nonzero balance it counts merges and offers a packet at
// the threshold: with the fallback of 5, on every fifth counted merge. With a zero balance the
// packet is offered at once, without counting or asking for a video, unless IsNat holds.
void Scene_Main::QQMergaDone() {
  Config* config = Config::Instance();
  float money = DataManager::getCurrentMoney();
  if (money != 0) {
    ++composite_ball_number;
    if (composite_ball_number >= MergesPerRedPacket()) {
      if (config && config->isLevelShow && NextRewardPositive()) {
        // While isLevelShow is set, the packet waits for the showRedBag event. A nonzero handler
        // id means one is already waiting, so several thresholds in that time still give a single
        // packet.
        if (showRedBagHandler_ == 0) showRedBagHandler_ = config->showRedBag.Add([this] { showRedBag(); }, this);
      } else if (!DataManager::IsNat() && NextRewardPositive() && RewardVideoReady()) {
        PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_red_bag, {1});
      }
      // The count restarts even if no packet could be shown, so a missed offer is not made up at
      // the next merge.
      composite_ball_number = 0;
    }
  } else if (!DataManager::IsNat()) {
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_red_bag, {1});
  }
  JudgeLevelUp();
}

// Runs once per waiting packet. The handler is removed and its id cleared even when no video is
// ready, which lets a later threshold register again.
void Scene_Main::showRedBag() {
  if (RewardVideoReady()) PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_red_bag, {1});
  if (Config* config = Config::Instance()) config->showRedBag.Remove(showRedBagHandler_);
  showRedBagHandler_ = 0;
}

void Scene_Main::JudgeLevelUp() {
  Config* config = Config::Instance();
  if (!m_LevelSlider || !config) return;
  // The test reads the slider, not the store, so SetInfo or LevelUp must have run since the last
  // change of experience. An open lottery or checkpoint holds the dialog back, and the
  // JudgeLevelUp event lets the question be asked again.
  if (m_LevelSlider->value() >= m_LevelSlider->maxValue() && !config->isOpenLottery && !config->isOpenCheckpoint)
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_LevelUp, {});
}

void Scene_Main::LevelUp() {
  int level = DataManager::getLevel();
  if (m_LevelLeft) m_LevelLeft->setText(std::to_string(level));
  // Widened before adding, so the largest int level does not overflow.
  if (m_LevelRight) m_LevelRight->setText(std::to_string(static_cast<long long>(level) + 1));
  if (m_LevelSlider) {
    // A stored configuration without a usable bar length (a server that leaves the field out)
    // would make every merge a level-up; it reads as the default configuration's 50.
    int lvmax = HttpDataManager::GetConfigInfo().lvmax;
    m_LevelSlider->setMaxValue(static_cast<float>(lvmax > 0 ? lvmax : HttpDataManager::DefaultConfig().lvmax));
    m_LevelSlider->setValue(static_cast<float>(DataManager::getExp()));
  }
}

void Scene_Main::SetInfo() {
  if (m_LevelSlider) m_LevelSlider->setValue(static_cast<float>(DataManager::getExp()));
  if (m_MaxScore) m_MaxScore->setText(StringAddUnit::addUnit(DataManager::getMaxScore()));
  if (m_Score) m_Score->setText(StringAddUnit::addUnit(DataManager::getScore()));
  if (m_Total_Money) m_Total_Money->setText(MoneyText(DataManager::getCurrentMoney()));
}

// Flies the amount from the screen to the balance label, then counts the label up. The steps are
// timed together: the flight waits 1 second and takes 1, and the shrink (1.4 + 0.6) and the fade
// (1.6 + 0.4) also end at 2 seconds. The count runs for one more second.
void Scene_Main::RefreshMoney(double value) {
  AudioMgr::Instance()->PlayAudios("07", 1);
  // Read from the label, not from the store, because the count should begin at what the player
  // sees.
  float shown = m_Total_Money ? ParseNumber(m_Total_Money->text()) : 0.f;
  GameObject* fly = qf::Resources::Instantiate("Prefabs/FlyNumber", skinTrs() ? skinTrs() : transform());
  if (!fly) return;
  if (auto* r = fly->rectTransform()) r->setAnchoredPosition3D({0, 100, 0});
  Transform* num = fly->transform()->Find("num");
  if (!num) num = Seek<Transform>(fly->transform(), "num");
  // Without a number or a target there is no flight, and the new object would otherwise stay on
  // screen.
  if (!num || !m_FlyEND) {
    GameObject::Destroy(fly);
    return;
  }
  auto* text = num->gameObject()->GetComponent<qf::Text>();
  if (text) text->setText(ToText(value));
  // On its way the amount shrinks and fades, so it is gone by the time it reaches the label
  // instead of lying over the label's own digits.
  if (text) qf::tween::Fade(text, 0, 0.4f).SetDelay(1.6f).SetTarget(fly);
  qf::tween::Scale(num, 0.45f, 0.6f).SetDelay(1.4f).SetTarget(fly);
  // The handlers below run seconds later, when the object or the label may be gone, so they hold
  // Refs and test them.
  qf::Ref<GameObject> flyRef(fly);
  qf::Ref<qf::Text> label = m_Total_Money;
  qf::tween::Move(num, m_FlyEND->position(), 1)
      .SetDelay(1)
      .OnStart([flyRef] {
        if (!flyRef) return;
        for (const char* part : {"Image1", "Image", "xing", "xing2"})
          if (auto* t = Seek<Transform>(flyRef->transform(), part)) t->gameObject()->SetActive(false);
      })
      .OnComplete([flyRef, label, shown] {
        if (label) {
          // The count ends on the balance as it is then: the server's ledger may have replaced
          // it meanwhile (a redraw also ends the count, below).
          qf::tween::Value(shown, DataManager::getCurrentMoney(), 1, [label](float v) {
            if (label) label->setText(MoneyText(v));
          })
              .SetTarget(label.get())
              .SetId(kMoneyCountId)
              .OnComplete([label] {
                if (label) label->setText(MoneyText(DataManager::getCurrentMoney()));
              });
        }
        if (flyRef) GameObject::DestroyImmediate(flyRef.get());
      });
}

void Scene_Main::updateMoney() {
  qf::tween::Kill(kMoneyCountId);  // a count toward an older balance must not write over this one
  if (m_Total_Money) m_Total_Money->setText(MoneyText(DataManager::getCurrentMoney()));
}

// Puts one floating envelope on the board for ten seconds. While m_AllRed has a child, further
// calls create nothing.
void Scene_Main::CreatRed() {
  // The reward lookup comes first: it also settles a red packet just opened.
  if (!NextRewardPositive() || !m_AllRed || m_AllRed->childCount() > 0) return;
  ObjectPool* pool = ObjectPool::Instance();
  if (!pool) return;
  GameObject* envelope = pool->SpawnObject("RedEnvelope", m_AllRed.get());
  if (!envelope) return;
  StatisticUtil::sendEvent("Suspended_red_envelope_show");
  envelope->transform()->setLocalPosition({0, 0, 0});
  envelope->transform()->setLocalScale({1, 1, 1});
  if (auto* button = envelope->GetComponent<ButtonEx>()) {
    // DestroyRed can remove the envelope while the button's video plays; the Ref then reads as
    // empty instead of pointing at a freed object.
    qf::Ref<GameObject> held(envelope);
    button->onLeftClick = [this, held](Transform*) {
      StatisticUtil::sendEvent("Suspended_red_envelope_click");
      AdManager* ads = AdManager::Instance();
      if (!ads) return;
      // The video may report twice (paid out, then clicked): one packet per watch.
      auto opened = std::make_shared<bool>(false);
      ads->showRewardAd([held, opened](const std::string&) {
        ThreadManager::runOnMainThread([held, opened] {
          if (*opened) return;
          *opened = true;
          // The envelope may have timed out during the video; the packet is owed all the same.
          if (held)
            if (ObjectPool* pool = ObjectPool::Instance()) pool->DestorySpawn(held.get());
          PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_red_bag, {2});
        });
      }, this);
    };
  }
  // The timer starts with the envelope and does not stop for a running video.
  StartCoroutine(DestroyRed(envelope));
}

qf::Routine Scene_Main::DestroyRed(qf::Ref<GameObject> envelope) {
  co_await qf::WaitForSeconds(10);
  // A tap may already have removed the envelope, in which case the timer has nothing to do.
  if (envelope)
    if (ObjectPool* pool = ObjectPool::Instance()) pool->DestorySpawn(envelope.get());
}

void Scene_Main::Isopen(bool obj) { SetActive(m_CoinEffect.get(), obj); }

void Scene_Main::CreacBatter(GameObject*) {}

// ---- Decorations -------------------------------------------------------------------------------

std::string Scene_Main::BroadcastMessage(const std::string& id) {
  return "恭喜ID<color=#62EE66>" + id + "</color>用户成功提现100元";
}

// Builds the broadcast line around an ID of random digits, as many as the player's own number has,
// or six without a user. Digits are appended to ID, so Tips empties it before the next round.
void Scene_Main::GenerateText() {
  std::optional<LoginResponse> user = HttpDataManager::getUser();
  const std::string own = user ? std::to_string(user->user_id) : std::string();
  size_t n = user ? own.size() : 6;
  for (size_t i = 0; i < n; ++i) ID += static_cast<char>('0' + qf::Random::Range(0, 10));
  // Never show the player's own number.
  if (user && own == ID) {
    GenerateText();
    return;
  }
  tips = BroadcastMessage(ID);
}

// One round of the broadcast bar: half a second to unfold, seven to slide the text, half a second
// to fold, then a pause of 10 to 29 seconds before Invoke starts the next. Each step begins in the
// previous one's completion handler and stops the chain if the scene has gone.
void Scene_Main::Tips() {
  if (!broadcast || !broadcast_Text) return;
  int d = qf::Random::Range(10, 30);
  GenerateText();
  qf::Ref<Scene_Main> self(this);
  qf::tween::ScaleY(broadcast.get(), 1, 0.5f).OnComplete([self, d] {
    if (!self || !self->broadcast_Text) return;
    self->broadcast_Text->setText(self->tips);
    qf::tween::LocalMoveX(self->broadcast_Text->transform(), self->With, 7)
        .SetEase(qf::Ease::Linear)
        .OnComplete([self, d] {
          if (!self) return;
          if (self->broadcast) qf::tween::ScaleY(self->broadcast.get(), 0, 0.5f);
          // Back to the starting place, or the next message would begin where this one ended.
          if (self->broadcast_Text) self->broadcast_Text->transform()->setLocalPosition({-206, 0, 0});
          self->ID.clear();
          self->Invoke("Tips", static_cast<float>(d));
        });
  });
}

// Rocks the floating envelope's holder to 20, then -20, then 0 degrees in 0.4 seconds and repeats
// after 1.5. The holder itself turns, so the motion goes on whether or not it contains an
// envelope.
void Scene_Main::WithDraw() {
  if (!m_AllRed) return;
  qf::Ref<Scene_Main> self(this);
  Transform* icon = m_AllRed.get();
  qf::tween::LocalRotate(icon, {0, 0, 20}, 0.1f).OnComplete([self, icon] {
    if (!self) return;
    qf::tween::LocalRotate(icon, {0, 0, -20}, 0.2f).OnComplete([self, icon] {
      if (!self) return;
      qf::tween::LocalRotate(icon, {0, 0, 0}, 0.1f).OnComplete([self] {
        if (self) self->Invoke("WithDraw", 1.5f);
      });
    });
  });
}

void Scene_Main::showTip() {
  if (!tip) return;
  tip->SetActive(true);
  // The notice hides itself after two seconds through the name registered in the constructor.
  Invoke("hideTip", 2);
}

void Scene_Main::hideTip() { SetActive(tip.get(), false); }

// Adds the scene's running state to the base class's output; "waiting" tells whether the slot
// holds a ball, and "shake" is the offset last sent to the renderer.
void Scene_Main::Describe(nlohmann::json& out) const {
  SceneBase::Describe(out);
  out["orgIndex"] = orgIndex;
  out["isNetwork"] = isNetwork;
  out["initPosX"] = initPosX;
  out["composite_ball_number"] = composite_ball_number;
  out["With"] = With;
  out["tips"] = tips;
  out["waiting"] = WaitingBall() != nullptr;
  out["shake"] = {shake_.x, shake_.y};
}
