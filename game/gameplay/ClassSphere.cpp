/*
 * Runs one ball from its look to its merges. A number is stored in sphereNum and then applied by
 * SetThisValue, which works out size, mass and colours for the current stage. The contact
 * callbacks do not merge by themselves: they put pairs into the pool's MergeEvents, and
 * RefreshSphere later does the doubling. RefreshSphere also takes the merge lock, the pool's Cando
 * flag, and on reaching the stage target raises Config's isDown until the flight ends in
 * FinishLevel. The two holds flags record what this ball has taken, so that OnDestroy can give it
 * back.
 */
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/MergeFlourish.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/physics/Physics2D.h"
#include "engine/resources/Fields.h"
#include "engine/tween/Tween.h"
#include "engine/ui/Canvas.h"
#include "engine/core/ColorUtility.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "game/data/DataManager.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/PanelMgr.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"
#include "game/ui/StringAddUnit.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(ClassSphere)

using qf::Color;
using qf::Vector2;
using qf::Vector3;

const char* ClassSphere::TypeText(Type t) {
  switch (t) {
    case Type::nomal: return "nomal";
    case Type::redPacket: return "redPacket";
    case Type::gravity: return "gravity";
    case Type::universal: return "universal";
  }
  // Reached only by a value outside the enum, for instance one cast from a number.
  return "nomal";
}

// RefreshSphere starts the flight with Invoke("AddLevel", 1), which goes by this name, so the two
// strings have to stay the same.
ClassSphere::ClassSphere() { RegisterMethod("AddLevel", [this] { AddLevel(); }); }

// ---- Number, type and look ----------------------------------------------------------------------

std::array<float, 11> ClassSphere::SizeLadder(int levelScore) {
  // Bounded so that a record at the int limits neither overflows nor leaves the float range.
  int b = static_cast<int>(std::clamp<long long>(static_cast<long long>(levelScore) - 2, 1, 100));
  // Stage 5 gives b = 3 and the ladder 8, 16, up to 8192; stages up to 3 share b = 1. Powers of
  // two are exact in a float, which is what lets LadderIndex compare with ==.
  std::array<float, 11> out{};
  for (int i = 0; i < 11; ++i) out[i] = static_cast<float>(std::ldexp(1.0, b + i));
  return out;
}

int ClassSphere::LadderIndex(float num, const std::array<float, 11>& ladder) {
  for (int i = 0; i < 11; ++i)
    if (ladder[i] == num) return i;
  // A number off the ladder takes the smallest step instead of failing: at stage 5 the ladder
  // starts at 8, so a 2 is sized like an 8.
  return 0;
}

bool ClassSphere::IsCrownNumber(float num) {
  float e = std::log2(num);
  return e == 11.f || e == 21.f || e == 31.f;
}

int ClassSphere::ColorIndex(float num) {
  float e = std::log2(num);
  // log2 of 0 is minus infinity and log2 of a negative number is NaN; neither can be cast to an
  // integer with a defined result.
  if (!std::isfinite(e)) return 0;
  long long i = static_cast<long long>(std::trunc(e - 1));
  // 2 gives 0, 1024 gives 9, and 4096 gives 11, which wraps to 1. Adding 10 matters below 2: the
  // number 1 gives -1, which becomes 9 rather than a negative array index.
  return static_cast<int>(((i % 10) + 10) % 10);
}

std::string ClassSphere::MergeKey(const ClassSphere* a, const ClassSphere* b) {
  return std::to_string(a->id) + "_" + std::to_string(b->id);
}

// Built anew from the current stage at each call, so the same number shrinks as stages pass: 64 is
// step 5 at stage 3 but step 4 at stage 4. A ball already on the board keeps its old size until
// its value is applied again.
std::array<float, 11> ClassSphere::m_SizeTemp() const { return SizeLadder(DataManager::getLevelScore()); }

void ClassSphere::SetSphereNum(float value) {
  // Stored first, because SetThisValue uses its argument for the label only and takes size and
  // colours from sphereNum.
  sphereNum = value;
  SetThisValue(value);
}

// Switching to nomal changes no look here; the caller follows with the number and
// SetThisValue(float). The type is stored before the switch because SetThisValue() chooses the
// look from it.
void ClassSphere::SetSphereType(Type type) {
  sphereType = type;
  switch (type) {
    case Type::redPacket:
      if (m_RedPacket) m_RedPacket->gameObject()->SetActive(true);
      break;
    case Type::gravity:
      SetThisValue();
      // Far above the 40 to 440 of numbered balls, so this ball pushes them aside and is hardly
      // moved by them.
      if (m_Rigidbody) m_Rigidbody->setMass(100000);
      break;
    case Type::universal:
      SetThisValue();
      break;
    case Type::nomal:
      break;
  }
}

