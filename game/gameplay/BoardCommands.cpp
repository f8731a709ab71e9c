// Driver commands of the board, for tests and soak runs: put balls on the board, read the board in
// one answer, raise the board's events as the dialogs do, and run the bot.
#include <nlohmann/json.hpp>

#include "engine/automation/Driver.h"
#include "engine/physics/Collider2D.h"
#include "engine/physics/Rigidbody2D.h"
#include "engine/resources/Fields.h"
#include "game/startup/AutoPlay.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"

namespace {

using json = nlohmann::json;
using qf::CommandArgs;
using qf::DriverError;

// Entry check for the commands that need the balls' parent: until the main scene has set it, they
// end in an error reply and never reach a null parent.
Config& Board() {
  Config* config = Config::Instance();
  if (!config || !config->SphereParent) throw DriverError("the main scene is not set up yet");
  return *config;
}

// Names are matched exactly, in the spelling listed in the error text.
ClassSphere::Type TypeFrom(const std::string& name) {
  if (name == "nomal") return ClassSphere::Type::nomal;
  if (name == "gravity") return ClassSphere::Type::gravity;
  if (name == "universal") return ClassSphere::Type::universal;
  throw DriverError("unknown ball type '" + name + "' (nomal, gravity, universal)");
}

// The one description of a ball, shared by the spawn reply and the board listing. Without a rect
// transform, position and size read 0; without a body or collider, the "velocity" or "collider"
// key is left out.
json BallJson(const ClassSphere* ball) {
  json j;
  j["id"] = ball->id;
  j["num"] = ball->sphereNum;
  j["type"] = ClassSphere::TypeText(ball->sphereType);
  j["name"] = ball->gameObject()->name();
  qf::Vector2 a = ball->rectTransform() ? ball->rectTransform()->anchoredPosition() : qf::Vector2{};
  qf::Vector3 w = ball->transform()->position();
  j["pos"] = {a.x, a.y};
  j["world"] = {w.x, w.y};
  j["size"] = ball->rectTransform() ? ball->rectTransform()->rect().width : 0;
  if (auto* body = ball->GetComponent<qf::Rigidbody2D>()) {
    qf::Vector2 v = body->velocity();
    // A body velocity of (0.5, -2) is reported as (50, -200).
    j["velocity"] = {v.x * 100, v.y * 100};  // canvas units per second
  }
  if (auto* c = ball->GetComponent<qf::CircleCollider2D>()) j["collider"] = c->enabled();
  return j;
}

// Makes a ball through Config::CreateSphere and then sets it loose. Arguments are checked before
// anything is created, so a bad type or position leaves the board as it was.
json Spawn(const json& cmd) {
  CommandArgs a(cmd, {"num", "pos", "type"});
  Config& config = Board();
  ClassSphere::Type type = TypeFrom(a.OptString("type").value_or("nomal"));
  // When left out, the number is 2 for a nomal ball and 0 for the two special types.
  double num = a.OptNumber("num", 0, 1e9).value_or(type == ClassSphere::Type::nomal ? 2 : 0);
  qf::Vector2 pos = a.Point("pos");
  // A ball off the board would rest out of play and be saved where no restore can take it.
  if (!Config::OnBoard(pos.x, pos.y))
    throw DriverError("'pos' " + json(cmd["pos"]).dump() + " is outside the board (x from -450 to 450, y from -590 to below 570)");
  ClassSphere* ball = config.CreateSphere(config.SphereParent.get(), num, pos, type);
  if (!ball) throw DriverError("no ball could be made (is the ball template there?)");
  // A special ball gets its number written straight into the field, so the reply shows the value
  // that was asked for.
  if (type != ClassSphere::Type::nomal) ball->sphereNum = static_cast<float>(num);
  // A ball on the board falls and rolls; only its turning is held, as after a drop.
  if (auto* body = ball->GetComponent<qf::Rigidbody2D>()) body->setConstraints(qf::RigidbodyConstraints2D::FreezeRotation);
  // Enabled explicitly, so the ball collides whatever state CreateSphere left the collider in.
  if (auto* c = ball->GetComponent<qf::CircleCollider2D>()) c->setEnabled(true);
  return json{{"ball", BallJson(ball)}};
}

// Gathers balls in play, the waiting ball, the next number, the target and the merge queue in one
// reply, so a test sees them all at the same moment.
json BoardState(const json& cmd) {
  CommandArgs a(cmd, {});
  Config& config = Board();
  json balls = json::array();
  const qf::Transform* parent = config.SphereParent.get();
  for (int i = 0; i < parent->childCount(); ++i) {
    qf::GameObject* go = parent->GetChild(i)->gameObject();
    // An object marked for destruction can still be among the children; without this test a ball
    // on its way out would be listed as in play.
    if (go->IsPendingDestroy()) continue;
    if (auto* b = go->GetComponent<ClassSphere>()) balls.push_back(BallJson(b));
  }
  json out{{"balls", balls}, {"isDown", config.isDown}, {"hasUniversal", config.hasUniversal}};
  // The waiting ball hangs under a different parent, so it is not among "balls"; null means there
  // is none.
  const ClassSphere* waiting = ClassSphere::FirstIn(config.SphereCreateParent.get());
  out["waiting"] = waiting ? BallJson(waiting) : json(nullptr);
  out["next"] = config.NextNumber();
  const ClassSphere* target = ClassSphere::FirstIn(config.SphereResultParent.get());
  // No target is reported as null, which a reader can tell from a target numbered 0. Both branches
  // are json because the conditional needs one common type.
  out["target"] = target ? json(target->sphereNum) : json(nullptr);
  // Without a pool the two keys are absent, not false and 0.
  if (ObjectPool* pool = ObjectPool::Instance()) {
    out["Cando"] = pool->Cando;
    out["queued"] = pool->MergeEvents.size();
  }
  return out;
}

// Needs only the Config singleton, not the balls' parent, so it can be used earlier than the
// commands that go through Board().
json RaiseEvent(const json& cmd) {
  CommandArgs a(cmd, {"name", "value", "flag"});
  Config* config = Config::Instance();
  if (!config) throw DriverError("no board singleton");
  std::string name = a.String("name");
  // Only RefreshMoney reads "value" and only isWipes reads "flag"; the other events carry no
  // argument.
  if (name == "RetryEvent") config->RetryEvent.Invoke();
  else if (name == "LevelUp") config->LevelUp.Invoke();
  else if (name == "JudgeLevelUp") config->JudgeLevelUp.Invoke();
  else if (name == "SetInfo") config->SetInfo.Invoke();
  else if (name == "updateMoney") config->updateMoney.Invoke();
  else if (name == "CreatRed") config->CreatRed.Invoke();
  else if (name == "showRedBag") config->showRedBag.Invoke();
  else if (name == "RefreshMoney") config->RefreshMoney.Invoke(a.Number("value", -1e9, 1e9));
  else if (name == "isWipes") config->isWipes.Invoke(a.Bool("flag"));
  else throw DriverError("unknown board event '" + name + "'");
  // Reached only after Invoke has returned, since an unknown name throws.
  return json{{"raised", name}};
}

// "stop" wins over the other fields. Without it, "seconds" or "drops" starts the bot, while
// "specials" alone starts nothing and the command just reports.
json AutoPlayCmd(const json& cmd) {
  CommandArgs a(cmd, {"seconds", "drops", "specials", "stop"});
  if (a.OptBool("stop").value_or(false)) {
    AutoPlay::Stop();
  } else if (a.Has("seconds") || a.Has("drops")) {
    AutoPlay::Options o;
    // A limit left out is passed on as 0: {"drops": 50} gives seconds 0, maxDrops 50 and
    // useSpecials true.
    o.seconds = a.OptNumber("seconds", 0, 1e7).value_or(0);
    o.maxDrops = static_cast<int>(a.OptInteger("drops", 0, 1000000).value_or(0));
    o.useSpecials = a.OptBool("specials").value_or(true);
    AutoPlay::Start(o);
  }
  json out;
  // Asked for after the start or stop, so the reply describes the state that follows it.
  AutoPlay::Describe(out);
  return json{{"autoplay", out}};
}

// The lambda runs during static initialisation, which makes the commands available without a call
// from elsewhere. The bool exists only to have something to initialise.
[[maybe_unused]] const bool registered = [] {
  qf::Driver::RegisterCommand("spawn", Spawn);
  qf::Driver::RegisterCommand("board", BoardState);
  qf::Driver::RegisterCommand("board_event", RaiseEvent);
  qf::Driver::RegisterCommand("autoplay", AutoPlayCmd);
  return true;
}();

}  // namespace
