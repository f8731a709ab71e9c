/*
 * Makes the balls of the board and decides which numbers come next. CreateSphere is the common
 * factory: CreateDefute and CreateTypeSphere fill the waiting slot through it, CreateLevel the
 * target display, and RestoreBalls the board. The stage kept by DataManager drives both the drawn
 * candidates and the target, so both change as soon as it rises. Save and RestoreBoard carry the
 * board through the saved record and share the OnBoard test, so a ball is not saved at a place
 * that restoring would refuse.
 */
#include "game/gameplay/Config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/Random.h"
#include "engine/physics/Physics2D.h"
#include "engine/store/Prefs.h"
#include "engine/ui/Effects.h"
#include "game/data/DataManager.h"
#include "game/data/IOperate.h"
#include "game/gameplay/ObjectPool.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(Config)

bool Config::m_First() const { return qf::Prefs::GetInt("First", 0) == 1; }

// m_First is true only while the count is exactly 1, so it turns false again at the second call.
void Config::SetFirst() { qf::Prefs::SetInt("First", qf::Prefs::GetInt("First", 0) + 1); }

bool Config::isExistsFile() const { return IOperate::Instance()->isExistsFile(DataManager::FILE_NAME); }

int Config::getPowBy(int n) {
  // 2^30 is the largest power of two an int holds, so larger exponents stay at 1073741824 instead
  // of overflowing; negative ones give 0.
  if (n < 0 || n > 30) return n < 0 ? 0 : 1 << 30;
  return 1 << n;
}

int Config::getResult(const std::vector<int>& rate, int total) {
  return ResultForDraw(rate, qf::Random::Range(1, total + 1));
}

int Config::ResultForDraw(const std::vector<int>& rate, int r) {
  // With rates 40, 30, 20, 10 and r from 1 to 100, 40 to 69 gives index 1, 70 to 89 gives 2 and 90
  // to 99 gives 3. Index 0 gets 1 to 39 and also 100, which no sum exceeds, so the shares come out
  // exactly as the rates say.
  int sum = 0;
  for (size_t i = 0; i < rate.size(); ++i) {
    sum += rate[i];
    if (r < sum) return static_cast<int>(i);
  }
  return 0;
}

std::array<int, 4> Config::StartIndexFor(int levelScore) {
  // Stage 5 gives b = 3 and the candidates 8, 16, 32 and 64. At very high stages getPowBy's limit
  // makes some or all four equal.
  int b = static_cast<int>(std::clamp<long long>(static_cast<long long>(levelScore) - 2, 1, 31));
  return {getPowBy(b), getPowBy(b + 1), getPowBy(b + 2), getPowBy(b + 3)};
}

float Config::WaitingY(float num) {
  float e = std::log2(num);
  // Up to 128 a ball hangs at -100; 256 hangs at -110 and 1024 at -130. A number of 0, as on a new
  // special ball, has no finite logarithm and takes the default.
  if (!std::isfinite(e) || e <= 7) return -100;
  return -100 - 10 * (e - 7);
}

int Config::getLevelScore() const {
  // Stage 1 gives 512 and stage 2 gives 1024. From stage 22 on the target stays at 2^30.
  return getPowBy(static_cast<int>(std::min<long long>(static_cast<long long>(DataManager::getLevelScore()) + 8, 31)));
}

bool Config::OnBoard(double x, double y) {
  // The wall and floor limits count as inside, the lid does not: y = -590 passes and y = 570
  // fails.
  return std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= kBoardHalfWidth && y >= kBoardFloorY && y < kBoardLidY;
}

std::array<int, 4> Config::m_GetStartIndex() const { return StartIndexFor(DataManager::getLevelScore()); }

ClassSphere* Config::WaitingBall() const { return ClassSphere::FirstIn(SphereCreateParent.get()); }

namespace {
void PlaceInSlot(ClassSphere* ball, float y) {
  if (auto* rect = ball->rectTransform()) rect->setAnchoredPosition3D({0, y, 0});
  ball->transform()->setLocalScale({1, 1, 1});
}
void ReadyInSlot(ClassSphere* ball) {
  // Spawning enables the collider, so this has to come after the ball is made; otherwise the
  // waiting ball could already touch others.
  if (ball->m_Circle) ball->m_Circle->setEnabled(false);
  if (ball->m_trailRenderer) ball->m_trailRenderer->setEnabled(true);
}
}  // namespace

void Config::CreateDefute() {
  if (!SphereCreateParent) {
    LogUtil::Error("Config", "no waiting slot: the next ball is not made");
    return;
  }
  ClassSphere* ball = WaitingBall();
  if (ball) {
    PlaceInSlot(ball, -100);
  } else {
    // The previewed number comes in, and the one after it is drawn for the preview.
    const int chosen = NextNumber();
    // Drawn only when a promised number is used up. A ball already in the slot leaves the preview
    // as it is.
    nextNum_ = DrawNumber();
    ball = CreateSphere(SphereCreateParent.get(), chosen, {0, -100}, ClassSphere::Type::nomal);
    if (!ball) return;
  }
  PlaceInSlot(ball, WaitingY(ball->sphereNum));
  ReadyInSlot(ball);
}