const char* ClassSphere::LookOf(float num, Color& color) const {
  color = Color::white();
  if (IsCrownNumber(num)) return "2048";
  // A colour string that does not parse yields a fully transparent tint, so a bad entry in m_Color
  // shows as a missing ball face.
  if (!qf::ColorUtility::TryParseHtmlString(m_Color[ColorIndex(num)], color)) color = Color::clear();
  return "qiu";
}

// Despite returning a size, this also changes the collider, mass, sprite and tints. It leaves the
// rectangle to the caller, which sets it from the result.
Vector2 ClassSphere::numToV2() {
  int k = LadderIndex(sphereNum, m_SizeTemp());
  // With m_Sizes at 120, step 3 gives a diameter of 150, a radius of 75 and a mass of 160. The
  // radius comes from an integer division, so an odd diameter loses half a unit.
  int d = m_Sizes + 10 * k;
  if (m_Circle) {
    m_CircleRadius = static_cast<float>(d / 2);
    SetCir(m_CircleRadius);
  }
  if (m_Rigidbody) m_Rigidbody->setMass(static_cast<float>(40 * k + 40));

  Color color;
  const char* face = LookOf(sphereNum, color);
  if (m_Image) m_Image->SetSpritePath(face);
  if (m_Aperture) m_Aperture->main().startColor = color;
  if (m_Halo) m_Halo->main().startColor = color;
  if (m_trailRenderer) m_trailRenderer->SetTexturePath("tuowei");
  if (auto* line = transform()->Find("Line"))
    if (auto* img = line->gameObject()->GetComponent<qf::Image>()) img->setColor(color);
  if (m_Image) m_Image->setColor(color);
  if (m_trailRenderer) m_trailRenderer->startColor = color;
  return {static_cast<float>(d), static_cast<float>(d)};
}

void ClassSphere::SetThisValue(float value) {
  // Special balls show no number, so they are left untouched. A ball without its label also skips
  // sizing and colouring, not just the text.
  if (sphereType != Type::nomal || !m_InfoNum) return;
  m_InfoNum->gameObject()->SetActive(true);
  m_InfoNum->setText(StringAddUnit::addUnit(value));
  Vector2 size = numToV2();
  if (m_Rect) m_Rect->SetSize(size);
}

// Handles the universal and gravity types only and returns for the others. A gravity ball has no
// trail texture of its own, so the one already set stays.
void ClassSphere::SetThisValue() {
  const char* face = nullptr;
  const char* trail = nullptr;
  float size = 0;
  qf::ParticleSystem* effect = nullptr;
  if (sphereType == Type::universal) {
    face = "universal";
    trail = "tuowei_ch";
    size = 148;
    effect = m_Universal.get();
  } else if (sphereType == Type::gravity) {
    face = "gravity";
    size = 160;
    effect = m_Gravity.get();
  } else {
    return;
  }
  if (m_Image) {
    m_Image->SetSpritePath(face);
    m_Image->setColor(Color::white());
  }
  if (m_Rect) m_Rect->SetSize({size, size});
  if (m_InfoNum) m_InfoNum->gameObject()->SetActive(false);
  if (effect) effect->Play();
  if (trail && m_trailRenderer) m_trailRenderer->SetTexturePath(trail);
  // Half the drawn size, so the collider matches the picture: 74 for a universal ball, 80 for a
  // gravity ball.
  SetCir(size / 2);
}

void ClassSphere::SetCir(float radius) {
  if (!m_Circle) return;
  m_Circle->setRadius(radius);
  m_Circle->setOffset({0, 0});
}

void ClassSphere::Awake() {}

