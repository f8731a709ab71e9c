/*
 * Records what a run takes from outside as JSON lines and feeds it back later, checking a digest
 * of the game's state after each frame. StartRecording or StartReplay sets the mode and hooks the
 * engine's frame events; FinishRecording or FinishReplay ends the run. While recording, inputs go
 * through WriteLine into a trimmed memory tail and, if asked, a file. For a replay, Load checks a
 * file, StartReplay splits its lines into one queue per kind, and the input functions take from
 * the fronts of those queues. Mismatches end up in Differs, which keeps the earliest one.
 */
#include "engine/replay/Replay.h"

#include <box2d/box2d.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/ui/EventSystem.h"
#include "engine/core/Service.h"

namespace qf::replay {
namespace {

constexpr const char* kDigest = "d";
// RecentText searches for this value spelled out inside a string literal, so the two have to
// change together.
constexpr const char* kEnd = "end";
constexpr const char* kInput = "in";  // window input pumped before a frame
constexpr const char* kFrameTime = "dt";

struct Kept {
  double at;  // unscaled time of its frame
  std::string line;
};

// Kept across resets: a recording or a replay spans the process.
struct State : Service<State, ServiceReset::Keep> {
  // Recursive because callbacks run while it is held: the live reading in Reading and the game's
  // digest in FrameDigest may call functions here that lock it again.
  std::recursive_mutex m;  // readings may come from an SDK's thread
  Mode mode = Mode::Off;
  // recording
  json header;
  // Empty until a recording starts; RecentText takes that as having nothing to report.
  std::string headerLine;
  std::FILE* file = nullptr;
  std::deque<Kept> kept;
  double keepSeconds = 300;
  bool dropped = false;  // lines older than keepSeconds have gone
  // replay
  std::map<std::string, std::deque<json>, std::less<>> queues;
  // Null until a replay starts, which makes endFrame answer -1.
  json end;
  std::optional<Difference> diff;
  bool finished = false;
  // both
  uint64_t mix = Hash("");
  // Digest of the last frame that ended. Reports are cut at a frame's end, so they use this one
  // instead of computing a new one.
  uint64_t lastDigest = 0;
  std::function<uint64_t()> gameDigest;
  // The engine handlers stay bound for good and check the mode themselves, so Reset leaves this
  // set; clearing it would bind them twice.
  bool hooked = false;
};

State& S() { return State::Get(); }

// Padded to 16 digits, so digests can be compared as text: 255 gives "00000000000000ff". The
// buffer's 17th byte is the terminator.
std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// Without indentation, and with newlines in strings escaped, a value stays on one line, as the
// file format needs. Invalid UTF-8 is replaced, where the default handler would throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Differences are not found in frame order, so an earlier frame replaces a later one and a tie
// keeps the first. If frame 40 differs and FinishReplay then finds an input of frame 12 never
// taken, the result names 12, while the log has only the message for 40.
void Differs(int64_t frame, std::string what) {
  State& s = S();
  if (!s.diff || frame < s.diff->frame) {
    if (!s.diff) Log::Warning("replay: differs from the recording at frame " + std::to_string(frame) + ": " + what);
    s.diff = Difference{frame, std::move(what)};
  }
}

void WriteLine(const std::string& line) {
  State& s = S();
  s.kept.push_back({Time::unscaledTime(), line});
  // Only lines strictly older than the window go: with 300 seconds kept at time 1000, a line from
  // 699 is dropped and one from 700 stays. The file is not trimmed.
  while (!s.kept.empty() && s.kept.front().at < Time::unscaledTime() - s.keepSeconds) {
    s.kept.pop_front();
    s.dropped = true;
  }
  if (s.file) {
    std::fwrite(line.data(), 1, line.size(), s.file);
    std::fputc('\n', s.file);
  }
}

// Stamps the current frame. FrameSeconds needs the next frame's number, so it builds its line
// itself.
void Put(std::string_view kind, json v) {
  json line = json::object();
  line["f"] = Time::frameCount();
  line["k"] = kind;
  line["v"] = std::move(v);
  WriteLine(Dump(line));
}

// Hashes the eight bytes as they lie in memory, continuing from h. Digests therefore match only
// between machines of the same byte order.
uint64_t Mix64(uint64_t h, uint64_t v) { return Hash(std::string_view(reinterpret_cast<const char*>(&v), sizeof v), h); }
// Takes the exact bit pattern, so the smallest rounding difference counts, and so does 0.0 against
// -0.0. The 64-bit result lets callers shift it by 32 without losing bits.
uint64_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The state a frame leaves: the frame, the random source's draws, every body's pose and speed, the
// bytes written to the record files so far, and the game's own digest.
uint64_t FrameDigest() {
  State& s = S();
  // What is mixed, and in which order, is part of the recording format: a change here makes
  // existing recordings differ from their first digest on.
  uint64_t h = Hash("frame");
  h = Mix64(h, static_cast<uint64_t>(Time::frameCount()));
  h = Mix64(h, Random::draws());
  // Bodies are mixed in the world's list order, so the same bodies created in another order give
  // another digest.
  for (const b2Body* b = PhysicsWorld::Get().world().GetBodyList(); b; b = b->GetNext()) {
    const b2Vec2 p = b->GetPosition(), v = b->GetLinearVelocity();
    h = Mix64(h, Bits(p.x) << 32 | Bits(p.y));
    h = Mix64(h, Bits(v.x) << 32 | Bits(v.y));
    h = Mix64(h, Bits(b->GetAngle()));
  }
  h = Mix64(h, s.mix);
  // A digest function registered for the recording has to be registered for the replay too, or the
  // frames cannot match.
  if (s.gameDigest) h = Mix64(h, s.gameDigest());
  return h;
}

void OnFrameStart() {
  State& s = S();
  if (s.mode != Mode::Replay) return;
  // Window input of the recording, pumped before this frame as the window would.
  for (const json& e : Due(kInput)) {
    const std::string ev = e.value("e", "");
    // Evaluated only by the events that have a position; for "text" or "leave" the lookup of "p"
    // would throw.
    auto at = [&] {
      const json& p = e.at("p");
      return Vector2{p.at(0).get<float>(), p.at(1).get<float>()};
    };
    auto button = static_cast<PointerButton>(e.value("b", 0));
    // The names here and those WellFormed accepts for window input have to stay the same set: one
    // missing there stops the file from loading, one missing here is dropped silently.
    if (ev == "down") EventSystem::PointerDown(at(), button);
    else if (ev == "up") EventSystem::PointerUp(at(), button);
    else if (ev == "move") EventSystem::PointerMove(at());
    else if (ev == "scroll") EventSystem::Scroll(at(), {e.at("d").at(0).get<float>(), e.at("d").at(1).get<float>()});
    else if (ev == "text") EventSystem::TypeText(e.value("t", ""));
    else if (ev == "backspace") EventSystem::KeyBackspace();
    else if (ev == "submit") EventSystem::KeySubmit();
    else if (ev == "leave") EventSystem::PointerLeave();
  }
}

void OnFrameEnd() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode == Mode::Off) return;
  const uint64_t d = FrameDigest();
  // Set before the check for a finished replay, so it follows the running game in both modes.
  s.lastDigest = d;
  if (s.mode == Mode::Record) {
    Put(kDigest, Hex(d));
    if (s.file && Time::frameCount() % 60 == 0) std::fflush(s.file);
    return;
  }
  // FinishReplay has given its verdict; frames that still run after it are not compared.
  if (s.finished) return;
  const int64_t frame = Time::frameCount();
  auto& q = s.queues[kDigest];
  while (!q.empty() && q.front().at("f").get<int64_t>() < frame) q.pop_front();  // frames skipped: counted below
  // With digests left for frames 12 and 13, frame 11 finds 12 at the front and has nothing to
  // compare with. The 12 stays queued for its own frame.
  if (q.empty() || q.front().at("f").get<int64_t>() != frame) {
    // Frames past the recording's end are not reported here; FinishReplay reports the overrun
    // once.
    if (frame <= endFrame()) Differs(frame, "the recording has no state for this frame");
    return;
  }
  const std::string want = q.front().at("v").get<std::string>();
  q.pop_front();
  if (want != Hex(d)) Differs(frame, "the game's state differs (digest " + Hex(d) + ", recorded " + want + ")");
}

