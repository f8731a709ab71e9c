/*
 * Plays the game by itself: once a frame it reads the scene, decides on at most one action and
 * feeds it to the event system as pointer input. Frame, run from an Input phase hook, does the
 * deciding and queues steps through Tap, TapNamed or PlanDrop; RunStep sends one step a frame
 * before anything new is decided. The state lives in the single Bot service, which Start resets
 * for a run and Describe reads for the driver's command. Merges and restarts arrive through game
 * events, deaths through the log.
 */
#include "game/startup/AutoPlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/physics/Rigidbody2D.h"
#include "engine/ui/EventSystem.h"
#include "game/data/DataManager.h"
#include "game/frame/PanelBase.h"
#include "game/frame/PanelMgr.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/rewards/RewardDialogsBot.h"
#include "sdk/ads/AdMediation.h"
#include "engine/core/Service.h"

using qf::GameObject;
using qf::Vector2;

namespace {

struct Ball {
  Vector2 pos;  // canvas units
  float r = 0;
  float num = 0;
  ClassSphere::Type type = ClassSphere::Type::nomal;
};

// Edges of the playing field, with y growing upwards: floor is the upper edge of the floor, death
// the lower edge of the lid. The defaults stay for whatever ReadBoardFrom does not find; ok tells
// whether both walls and the floor were found.
struct Board {
  bool ok = false;
  float left = 90, right = 990, floor = 340, death = 1500;
};

// One pointer step of a gesture, run on a frame of its own.
struct Step {
  enum class Kind { Down, Move, Up } kind;
  Vector2 pos;
};

// A reset stops the bot's play; its options, statistics and frame hook stay.
struct Bot : qf::Service<Bot, qf::ServiceReset::Notify> {
  // hooked must stay true here: the engine hook is still in place, and the next Start would
  // otherwise add a second one and run Frame twice a frame.
  void OnEngineReset() {
    running = false;
    gesture.clear();
  }
  bool running = false;
  bool finished = false;
  AutoPlay::Options options;
  AutoPlay::Stats stats;
  double start = 0;
  double nextAction = 0;
  double nextMinute = 60;
  // Time of the death being handled, -1 for none. An open dialog or the restart in Frame clears
  // it.
  double deathAt = -1;
  bool deathReported = false;
  double retryPressedAt = -1;
  double dialogSeenAt = -1;
  // Presses since a dialog came up, used as the attempt number so that a button without effect is
  // followed by another one.
  int dialogClicks = 0;
  int cashoutAt = -1;
  uint64_t lastDialog = 0;
  int lastLevelScore = -1;
  double nextLevelPoll = 0;
  double nextMenu = 0;
  int menuVisits = 0;
  bool dropping = false;
  std::deque<Step> gesture;
  std::set<uint64_t> escaped;
  bool hooked = false;
  // The board's tagged walls and lid, found again only when one of them went or they stop making a board.
  std::vector<qf::Ref<GameObject>> borders;
  std::vector<qf::Ref<GameObject>> lids;
};

Bot& B() { return Bot::Get(); }

double Now() { return qf::Time::time(); }

void Say(const std::string& line) {
  if (B().options.report) std::fprintf(stderr, "autoplay: %s\n", line.c_str());
}

std::vector<qf::Ref<GameObject>> Tagged(std::string_view tag) {
  std::vector<qf::Ref<GameObject>> out;
  for (GameObject* go : GameObject::FindGameObjectsWithTag(tag)) out.emplace_back(go);
  return out;
}

// An empty list counts as not alive. all_of would say true for it, and ReadBoard would then trust
// lists it has not filled.
bool AllAlive(const std::vector<qf::Ref<GameObject>>& refs) {
  return !refs.empty() && std::all_of(refs.begin(), refs.end(), [](const qf::Ref<GameObject>& r) { return bool(r); });
}

Board ReadBoardFrom(const std::vector<qf::Ref<GameObject>>& borders, const std::vector<qf::Ref<GameObject>>& lids) {
  Board b;
  bool haveL = false, haveR = false, haveF = false;
  for (const auto& ref : borders) {
    GameObject* go = ref.get();
    auto* rt = go ? go->rectTransform() : nullptr;
    if (!rt || !go->activeInHierarchy()) continue;
    qf::Rect r = rt->WorldRect();
    // Sorts the borders by shape and place, not by name: wider than high is the floor, the rest
    // lie left or right of x 540. A wall at x 60 with width 30 gives left 90, its inner edge.
    if (r.width > r.height) {
      b.floor = r.y + r.height;
      haveF = true;
    } else if (r.center().x < 540) {
      b.left = r.x + r.width;
      haveL = true;
    } else {
      b.right = r.x;
      haveR = true;
    }
  }
  for (const auto& ref : lids)
    if (GameObject* go = ref.get())
      if (auto* rt = go->rectTransform()) b.death = rt->WorldRect().y;
  b.ok = haveL && haveR && haveF;
  return b;
}

Board ReadBoard() {
  Bot& bot = B();
  // Uses the kept references while they still make a full board, else searches the tags again. The
  // second result may still have ok false.
  if (AllAlive(bot.borders) && AllAlive(bot.lids)) {
    Board b = ReadBoardFrom(bot.borders, bot.lids);
    if (b.ok) return b;
  }
  bot.borders = Tagged("Border");
  bot.lids = Tagged("Death");
  return ReadBoardFrom(bot.borders, bot.lids);
}

// The ClassSphere pointers are meant for the current frame; to know a ball later, keep its
// instance id as Watch does. Balls awaiting destruction are left out.
std::vector<std::pair<ClassSphere*, Ball>> BoardBalls() {
  std::vector<std::pair<ClassSphere*, Ball>> out;
  Config* config = Config::Instance();
  if (!config || !config->SphereParent) return out;
  qf::Transform* parent = config->SphereParent.get();
  for (int i = 0; i < parent->childCount(); ++i) {
    GameObject* go = parent->GetChild(i)->gameObject();
    auto* ball = go->GetComponent<ClassSphere>();
    if (!ball || !go->activeInHierarchy() || go->IsPendingDestroy()) continue;
    Ball b;
    b.pos = go->transform()->position();
    b.r = go->rectTransform() ? go->rectTransform()->rect().width / 2 : 60;
    b.num = ball->sphereNum;
    b.type = ball->sphereType;
    out.push_back({ball, b});
  }
  return out;
}

ClassSphere* Waiting() {
  Config* config = Config::Instance();
  return config ? ClassSphere::FirstIn(config->SphereCreateParent.get()) : nullptr;
}

PanelBase* OpenDialog() {
  if (!PanelMgr::hasInstance()) return nullptr;
  for (auto& [name, panel] : PanelMgr::GetInstance()->panels)
    if (panel && panel->gameObject()->activeInHierarchy()) return panel.get();
  return nullptr;
}

Vector2 CenterOf(const GameObject* go) {
  auto* rt = go->rectTransform();
  return rt ? rt->WorldRect().center() : Vector2(go->transform()->position());
}

// Only queues the press and release; RunStep sends them on two later frames, so the effect cannot
// be read right after the call.
void Tap(Vector2 at) {
  Bot& bot = B();
  bot.gesture.push_back({Step::Kind::Down, at});
  bot.gesture.push_back({Step::Kind::Up, at});
}

bool TapNamed(const char* name) {
  GameObject* go = GameObject::Find(name);
  if (!go || !go->activeInHierarchy()) return false;
  Tap(CenterOf(go));
  return true;
}

// The button of an open dialog that moves the game on, by the words its name carries.
GameObject* PickDialogButton(PanelBase* panel, int attempt) {
  std::vector<GameObject*> buttons;
  panel->gameObject()->VisitDepthFirst(false, [&](const GameObject* g) {
    // Quit ends the game, and with it the soak the bot is playing.
    if (g->name().rfind("Btn", 0) == 0 && g->name() != "Btn_Quit") buttons.push_back(const_cast<GameObject*>(g));
    return true;
  });
  if (buttons.empty()) return nullptr;
  static const char* kPrefer[] = {"Continue", "Restart", "Retry", "Get", "Open", "Ok", "OK", "Claim", "Next",
                                  "Sure", "Close", "Cancel", "Back", "No"};
  // Ranked by the first word matched, then by visiting order, unmatched ones last. Btn_Close,
  // Btn_Info and Btn_Get become Get, Close, Info; attempt 4 takes 4 % 3 = 1, Close. Going round
  // the list keeps a button without effect from blocking the run.
  std::vector<GameObject*> ordered;
  for (const char* word : kPrefer)
    for (GameObject* b : buttons)
      if (b->name().find(word) != std::string::npos && std::find(ordered.begin(), ordered.end(), b) == ordered.end())
        ordered.push_back(b);
  for (GameObject* b : buttons)
    if (std::find(ordered.begin(), ordered.end(), b) == ordered.end()) ordered.push_back(b);
  return ordered[static_cast<size_t>(attempt) % ordered.size()];
}

// Whether the pile reaches within 400 units of the death line (the waiting ball hangs right under
// the line and is not part of it).
bool PileHigh() {
  const Board board = ReadBoard();
  // With the line at 1500 a ball counts when its centre is below 1350 and its top above 1100:
  // centre 1050 with radius 60 reaches 1110 and makes the pile high.
  for (const auto& [ball, b] : BoardBalls())
    if (b.pos.y < board.death - 150 && b.pos.y + b.r > board.death - 400) return true;
  return false;
}

// Where to drop: the top of the pile where an equal number lies, else where the landing number is
// closest to the waiting one, preferring low piles.
float ChooseX(const Board& board, const ClassSphere* waiting, const std::vector<std::pair<ClassSphere*, Ball>>& balls) {
  float rw = waiting->rectTransform() ? waiting->rectTransform()->rect().width / 2 : 60;
  // The ball's centre must stay its radius away from both walls. With walls at 90 and 990 and a
  // radius of 60 the columns run from 150 to 930, 32.5 apart.
  float lo = board.left + rw, hi = board.right - rw;
  const bool universal = waiting->sphereType == ClassSphere::Type::universal;
  const bool gravity = waiting->sphereType == ClassSphere::Type::gravity;
  float bestX = (lo + hi) / 2, bestScore = -1e9f;
  const int columns = 25;
  for (int c = 0; c < columns; ++c) {
    float x = lo + (hi - lo) * static_cast<float>(c) / (columns - 1);
    const Ball* landing = nullptr;
    float landTop = board.floor;
    for (auto& [_, b] : balls) {
      // A graze within the outer fifth of the waiting ball's radius does not count as landing. Of
      // the balls left the highest top wins; with none the ball lands on the floor.
      if (std::fabs(b.pos.x - x) >= b.r + rw * 0.8f) continue;
      float top = b.pos.y + b.r;
      if (top > landTop) {
        landTop = top;
        landing = &b;
      }
    }
    float height = (landTop - board.floor) / std::max(1.f, board.death - board.floor);
    float score = -height * 40;
    if (landing) {
      // Distance in doublings, with values under 1 raised to 1 so that log2 stays finite. A
      // waiting 8 is 2 away from both 32 and 2: it loses 24 points on the 32 but 44 on the 2, as a
      // smaller number below costs 20 more. An equal number gains 100.
      float d = std::fabs(std::log2(std::max(landing->num, 1.f)) - std::log2(std::max(waiting->sphereNum, 1.f)));
      if (universal) score += std::log2(std::max(landing->num, 1.f)) * 12;
      else if (gravity) score -= height * 80;  // a heavy ball on a tall pile throws balls over the line
      else if (d == 0) score += 100;
      else score -= d * 12 + (landing->num < waiting->sphereNum ? 20 : 0);
    }
    // Up to 3 points of chance settle near ties; without them the leftmost of equal columns would
    // always win, because the comparison is strict.
    score += qf::Random::Range(0.f, 3.f);
    if (score > bestScore) {
      bestScore = score;
      bestX = x;
    }
  }
  return bestX;
}

void PlanDrop(const Board& board, ClassSphere* waiting) {
  Bot& bot = B();
  auto balls = BoardBalls();
  float x = ChooseX(board, waiting, balls);
  Vector2 slot = waiting->transform()->position();
  if (auto* parent = waiting->transform()->parent())
    if (auto* rt = parent->gameObject()->rectTransform()) slot = rt->WorldRect().center();
  // A drag begun at the canvas centre maps the pointer one to one onto the ball's offset.
  float centre = 540;
  // The press lands one pixel more than the drag threshold left of the centre, so the first move
  // to the centre is long enough to start the drag there.
  float threshold = qf::EventSystem::pixelDragThreshold() + 1;
  bot.gesture.push_back({Step::Kind::Down, {centre - threshold, slot.y}});
  bot.gesture.push_back({Step::Kind::Move, {centre, slot.y}});
  const int moves = 8;
  // From 540 to an x of 940 the pointer advances by 50 a move. With the press, the first move and
  // the release a drop takes 11 frames.
  for (int i = 1; i <= moves; ++i)
    bot.gesture.push_back({Step::Kind::Move, {centre + (x - centre) * static_cast<float>(i) / moves, slot.y}});
  bot.gesture.push_back({Step::Kind::Up, {x, slot.y}});
  // Tells RunStep that the coming release belongs to a drop; a tap's release must not count as
  // one.
  bot.dropping = true;
}

void Report(const std::string& what) {
  Bot& bot = B();
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s at %.0f s: score %d, best %d, merges %d, balls %zu, drops %d", what.c_str(),
                Now() - bot.start, DataManager::getScore(), DataManager::getMaxScore(), bot.stats.merges,
                BoardBalls().size(), bot.stats.drops);
  Say(buf);
  // The exact text "done" adds the closing summary, so the calls in Frame and this test must
  // agree.
  if (what != "done") return;
  std::string line = "dialogs opened:";
  for (auto& [name, n] : bot.stats.dialogsOpened) line += " " + name + " " + std::to_string(n);
  if (bot.stats.dialogsOpened.empty()) line += " none";
  line += "; answered " + std::to_string(bot.stats.dialogsAnswered) + ", ads watched " +
          std::to_string(bot.stats.adsWatched) + ", stages " + std::to_string(bot.stats.stages) + ", deaths " +
          std::to_string(bot.stats.deaths) + ", restarts " + std::to_string(bot.stats.restarts);
  Say(line);
  if (!RewardDialogsBot::Counts().empty()) {
    line = "reward dialogs:";
    for (const auto& [name, n] : RewardDialogsBot::Counts()) line += " " + name + " " + std::to_string(n);
    Say(line);
  }
}