void ClassSphere::OnEnable() {
  // The references are looked up again at each enabling. Parts may be absent from the object,
  // which is why the rest of the class tests them before use.
  qf::Transform* self = transform();
  m_Aperture = ComponentEx::SeachTrs<qf::ParticleSystem>(self, "Aperture");
  m_Halo = ComponentEx::SeachTrs<qf::ParticleSystem>(self, "Halo");
  m_Cloud = ComponentEx::SeachTrs<qf::ParticleSystem>(self, "Cloud");
  m_Gravity = ComponentEx::SeachTrs<qf::ParticleSystem>(self, "Gravity");
  m_Universal = ComponentEx::SeachTrs<qf::ParticleSystem>(self, "Universal");
  m_RedPacket = ComponentEx::SeachTrs<qf::Transform>(self, "RedPacket");
  m_Rect = rectTransform();
  m_Image = ComponentEx::SeachTrs<qf::Image>(self, "BG");
  m_InfoNum = ComponentEx::SeachTrs<qf::Text>(m_Rect.get(), "InfoNum");
  m_Rigidbody = GetComponent<qf::Rigidbody2D>();
  m_Circle = GetComponent<qf::CircleCollider2D>();
  if (m_Rect) {
    // Only a starting place: Config::CreateSphere writes the real position after the spawn, and
    // doing so earlier would be undone here.
    m_Rect->setAnchoredPosition({0, -100});
    m_Rect->setLocalEulerAngles({0, 0, 0});
  }
  // Undoes the switching off done for a ball in the waiting slot; a restored ball relies on this
  // to have contacts.
  if (m_Circle) m_Circle->setEnabled(true);
  m_trailRenderer = GetComponent<qf::TrailRenderer>();
}

void ClassSphere::OnDestroy() {
  // A restart can remove a ball in the middle of its merge or stage animation.
  if (holdsMergeLock_)
    if (ObjectPool* pool = ObjectPool::Instance()) pool->Cando = true;
  if (holdsStage_)
    if (Config* config = Config::Instance()) config->isDown = false;
  // A universal ball removed before it touched anything (a restart, a fall off the board) must not
  // leave the universal button locked.
  if (sphereType == Type::universal)
    if (Config* config = Config::Instance()) {
      // Another universal ball may already hang in the slot, and then the flag belongs to that
      // one. This ball can still be among the slot's children here, so it is left out of the
      // search.
      bool waitingUniversal = false;
      if (qf::Transform* slot = config->SphereCreateParent.get())
        for (int i = 0; i < slot->childCount(); ++i)
          if (auto* b = slot->GetChild(i)->gameObject()->GetComponent<ClassSphere>())
            waitingUniversal = waitingUniversal || (b != this && b->sphereType == Type::universal);
      if (!waitingUniversal) config->hasUniversal = false;
    }
}

// ---- Contacts ---------------------------------------------------------------------------------

void ClassSphere::QueueMerge(ClassSphere* other) {
  Config* config = Config::Instance();
  ObjectPool* pool = ObjectPool::Instance();
  // The order in the pair matters: the first ball is the one that grows, the second is absorbed.
  // With isMerga off nothing is queued.
  if (config && pool && config->isMerga) pool->MergeEvents.emplace_back(this, other);
}

void ClassSphere::OnCollisionEnter2D(const qf::Collision2D& c) {
  qf::GameObject* other = c.gameObject();
  if (!other) return;
  Config* config = Config::Instance();
  if (other->CompareTag("m_Sphere")) {
    ClassSphere* ball = other->GetComponent<ClassSphere>();
    if (!ball) return;
    if (sphereType == Type::universal) {
      if (ball->sphereType == Type::universal) return;
      // The first contact with a ball of another type ends the universal ball's turn, even if
      // merging is switched off and nothing gets queued.
      if (config) config->hasUniversal = false;
      QueueMerge(ball);
      return;
    }
    // Both balls of a touching pair get this callback, so the ids pick one of them. With ids 12
    // and 7, ball 12 queues the pair and ball 7 returns.
    if (sphereType != Type::nomal || sphereNum != ball->sphereNum || id < ball->id) return;
    QueueMerge(ball);
  } else if (other->CompareTag("Border")) {
    // The flag keeps a second border contact during the half-second wait from starting another
    // countdown.
    if (sphereType == Type::gravity && !gravityLeaving_) {
      gravityLeaving_ = true;
      StartCoroutine(UnspawnGravity());
    }
  } else if (other->CompareTag("Death")) {
    // An ordinary loss, not a fault: the plain log, so errors stay for what went wrong.
    LogUtil::D("死亡", other->name());
    PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_PassCheckpoint, {false});
  }
}