void Hook() {
  State& s = S();
  if (s.hooked) return;
  s.hooked = true;
  Engine::Get().onFrameStart().AddUnbound([] { OnFrameStart(); });
  Engine::Get().onFrameEnd().AddUnbound([] { OnFrameEnd(); });
}

bool IsPoint(const json& p) { return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number(); }

// Whether a recorded value has the shape its kind needs, so a replay never trips over a damaged one.
bool WellFormed(const std::string& k, const json& v) {
  // A kind not listed in this function falls through to false, and Load then refuses the whole
  // file. A new kind of input has to be added here before its recordings can be replayed.
  if (k == kDigest || k == "wall" || k == "id" || k == "local_time" || k == "day_clock" || k == "clock_seed" ||
      k == "attribution" || k == "cmd")
    return v.is_string();
  if (k == "cmd_end") return v.is_number_integer();
  if (k == kFrameTime) return v.is_number() && v.get<double>() >= 0;
  if (k == "http_request") return v.is_object();
  // The object check comes first because value() throws on anything else. A missing member comes
  // back as null and fails the type check.
  if (k == "bot") return v.is_object() && v.value("seconds", json()).is_number();
  if (k == "ads")
    return v.is_object() && v.value("type", json()).is_string() &&
           (v["type"] == "init" ? v.value("message", json()).is_string() : v.value("unit", json()).is_string());
  if (k == "http") {
    if (!v.is_object() || !v.value("id", json()).is_number_unsigned() || !v.value("status", json()).is_number_integer() ||
        !v.value("error", json()).is_string() || !v.value("body", json()).is_string() || !v.value("headers", json()).is_array())
      return false;
    for (const json& h : v["headers"])
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) return false;
    return true;
  }
  if (k == kInput) {
    if (!v.is_object() || !v.value("e", json()).is_string()) return false;
    const std::string e = v["e"].get<std::string>();
    if (e == "down" || e == "up" || e == "move") {
      // A missing button counts as 0, the same default OnFrameStart uses.
      const json b = v.value("b", json(0));
      return IsPoint(v.value("p", json())) && b.is_number_integer() && b.get<int>() >= 0 && b.get<int>() <= 2;
    }
    if (e == "scroll") return IsPoint(v.value("p", json())) && IsPoint(v.value("d", json()));
    if (e == "text") return v.value("t", json()).is_string();
    return e == "backspace" || e == "submit" || e == "leave";
  }
  return false;
}

}  // namespace