void Subscribe() {
  Bot& bot = B();
  Config* config = Config::Instance();
  // Tagged by the bot: a new board (same address or not) is subscribed once.
  if (!config || config->QQMergaFront.HasOwner(&bot)) return;
  // The check above looks at QQMergaFront only and stands for both events, so the two must be
  // subscribed together, with &bot as owner.
  config->QQMergaFront.AddUnbound([] { ++B().stats.merges; }, &bot);
  config->RetryEvent.AddUnbound([] { ++B().stats.restarts; }, &bot);
}

void Watch(const Board& board) {
  Bot& bot = B();
  auto balls = BoardBalls();
  bot.stats.maxBalls = std::max<int>(bot.stats.maxBalls, static_cast<int>(balls.size()));
  double fastest = 0;
  for (auto& [ball, b] : balls) {
    if (auto* body = ball->GetComponent<qf::Rigidbody2D>()) {
      Vector2 v = body->velocity();
      fastest = std::max(fastest, static_cast<double>(v.magnitude()) * 100.0);
    }
    if (!board.ok) continue;
    bool out = b.pos.x < board.left || b.pos.x > board.right || b.pos.y < board.floor || b.pos.y > board.death + 400;
    // insert succeeds only for an id not seen before, so a ball that stays outside is counted and
    // logged once a run.
    if (out && bot.escaped.insert(ball->GetInstanceID()).second) {
      ++bot.stats.escapes;
      char buf[160];
      std::snprintf(buf, sizeof buf, "ball %d (%g) at (%.1f, %.1f) is off the board", ball->id, b.num, b.pos.x, b.pos.y);
      bot.stats.lastEscape = buf;
      qf::Log::Warning(std::string("autoplay: ") + buf);
    }
  }
  bot.stats.restSpeed = fastest;
  bot.stats.maxSpeed = std::max(bot.stats.maxSpeed, fastest);
}