void ClassSphere::OnCollisionStay2D(const qf::Collision2D& c) {
  qf::GameObject* other = c.gameObject();
  if (!other || !other->CompareTag("m_Sphere")) return;
  ClassSphere* ball = other->GetComponent<ClassSphere>();
  if (!ball) return;
  Config* config = Config::Instance();
  if (!config) return;
  if (sphereType == Type::universal) {
    if (ball->sphereType == Type::universal) return;
    config->hasUniversal = false;
    QueueMerge(ball);
    return;
  }
  if (sphereType != Type::nomal || sphereNum != ball->sphereNum) return;
  // The ball with the higher id queues the pair (checked before the keys are made: it decides alone).
  if (id < ball->id || !config->isMerga) return;
  // This callback repeats while the balls touch, so a remembered key keeps the pair from being
  // queued again each time. OnCollisionEnter2D leaves no key, so a pair can be queued once by each
  // callback; RefreshSphere drops the later one if the numbers no longer match.
  std::string key = MergeKey(this, ball);
  auto& keys = config->mList;
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  if (std::find(keys.begin(), keys.end(), MergeKey(ball, this)) != keys.end()) return;
  keys.push_back(key);
  QueueMerge(ball);
}

// ---- Merging ----------------------------------------------------------------------------------

void ClassSphere::RefreshSphere(ClassSphere* temp) {
  ObjectPool* pool = ObjectPool::Instance();
  Config* config = Config::Instance();
  if (!pool || !config || !temp) return;
  // From here every way out has to free the lock: release() on the early exits, Merga after its
  // pause, AddLevel for a target ball, or OnDestroy.
  pool->Cando = false;
  holdsMergeLock_ = true;
  auto release = [&] {
    pool->Cando = true;
    holdsMergeLock_ = false;
  };
  // A universal ball takes on its partner's number and so passes the equality test below: touching
  // a 64 it becomes 64, then 128. The type has to turn to nomal first, or SetThisValue would
  // ignore the new number.
  if (sphereType == Type::universal) {
    if (m_Universal) m_Universal->Stop();
    sphereNum = temp->sphereNum;
    sphereType = Type::nomal;
  }
  // The pair waited in the queue, and either ball may have merged with a third one since.
  if (sphereNum != temp->sphereNum) {
    release();
    return;
  }
  sphereNum *= 2;
  SetThisValue(sphereNum);
  std::string name = gameObject()->name();
  // Keeps the part before the first underscore and replaces the number, so repeated merges do not
  // pile up suffixes.
  gameObject()->setName(name.substr(0, name.find('_')) + "_" + ToText(sphereNum));
  qf::GameObject* absorbed = temp->gameObject();
  pool->Unspawn(absorbed);
  config->MergedInto.Invoke(sphereNum);
  // The target is read before CountStage raises the stage. At stage 1 it is 512, so two 256 balls
  // end the stage; both sides are powers of two, which makes the float comparison exact.
  if (sphereNum != static_cast<float>(config->getLevelScore())) {
    Jelly();
    if (gameObject()->activeInHierarchy())
      StartCoroutine(Merga());
    else
      release();
    config->CreatBattels.Invoke(absorbed);
  } else {
    // Here the merge lock stays taken for the second until AddLevel runs.
    config->isDown = true;
    holdsStage_ = true;
    // The pass is the player's from here: a kill during the flight keeps it, and the next target
    // is in force at once, so a second merge into this number during the flight is an ordinary one.
    CountStage();
    Invoke("AddLevel", 1);
  }
}

qf::Routine ClassSphere::Merga() {
  DataManager::compositeBall();
  if (Config* config = Config::Instance()) config->QQMergaFront.Invoke();
  if (m_Rigidbody) m_Rigidbody->setVelocity({0, 0});
  for (auto* fx : {m_Cloud.get(), m_Aperture.get(), m_Halo.get()})
    if (fx) fx->Play();
  PlayMergeFlourish(this);
  co_await qf::WaitForSecondsRealtime(0.3);
  // Freed before QQMergaDone is raised, so its listeners find the board ready for the next merge.
  // The wait is in real time, so it does not stretch when game time is slowed.
  holdsMergeLock_ = false;
  if (ObjectPool* pool = ObjectPool::Instance()) pool->Cando = true;
  if (Config* config = Config::Instance()) config->QQMergaDone.Invoke();
}

void ClassSphere::Jelly() {
  qf::RectTransform* rect = m_Rect.get();
  if (!rect) return;
  // Read after SetThisValue has applied the doubled number, so the wobble ends at the new size.
  Vector2 size = rect->sizeDelta();
  float w = size.x, h = size.y;
  const float step = 0.08f;
  // With X = 0.3 and Y = 0.2, a ball of 150 goes to 195 by 120, back, to 105 by 180, and back, in
  // 0.32 seconds. The collider radius is not animated.
  qf::tween::NewSequence()
      .Append(qf::tween::Size(rect, {(1 + X) * w, (1 - Y) * h}, step))
      .Append(qf::tween::Size(rect, {w, h}, step))
      .Append(qf::tween::Size(rect, {(1 - X) * w, (1 + Y) * h}, step))
      .Append(qf::tween::Size(rect, {w, h}, step))
      .SetTarget(gameObject());
}