// Passing an earlier result as h continues it: hashing "a" and then "b" from that result equals
// hashing "ab". Mix and Mix64 build on this.
uint64_t Hash(std::string_view bytes, uint64_t h) {
  // Unsigned on purpose: a signed char would extend its sign for bytes from 128 up and change the
  // hash on some platforms.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

Mode mode() { return S().mode; }

// An empty path records to memory only. If the file cannot be opened, the mode is left as it was
// and nothing is hooked.
bool StartRecording(json header, const std::filesystem::path& file, std::string* error, double keepSeconds) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (!file.empty()) {
    // Private: it holds what the player's game holds.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    s.file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!s.file) {
      // A failed fdopen does not close the descriptor, so it is closed here.
      if (fd >= 0) ::close(fd);
      if (error) *error = "cannot write the recording '" + file.string() + "': " + std::strerror(errno);
      return false;
    }
    // Static because stdio uses the buffer until fclose, long after this function returns. It has
    // to be set before the first write to the stream.
    static char buffer[1 << 16];
    std::setvbuf(s.file, buffer, _IOFBF, sizeof buffer);
  }
  header["k"] = "header";
  s.header = std::move(header);
  s.headerLine = Dump(s.header);
  // The header bypasses WriteLine, so it is not among the kept lines and cannot age out;
  // RecentText writes its own from the stored header.
  if (s.file) {
    std::fputs(s.headerLine.c_str(), s.file);
    std::fputc('\n', s.file);
  }
  s.keepSeconds = keepSeconds;
  s.mode = Mode::Record;
  Hook();
  return true;
}