void RunStep() {
  Bot& bot = B();
  Step s = bot.gesture.front();
  // Popped before it is sent: should a handler lead to OnEngineReset, the queue is emptied, and a
  // pop after that would act on an empty deque. The caller makes sure a step is there.
  bot.gesture.pop_front();
  switch (s.kind) {
    case Step::Kind::Down: qf::EventSystem::PointerDown(s.pos); break;
    case Step::Kind::Move: qf::EventSystem::PointerMove(s.pos); break;
    case Step::Kind::Up: qf::EventSystem::PointerUp(s.pos); break;
  }
  if (s.kind == Step::Kind::Up && bot.dropping) {
    bot.dropping = false;
    // Counts the drop only when the release emptied the slot; otherwise the ball is still waiting
    // and Frame plans again.
    if (Waiting() == nullptr) ++bot.stats.drops;
  }
}

// The order is the priority: statistics and time limit, queued steps, ad, dialog, lost level, menu
// visits, drop limit, special balls, cash-out and last a drop. A branch that acts returns, so
// later ones wait their turn.
void Frame() {
  Bot& bot = B();
  if (!bot.running) return;
  Subscribe();
  const double t = Now();
  const Board board = ReadBoard();
  Watch(board);

  if (t >= bot.nextLevelPoll) {
    bot.nextLevelPoll = t + 0.5;
    int ls = DataManager::getLevelScore();
    // -1 marks the first poll, which only sets the baseline, so stages from before the run are not
    // counted. A rise from 2 to 4 adds 2; a fall just moves the baseline.
    if (bot.lastLevelScore >= 0 && ls > bot.lastLevelScore) {
      bot.stats.stages += ls - bot.lastLevelScore;
      Report("stage " + std::to_string(ls) + " passed");
    }
    bot.lastLevelScore = ls;
  }
  if (t - bot.start >= bot.nextMinute) {
    Report("minute " + std::to_string(static_cast<int>(bot.nextMinute / 60)));
    bot.nextMinute += 60;
  }
  // Waits for an empty queue so that the time limit does not end the run between a press and its
  // release. seconds of 0 or less means no time limit.
  if (bot.options.seconds > 0 && t - bot.start >= bot.options.seconds && bot.gesture.empty()) {
    bot.finished = true;
    bot.running = false;
    Report("done");
    return;
  }
  if (!bot.gesture.empty()) {
    RunStep();
    return;
  }
  if (t < bot.nextAction) return;

  // A full-screen ad is watched to the end of its countdown, then closed with its close control.
  if (auto ad = qf::sdk::AdMediation::ShownAd()) {
    if (ad->remaining <= 0 && TapNamed("Btn_AdClose")) ++bot.stats.adsWatched;
    bot.nextAction = t + 0.5;
    return;
  }

  // An open dialog is answered by one of its buttons, once it has come in. A lost level's dialog
  // restarts the board itself.
  if (PanelBase* panel = OpenDialog()) {
    if (panel->gameObject()->GetInstanceID() != bot.lastDialog) {
      bot.lastDialog = panel->gameObject()->GetInstanceID();
      ++bot.stats.dialogsOpened[panel->gameObject()->name()];
    }
    // The dialog takes over the handling of a death, so the fallback restart below must not fire
    // as well.
    bot.deathAt = bot.retryPressedAt = -1;
    if (bot.dialogSeenAt < 0) bot.dialogSeenAt = t;
    if (t - bot.dialogSeenAt < 0.8) return;
    // mine without a button to press means wait and look again in half a second; PickDialogButton
    // must not step in then.
    if (auto reward = RewardDialogsBot::Pick(panel, bot.dialogClicks); reward.mine) {
      if (reward.press) {
        Tap(CenterOf(reward.press));
        ++bot.dialogClicks;
        ++bot.stats.dialogsAnswered;
      }
      bot.nextAction = t + (reward.press ? 1.0 : 0.5);
      return;
    }
    GameObject* button = PickDialogButton(panel, bot.dialogClicks);
    // Asked to restart on a visit, a player thinks again unless the pile is high: the board's progress
    // (a stage to pass) is kept.
    if (panel->gameObject()->name() == "Panel_Restart" && !PileHigh()) {
      panel->gameObject()->VisitDepthFirst(false, [&](const GameObject* g) {
        if (g->name() != "Btn_Close") return true;
        button = const_cast<GameObject*>(g);
        return false;
      });
    }
    if (button) {
      Tap(CenterOf(button));
      ++bot.dialogClicks;
      ++bot.stats.dialogsAnswered;
    }
    bot.nextAction = t + 1.0;
    return;
  }
  bot.dialogSeenAt = -1;
  bot.dialogClicks = 0;

  // A lost level asks for its dialog; without one, the restart goes through the restart button, and
  // without a restart dialog the board is restarted as that dialog would.
  if (bot.deathAt >= 0) {
    if (!bot.deathReported) {
      bot.deathReported = true;
      const Ball* top = nullptr;
      auto balls = BoardBalls();
      for (auto& [_, b] : balls)
        if (!top || b.pos.y + b.r > top->pos.y + top->r) top = &b;
      char buf[160];
      if (top) std::snprintf(buf, sizeof buf, "level lost: highest ball %g at (%.0f, %.0f), %zu balls", top->num, top->pos.x, top->pos.y, balls.size());
      Say(top ? buf : "level lost");
    }
    // For a death at 10 s: at 11 s without a dialog Btn_Retry is tapped, and at 12 s, still
    // without one, RetryEvent restarts the board. When the button is missing the second wait runs
    // all the same.
    if (t - bot.deathAt < 1.0) return;
    Config* config = Config::Instance();
    if (bot.retryPressedAt < 0) {
      bot.retryPressedAt = t;
      if (TapNamed("Btn_Retry")) return;
    }
    if (t - bot.retryPressedAt < 1.0) return;
    if (config) {
      Say("no restart dialog answered; restarting the board");
      config->RetryEvent.Invoke();
    }
    bot.deathAt = -1;
    bot.retryPressedAt = -1;
    bot.nextAction = t + 0.5;
    return;
  }

  // Soak runs also visit the settings (answered with its close button) and, every second time, the
  // restart dialog (answered with a restart after its video when the pile is high, else closed).
  if (bot.options.visitMenus && t >= bot.nextMenu) {
    // Moved on before the tap, so a missing button also waits 150 s. The visit counter starts at
    // 0: even visits go to the settings, odd ones to the restart dialog.
    bot.nextMenu = t + 150;
    if (TapNamed(bot.menuVisits++ % 2 ? "Btn_Retry" : "Btn_Setting")) {
      bot.nextAction = t + 0.5;
      return;
    }
  }

  if (bot.options.maxDrops > 0 && bot.stats.drops >= bot.options.maxDrops) {
    // With a time limit as well, the run goes on without drops until that ends it. Otherwise it
    // waits until the fastest ball is below 5, so late merges still count.
    if (bot.options.seconds <= 0 && bot.stats.restSpeed < 5) {
      bot.finished = true;
      bot.running = false;
      Report("done");
    }
    return;
  }

  Config* config = Config::Instance();
  ClassSphere* waiting = Waiting();
  if (!waiting || !config || config->isDown) return;

  if (bot.options.useSpecials && waiting->sphereType == ClassSphere::Type::nomal) {
    int drops = bot.stats.drops;
    // The drop count stays on the multiple until the next drop, but once the waiting ball is no
    // longer nomal the whole block is skipped and that ball gets dropped.
    if (drops > 0 && drops % 17 == 0 && DataManager::getUniversalNum() > 0 && !config->hasUniversal &&
        TapNamed("Btn_universal")) {
      ++bot.stats.specials;
      bot.nextAction = t + 0.3;
      return;
    }
    if (drops > 0 && drops % 29 == 0 && DataManager::getGravityNum() > 0 && TapNamed("Btn_gravity")) {
      ++bot.stats.specials;
      bot.nextAction = t + 0.3;
      return;
    }
  }
  // Now and then a look at the cash-out dialog, when the install shows its button.
  if (bot.stats.drops > 0 && bot.stats.drops % 61 == 0 && bot.cashoutAt != bot.stats.drops && TapNamed("Btn_with_draw")) {
    bot.cashoutAt = bot.stats.drops;
    bot.nextAction = t + 0.5;
    return;
  }
  PlanDrop(board, waiting);
  bot.nextAction = t + 1.3;
}