int Config::DrawNumber() const {
  std::array<int, 4> candidates = m_GetStartIndex();
  // The rates are meant as parts of 100. With isRangeResult off, m_Result names the same candidate
  // position each time.
  int index = isRangeResult ? getResult(m_StartRange, 100) : m_Result;
  index = std::clamp(index, 0, 3);  // a scene setting out of range picks the nearest candidate
  return candidates[static_cast<size_t>(index)];
}

int Config::NextNumber() {
  // Drawn once and kept, whatever the stage does meanwhile: the preview is a promise.
  if (nextNum_ == 0) nextNum_ = DrawNumber();
  return nextNum_;
}

ClassSphere* Config::CreateSphere(qf::Transform* parent, double value, qf::Vector2 pos, ClassSphere::Type type) {
  ObjectPool* pool = ObjectPool::Instance();
  if (!pool) {
    LogUtil::Error("Config", "no ObjectPool in the scene, no ball made");
    return nullptr;
  }
  ClassSphere* ball = pool->Spawn<ClassSphere>("m_Sphere", parent);
  if (!ball) return nullptr;
  // The locked height keeps the new ball hanging instead of falling. A ball meant for the board
  // needs this lifted, as RestoreBalls does.
  if (ball->m_Rigidbody)
    ball->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezePositionY | qf::RigidbodyConstraints2D::FreezeRotation);
  // The type comes before the number, since SetThisValue(float) does nothing unless the type is
  // nomal.
  ball->SetSphereType(type);
  if (type == ClassSphere::Type::nomal) {
    // Stored before the call below, which sizes and colours the ball from this field.
    ball->sphereNum = static_cast<float>(value);
    ball->SetThisValue(static_cast<float>(value));
  }
  // Ids rise with each ball made, so of two equal balls the newer one queues the merge and is the
  // one that stays.
  ball->id = ++id;
  if (auto* rect = ball->rectTransform()) rect->setAnchoredPosition3D({pos.x, pos.y, 0});
  ball->transform()->setLocalScale({1, 1, 1});
  ball->gameObject()->setName("Sphere_" + ToText(value));
  return ball;
}

void Config::CreateTypeSphere(ClassSphere::Type type) {
  if (!SphereCreateParent) {
    LogUtil::Error("Config", "no waiting slot: the special ball is not made");
    return;
  }
  ClassSphere* ball = WaitingBall();
  if (ball) {
    // The number is left in place under the new look; a universal ball replaces it with its
    // partner's when it merges.
    ball->SetSphereType(type);
    PlaceInSlot(ball, -100);
  } else {
    ball = CreateSphere(SphereCreateParent.get(), 0, {0, -100}, type);
    if (!ball) return;
  }
  ReadyInSlot(ball);
}

void Config::CreateLevel() {
  if (!SphereResultParent) {
    LogUtil::Error("Config", "no target display: the stage target is not shown");
    return;
  }
  float target = static_cast<float>(getLevelScore());
  ClassSphere* ball = ClassSphere::FirstIn(SphereResultParent.get());
  if (ball) {
    // The number has to be stored before SetThisValue, which takes the look from it.
    ball->sphereNum = target;
    ball->SetThisValue(target);
  } else {
    ball = CreateSphere(SphereResultParent.get(), target, {0, -100}, ClassSphere::Type::nomal);
    if (!ball) return;
    // The display ball shows the number only: no body, no contacts.
    if (ball->m_Circle) {
      ball->m_Circle->setEnabled(false);
      qf::GameObject::Destroy(ball->m_Circle.get());
    }
    if (ball->m_Rigidbody) qf::GameObject::Destroy(ball->m_Rigidbody.get());
  }
  // Comes last because SetThisValue sizes by the ladder: from stage 3 to 22 the target is the top
  // step and would be 220 wide, too large for a display kept at 150.
  if (auto* rect = ball->rectTransform()) rect->SetSize({150, 150});
}

void Config::SetFreeZeAll(bool isTrue) {
  // Covers the board's own children only. The waiting ball hangs under another container and keeps
  // its height lock, so letting go here does not drop it.
  if (!SphereParent) return;
  for (int i = 0; i < SphereParent->childCount(); ++i) {
    qf::GameObject* go = SphereParent->GetChild(i)->gameObject();
    if (!go->activeInHierarchy()) continue;
    if (auto* body = go->GetComponent<qf::Rigidbody2D>())
      body->setConstraints(isTrue ? qf::RigidbodyConstraints2D::FreezeAll : qf::RigidbodyConstraints2D::FreezeRotation);
  }
}