void FinishRecording() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode != Mode::Record) return;
  // After the quit hook: what it saved counts too.
  s.lastDigest = FrameDigest();
  json end{{"k", kEnd}, {"f", Time::frameCount()}, {"v", Hex(s.lastDigest)}};
  // This line also lands in the kept lines, which is why RecentText skips end lines.
  WriteLine(Dump(end));
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
  s.mode = Mode::Off;
}

std::optional<Loaded> Load(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Loaded> {
    if (error) *error = "the recording '" + file.string() + "' " + why;
    return std::nullopt;
  };
  std::ifstream in(file);
  if (!in) return fail("cannot be read: " + std::string(std::strerror(errno)));
  Loaded out;
  std::string text;
  int64_t n = 0, lastFrame = 0;
  bool ended = false;
  while (std::getline(in, text)) {
    ++n;
    if (ended) return fail("goes on after its end line (line " + std::to_string(n) + ")");
    // Exceptions are off: bad JSON gives a discarded value, which the checks below turn into an
    // error message.
    json j = json::parse(text, nullptr, false);
    if (n == 1) {
      if (!j.is_object() || j.value("k", json()) != "header" || j.value("format", json()) != "quillfern-recording")
        return fail("is not a recording of this game (no header on its first line)");
      if (j.contains("tailFromFrame"))
        return fail("holds only the last minutes of a longer game (from frame " + Dump(j["tailFromFrame"]) +
                    "): it cannot be replayed from the start");
      out.header = std::move(j);
      continue;
    }
    if (j.is_discarded() || !j.is_object() || !j.contains("k") || !j["k"].is_string())
      return fail("is damaged: line " + std::to_string(n) + " is not a recorded line");
    const std::string k = j["k"].get<std::string>();
    // An end line may lack its value; FinishReplay then reports that the final state differs.
    if (!j.contains("f") || !j["f"].is_number_integer() || (k != kEnd && !j.contains("v")))
      return fail("is damaged: line " + std::to_string(n) + " lacks its frame or value");
    int64_t f = j["f"].get<int64_t>();
    // Equal frames are fine, since one frame may hold several inputs: 7, 7, 8 passes and 8, 7
    // fails. Due and OnFrameEnd look only at the front of a queue and rely on this order.
    if (f < lastFrame) return fail("is damaged: line " + std::to_string(n) + " goes back to frame " + std::to_string(f));
    lastFrame = f;
    if (k == kEnd) {
      out.end = std::move(j);
      ended = true;
      continue;
    }
    // Checked before the line is stored, so the code that takes it can read its members without
    // testing them again.
    if (!WellFormed(k, j["v"]))
      return fail("is damaged: line " + std::to_string(n) + " holds no input of kind '" + k + "' this program knows");
    out.lines.push_back(std::move(j));
  }
  if (n == 0) return fail("is empty");
  if (!ended) return fail("is cut off after frame " + std::to_string(lastFrame) + " (it has no end line)");
  return out;
}

void StartReplay(Loaded rec) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  s.queues.clear();
  for (json& l : rec.lines) {
    // Copied out before the line is moved into its queue. Lines of one kind keep their order; the
    // order between kinds survives only through their frame numbers.
    std::string k = l["k"].get<std::string>();
    s.queues[k].push_back(std::move(l));
  }
  s.header = std::move(rec.header);
  s.end = std::move(rec.end);
  s.diff.reset();
  s.finished = false;
  s.mode = Mode::Replay;
  Hook();
}

int64_t endFrame() {
  State& s = S();
  return s.mode == Mode::Replay && s.end.is_object() ? s.end.value("f", int64_t{-1}) : -1;
}

std::optional<Difference> firstDifference() { return S().diff; }