void Hook() {
  Bot& bot = B();
  if (bot.hooked) return;
  // Stop undoes neither registration, so both are made once; Frame returns at once while the bot
  // is not running.
  bot.hooked = true;
  qf::Engine::Get().AddHook(qf::Engine::Phase::Input, [] { Frame(); });
  qf::Log::messageReceived().AddUnbound([](const std::string& msg, const std::string&, qf::LogType) {
    Bot& b = B();
    // This log prefix is the bot's only sign of a death, so changing the game's message would
    // leave deaths unnoticed. Further such lines are ignored until the current death is handled.
    if (b.running && b.deathAt < 0 && msg.rfind("死亡>>>>", 0) == 0) {
      b.deathAt = Now();
      b.deathReported = false;
      ++b.stats.deaths;
    }
  });
}

}  // namespace

qf::GameObject* AutoPlay::DialogButton(PanelBase* panel, int attempt) { return PickDialogButton(panel, attempt); }

// Also restarts a bot that is already running: statistics, timers and queue begin anew, while the
// hooks and event subscriptions are kept.
void AutoPlay::Start(const Options& options) {
  Hook();
  Bot& bot = B();
  bot.options = options;
  bot.stats = {};
  bot.running = true;
  bot.finished = false;
  bot.start = Now();
  bot.nextAction = bot.start + 0.5;
  bot.nextMinute = 60;
  bot.deathAt = bot.retryPressedAt = bot.dialogSeenAt = -1;
  bot.dialogClicks = 0;
  bot.cashoutAt = -1;
  RewardDialogsBot::ResetCounts();
  bot.lastDialog = 0;
  bot.lastLevelScore = -1;
  bot.nextLevelPoll = 0;
  bot.nextMenu = bot.start + 150;
  bot.menuVisits = 0;
  bot.gesture.clear();
  bot.escaped.clear();
  bot.dropping = false;
}