void ClassSphere::AddLevel() {
  if (auto* canvas = GetComponent<qf::Canvas>()) {
    // Read before sorting is overridden, so the ball is drawn one step above its former order
    // while it flies over the others.
    int order = canvas->renderOrder();
    canvas->setOverrideSorting(true);
    canvas->setSortingOrder(order + 1);
  }
  if (m_Circle) {
    // Switched off as well as destroyed, so that contacts stop at once even if the removal itself
    // comes later.
    m_Circle->setEnabled(false);
    qf::GameObject::Destroy(m_Circle.get());
  }
  if (m_Rigidbody) qf::GameObject::Destroy(m_Rigidbody.get());
  for (auto* fx : {m_Cloud.get(), m_Aperture.get(), m_Halo.get()})
    if (fx) fx->Pause();
  // The rest of the board may merge during the flight; isDown stays raised until FinishLevel.
  holdsMergeLock_ = false;
  if (ObjectPool* pool = ObjectPool::Instance()) pool->Cando = true;

  qf::Transform* self = transform();
  Vector3 endScale{1, 1, 1};
  // Without a target display the ball comes back to where it is now, at scale 1, and the stage
  // still finishes.
  Vector3 endPos = self->position();
  Config* config = Config::Instance();
  if (config && config->SphereResultParent && config->SphereResultParent->childCount() > 0) {
    qf::Transform* shown = config->SphereResultParent->GetChild(0);
    endScale = shown->localScale();
    endPos = shown->position();
  }
  // The steps run one after another for 3 seconds in total: rise, swell to 3, shrink to the
  // display's scale, and move onto it.
  qf::tween::NewSequence()
      .Append(qf::tween::LocalMove(self, {0, 100, 0}, 1))
      .Append(qf::tween::Scale(self, 3, 0.5f))
      .Append(qf::tween::Scale(self, endScale, 0.5f))
      .Append(qf::tween::Move(self, endPos, 1))
      .AppendCallback([this] { FinishLevel(); })
      .SetTarget(gameObject());
}

void ClassSphere::CountStage() {
  // RefreshSphere, Config::Save and FinishLevel all call this for the same ball; without the guard
  // one pass would raise the stage several times.
  if (stageCounted_) return;
  stageCounted_ = true;
  DataManager::addLevelScore(1);
}

void ClassSphere::FinishLevel() {
  CountStage();
  Config* config = Config::Instance();
  if (config) {
    // Runs after the stage was counted, so the display moves to the new target, for example from
    // 512 to 1024.
    config->CreateLevel();
    config->isDown = false;
  }
  // Cleared before the ball is removed, so that OnDestroy does not touch isDown, which a later
  // ball may have raised by then.
  holdsStage_ = false;
  if (ObjectPool* pool = ObjectPool::Instance()) pool->DestorySpawn(gameObject());
  PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_PassCheckpoint, {true});
}

qf::Routine ClassSphere::UnspawnGravity() {
  co_await qf::WaitForSeconds(0.5);
  if (ObjectPool* pool = ObjectPool::Instance()) pool->Unspawn(gameObject());
  if (m_Gravity) m_Gravity->Stop();
}

// ---- Driver and templates -----------------------------------------------------------------------

void ClassSphere::Describe(nlohmann::json& out) const {
  out["sphereNum"] = sphereNum;
  out["sphereType"] = TypeText(sphereType);
  out["id"] = id;
  out["m_CircleRadius"] = m_CircleRadius;
}

void ClassSphere::ApplyFields(const nlohmann::json& f, const qf::TemplateContext&) {
  // The values are only stored; size, label and colours do not follow until the number is applied
  // through SetThisValue.
  qf::fields::Read(f, "sphereNum", sphereNum);
  qf::fields::Read(f, "m_Sizes", m_Sizes);
  qf::fields::Read(f, "X", X);
  qf::fields::Read(f, "Y", Y);
}

ClassSphere* ClassSphere::FirstIn(const qf::Transform* parent) {
  if (!parent) return nullptr;
  // Children without this component are passed over, so a container may hold decorations beside
  // its ball.
  for (int i = 0; i < parent->childCount(); ++i)
    if (auto* ball = parent->GetChild(i)->gameObject()->GetComponent<ClassSphere>()) return ball;
  return nullptr;
}