// Call it after the quit hook, since a whole recording's final digest includes what that hook
// saved.
bool FinishReplay() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode != Mode::Replay) return false;
  // A report ends at a frame's end, a whole recording after the quit hook.
  const uint64_t digest = s.end.value("report", false) ? s.lastDigest : FrameDigest();
  const int64_t frame = Time::frameCount();
  // The difference is placed where the shorter run stopped: a replay ending at 480 against a
  // recording ending at 500 gives frame 480.
  if (frame != endFrame())
    Differs(std::min(frame, endFrame()), "the replay ended at frame " + std::to_string(frame) +
                                             ", the recording at frame " + std::to_string(endFrame()));
  else if (s.end.value("v", "") != Hex(digest))
    Differs(frame, "the final state differs");
  // Leftover digests are not counted, because the frame comparison above covers a replay that
  // stopped early.
  for (auto& [kind, q] : s.queues)
    if (!q.empty() && kind != kDigest)
      Differs(q.front().at("f").get<int64_t>(), std::to_string(q.size()) + " recorded input(s) of kind '" + kind +
                                                   "' were never taken");
  // The mode stays Replay, so endFrame still answers after this.
  s.finished = true;
  return !s.diff;
}

void Note(std::string_view kind, json data) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode == Mode::Record) Put(kind, std::move(data));
}

std::vector<json> Due(std::string_view kind) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  std::vector<json> out;
  if (s.mode != Mode::Replay) return out;
  auto it = s.queues.find(kind);
  if (it == s.queues.end()) return out;
  const int64_t frame = Time::frameCount();
  auto& q = it->second;
  // With inputs of frames 3, 5, 5 and 6 waiting at frame 5, the first three are handed out, the
  // one of frame 3 counts as a difference, and the 6 stays.
  while (!q.empty() && q.front().at("f").get<int64_t>() <= frame) {
    int64_t f = q.front().at("f").get<int64_t>();
    if (f < frame) Differs(f, "a recorded input of kind '" + std::string(kind) + "' was not taken at its frame");
    out.push_back(std::move(q.front().at("v")));
    q.pop_front();
  }
  return out;
}

// Hands out the whole line, where Due gives only the value, and counts no difference for its
// frame.
std::optional<json> Next(std::string_view kind) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  auto it = s.queues.find(kind);
  if (s.mode != Mode::Replay || it == s.queues.end() || it->second.empty()) return std::nullopt;
  json out = std::move(it->second.front());
  it->second.pop_front();
  return out;
}

bool HasDue(std::string_view kind) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode != Mode::Replay) return false;
  auto it = s.queues.find(kind);
  return it != s.queues.end() && !it->second.empty() && it->second.front().at("f").get<int64_t>() <= Time::frameCount();
}

void Expect(std::string_view kind, const json& data) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode == Mode::Record) {
    Put(kind, data);
    return;
  }
  if (s.mode != Mode::Replay) return;
  auto& q = s.queues[std::string(kind)];
  const int64_t frame = Time::frameCount();
  if (q.empty()) {
    Differs(frame, "the game made a " + std::string(kind) + " the recording does not have: " + Dump(data));
    return;
  }
  json want = std::move(q.front());
  // Taken even when it does not match, so one wrong value does not shift the comparison of those
  // after it.
  q.pop_front();
  if (want.at("v") != data)
    Differs(frame, std::string(kind) + " differs: " + Dump(data) + ", recorded " + Dump(want.at("v")));
  else if (want.at("f").get<int64_t>() != frame)
    Differs(std::min(frame, want.at("f").get<int64_t>()),
            std::string(kind) + " made at another frame (recorded at " + Dump(want.at("f")) + ")");
}