void Config::Save() {
  if (!isCanSave) return;
  if (!SphereParent) {
    // Without the board there is nothing to save; the saved board stays as it was.
    LogUtil::Error("Config", "no board: the saved board is kept");
    return;
  }
  std::vector<SphereInfo> list;
  int leftOut = 0;
  for (int i = 0; i < SphereParent->childCount(); ++i) {
    qf::GameObject* go = SphereParent->GetChild(i)->gameObject();
    // Balls already being destroyed (a restart, a merge) are gone for the player.
    if (!go->activeSelf() || go->IsPendingDestroy()) continue;
    auto* ball = go->GetComponent<ClassSphere>();
    if (!ball) continue;
    // Tested before the ball is added, so the passed stage and the ball that passed it are not
    // both kept.
    if (ball->inStageFlight()) {
      // Not a board ball any more: its stage is passed, whether or not the flight gets to end.
      ball->CountStage();
      continue;
    }
    SphereInfo info;
    info.id = ball->id;
    qf::Vector2 p = ball->rectTransform() ? ball->rectTransform()->anchoredPosition() : qf::Vector2{};
    info.pos = {p.x, p.y};
    info.num = ball->sphereNum;
    // The same limits are applied when restoring. One bad ball is left out and counted, and the
    // others are still saved.
    if (!OnBoard(info.pos[0], info.pos[1]) || !std::isfinite(info.num)) {
      ++leftOut;
      continue;
    }
    list.push_back(info);
  }
  if (leftOut)
    LogUtil::Error("Config", std::to_string(leftOut) + " ball(s) outside the board or without a finite place not saved");
  // One write of the whole list: an interrupted save leaves the old board or the new one.
  DataManager::setSphereInfo(list);
}

namespace {
// 2 up to 2^31, the largest number a ball can show, by powers of two.
bool IsBallNumber(double num) {
  if (!std::isfinite(num) || num < 2 || num > 2147483648.0) return false;
  int exp = 0;
  // frexp splits a number into a fraction from 0.5 up to 1 and a power of two, and the fraction is
  // exactly 0.5 for powers of two: 8 is 0.5 times 16, while 6 is 0.75 times 8 and fails.
  return std::frexp(num, &exp) == 0.5;
}
}  // namespace

void Config::RestoreBoard() { RestoreBalls(DataManager::getSphereInfo()); }

void Config::RestoreBalls(const std::vector<SphereInfo>& list) {
  if (!SphereParent) {
    if (!list.empty()) LogUtil::Error("Config", "no board: the saved balls are not restored");
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // Counts entries of the list, not balls made, so skipped entries use up the limit too.
    if (i >= DataManager::kMaxSavedBalls) {
      LogUtil::Error("Config", std::to_string(list.size() - i) + " saved balls beyond the first " +
                                   std::to_string(DataManager::kMaxSavedBalls) + " skipped");
      break;
    }
    const SphereInfo& s = list[i];
    double x = s.pos[0], y = s.pos[1];
    std::string why;
    // The first failing test gives the reason in the log, and an entry that fails does not stop
    // the ones after it.
    if (!IsBallNumber(s.num))
      why = "number " + ToText(s.num) + " is not a ball number";
    else if (!std::isfinite(x) || !std::isfinite(y))
      why = "place is not a number";
    else if (!OnBoard(x, y))
      why = "place (" + ToText(x) + ", " + ToText(y) + ") is off the board";
    if (!why.empty()) {
      LogUtil::Error("Config", "saved ball " + std::to_string(i) + " skipped: " + why);
      continue;
    }
    ClassSphere* ball = CreateSphere(SphereParent.get(), s.num, {static_cast<float>(x), static_cast<float>(y)},
                                     ClassSphere::Type::nomal);
    if (!ball) continue;
    // Restored balls count as older than every ball of this run; the sign flips at each save.
    long long restored = s.id != 0 ? -static_cast<long long>(s.id) : -static_cast<long long>(i);
    // Replaces the fresh id that CreateSphere gave: a saved 12 becomes -12, and a saved 0 takes
    // its list position instead. The negation is done in 64 bits and clamped because the lowest
    // int has no positive counterpart.
    ball->id = static_cast<int>(std::clamp<long long>(restored, INT32_MIN, INT32_MAX));
    // CreateSphere left the height locked; without this the restored ball would hang in the air.
    if (ball->m_Rigidbody) ball->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeRotation);
  }
}

void Config::Describe(nlohmann::json& out) const {
  out["isDown"] = isDown;
  // Reads 0 until the first number has been drawn.
  out["next"] = nextNum_;
  out["hasUniversal"] = hasUniversal;
  out["isCanSave"] = isCanSave;
  out["isOpenLottery"] = isOpenLottery;
  out["isOpenCheckpoint"] = isOpenCheckpoint;
  out["isLevelShow"] = isLevelShow;
  out["isVIbrate"] = isVIbrate;
  out["id"] = id;
  out["GetMoneyAward"] = GetMoneyAward;
}