// Ends play without the closing report and leaves finished as it is; Frame sets that flag only
// when a limit is reached.
void AutoPlay::Stop() { B().running = false; }
bool AutoPlay::running() { return B().running; }
bool AutoPlay::finished() { return B().finished; }
const AutoPlay::Stats& AutoPlay::stats() { return B().stats; }
double AutoPlay::elapsed() { return Now() - B().start; }

void AutoPlay::Describe(nlohmann::json& out) {
  const Stats& s = B().stats;
  out["running"] = B().running;
  out["finished"] = B().finished;
  out["elapsed"] = elapsed();
  out["drops"] = s.drops;
  out["merges"] = s.merges;
  out["stages"] = s.stages;
  out["restarts"] = s.restarts;
  out["specials"] = s.specials;
  out["dialogsAnswered"] = s.dialogsAnswered;
  out["dialogsOpened"] = s.dialogsOpened;
  out["adsWatched"] = s.adsWatched;
  out["deaths"] = s.deaths;
  out["escapes"] = s.escapes;
  out["lastEscape"] = s.lastEscape;
  out["maxBalls"] = s.maxBalls;
  out["maxSpeed"] = s.maxSpeed;
  out["restSpeed"] = s.restSpeed;
  out["rewardDialogs"] = RewardDialogsBot::Counts();
}