std::string Reading(std::string_view kind, const std::function<std::string()>& live) {
  // Readings made while taking another are part of it: a replay, answering the outer one from the
  // recording, never makes them.
  static thread_local int depth = 0;
  // A guard object, so the depth drops again even when live() throws. Otherwise this thread would
  // bypass the recording from then on.
  struct Inside {
    Inside() { ++depth; }
    ~Inside() { --depth; }
  };
  // Checked before the mode: if live() calls WallMillis while recording, only the outer kind gets
  // a line.
  if (depth > 0) return live();
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  if (s.mode == Mode::Record) {
    std::string v;
    {
      Inside in;
      v = live();
    }
    Put(kind, v);
    return v;
  }
  if (s.mode != Mode::Replay) return live();
  auto& q = s.queues[std::string(kind)];
  const int64_t frame = Time::frameCount();
  if (q.empty()) {
    Differs(frame, "the game read a " + std::string(kind) + " the recording does not have");
    return live();
  }
  json want = std::move(q.front());
  q.pop_front();
  if (want.at("f").get<int64_t>() != frame)
    Differs(std::min(frame, want.at("f").get<int64_t>()),
            "a " + std::string(kind) + " reading made at another frame (recorded at " + Dump(want.at("f")) + ")");
  return want.at("v").is_string() ? want.at("v").get<std::string>() : Dump(want.at("v"));
}

int64_t WallMillis() {
  std::string v = Reading("wall", [] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  });
  // Load checks only that a recorded "wall" value is a string, so text that is not a number can
  // get this far and would make stoll throw.
  try {
    return std::stoll(v);
  } catch (const std::exception&) {
    Differs(Time::frameCount(), "a wall-clock reading is not a number: " + v);
    return 0;
  }
}

double FrameSeconds(double measured, bool virtualClock) {
  State& s = S();
  if (s.mode == Mode::Record) {
    // Steps of a virtual clock are not recorded; a replay finds none and uses the step it is
    // given.
    if (!virtualClock) {
      std::lock_guard<std::recursive_mutex> g(s.m);
      // Counted as the frame about to start.
      json line{{"f", Time::frameCount() + 1}, {"k", kFrameTime}, {"v", measured}};
      WriteLine(Dump(line));
    }
    return measured;
  }
  if (s.mode != Mode::Replay) return measured;
  std::lock_guard<std::recursive_mutex> g(s.m);
  auto it = s.queues.find(kFrameTime);
  if (it == s.queues.end() || it->second.empty()) return measured;
  auto& q = it->second;
  // The frame count has not risen yet when this is called: at count 41 the step is recorded for
  // 42, and a replay at 41 looks for 42. If the front is for another frame, it stays queued and
  // the measured time is used, with no difference counted.
  if (q.front().at("f").get<int64_t>() != Time::frameCount() + 1) return measured;
  double v = q.front().at("v").get<double>();
  q.pop_front();
  return v;
}

void Mix(std::string_view bytes) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  // The value carries over from frame to frame, so bytes that differ once show in the digests from
  // that frame on.
  if (s.mode != Mode::Off) s.mix = Hash(bytes, s.mix);
}

// The function runs at each frame's end with the mutex held, so it should not wait for another
// thread that records. Reset does not remove it.
void SetStateDigest(std::function<uint64_t()> fn) { S().gameDigest = std::move(fn); }

std::string RecentText(const json& extra) {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  std::string out;
  if (s.headerLine.empty()) return out;
  json header = s.header;
  for (auto& [k, v] : extra.items()) header[k] = v;
  // The lines before the kept minutes are gone: not a whole game.
  if (s.dropped && !s.kept.empty()) header["tailFromFrame"] = json::parse(s.kept.front().line, nullptr, false).value("f", 0);
  out += Dump(header) + "\n";
  // An end line left by FinishRecording is skipped, as a new one follows. The search relies on
  // Dump writing no spaces; quotes inside recorded text are escaped, so typed text cannot match.
  for (const Kept& k : s.kept)
    if (k.line.find(R"("k":"end")") == std::string::npos) out += k.line + "\n";
  // The "report" mark makes FinishReplay compare with the digest of the last ended frame.
  out += Dump(json{{"k", kEnd}, {"f", Time::frameCount()}, {"v", Hex(s.lastDigest)}, {"report", true}}) + "\n";
  return out;
}

void Reset() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> g(s.m);
  // No end line is written, so Load will refuse a file closed this way as cut off.
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.mode = Mode::Off;
  s.header = json();
  s.headerLine.clear();
  s.kept.clear();
  s.dropped = false;
  s.queues.clear();
  s.end = json();
  s.diff.reset();
  s.finished = false;
  s.mix = Hash("");
  s.lastDigest = 0;
}

}  // namespace qf::replay