namespace {

// The driver's command for the bot, for tests and soak runs.
nlohmann::json AutoPlayCmd(const nlohmann::json& cmd) {
  using nlohmann::json;
  qf::CommandArgs a(cmd, {"seconds", "drops", "specials", "stop"});
  // stop wins over the other arguments. With neither stop nor a limit the command only reports, so
  // a driver can use it to poll the run.
  if (a.OptBool("stop").value_or(false)) {
    AutoPlay::Stop();
  } else if (a.Has("seconds") || a.Has("drops")) {
    AutoPlay::Options o;
    // 0 means no limit: drops 20 alone ends the run after 20 drops, and with both at 0 the bot
    // plays until it is stopped.
    o.seconds = a.OptNumber("seconds", 0, 1e7).value_or(0);
    o.maxDrops = static_cast<int>(a.OptInteger("drops", 0, 1000000).value_or(0));
    o.useSpecials = a.OptBool("specials").value_or(true);
    AutoPlay::Start(o);
  }
  json out;
  AutoPlay::Describe(out);
  return json{{"autoplay", out}};
}

// Registers the command during static initialisation, without a call from elsewhere; the comma
// expression only supplies a value for the constant.
[[maybe_unused]] const bool registered = (qf::Driver::RegisterCommand("autoplay", AutoPlayCmd), true);

}  // namespace
