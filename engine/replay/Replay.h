#pragma once
// Recording and replay of what a game depends on from outside: the frame clock's steps on a real
// clock, window input, web answers, ad and attribution reports, wall-clock readings and other
// values read from the machine. A recording is JSON lines: a header (what the start needs), then
// one line per input with the frame it arrived in, a digest of the game's state after every frame,
// and an end line. A replay feeds the recorded inputs back at their frames and compares the
// digests; the first frame that differs is kept and reported.
//
// Frames are Time::frameCount() when the input arrived: input pumped before a frame's tick belongs
// to the previous count, input handled inside a tick to that tick's count.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::replay {

using json = nlohmann::json;

enum class Mode { Off, Record, Replay };
Mode mode();
inline bool replaying() { return mode() == Mode::Replay; }
inline bool recording() { return mode() == Mode::Record; }

// Recording: the header describes the start (format, version, seed, settings, data files...). The
// lines of the last `keepSeconds` of game time stay in memory for a bug report; with `file` they
// are also written there (flushed every second of frames and at the end).
bool StartRecording(json header, const std::filesystem::path& file, std::string* error, double keepSeconds = 300);
// Writes the end line (final frame and digest) and closes the file. Idempotent.
void FinishRecording();

// A recording read back and checked as a whole: complete (ends with its end line), every line
// whole JSON of a known kind, frames in order.
struct Loaded {
  json header;
  std::vector<json> lines;  // inputs and digests, without header and end
  json end;
};
std::optional<Loaded> Load(const std::filesystem::path& file, std::string* error);

// Replay: the inputs of `rec` are handed out at their frames from now on (the engine must have
// been reset to frame 0 with the recording's header applied).
void StartReplay(Loaded rec);
// What differs between the replay and its recording, first by frame.
struct Difference {
  int64_t frame = 0;
  std::string what;
};
std::optional<Difference> firstDifference();
// At the end of a replay: compares the final frame and digest with the end line; true when the
// replay reached the recording's end with nothing different.
bool FinishReplay();
// The frame the recording ended at (replay), or -1.
int64_t endFrame();

// --- inputs ---

// An input that arrived now (recording only; ignored otherwise).
void Note(std::string_view kind, json data);
// Recorded inputs of `kind` due at the current frame, in order (replay only; empty otherwise).
// Inputs of an earlier frame still waiting are handed out too and counted as a difference.
std::vector<json> Due(std::string_view kind);
// The next recorded line of `kind` (with its frame "f" and value "v"), taken whatever its frame.
std::optional<json> Next(std::string_view kind);
// Whether an input of `kind` is due at the current frame or before (replay).
bool HasDue(std::string_view kind);
// A value the game produced that the recording holds too (a request it sent): recording writes it,
// replay compares it with the next of its kind.
void Expect(std::string_view kind, const json& data);
// A reading from the machine: recording calls `live` and keeps its answer; replay answers the
// recorded one (or `live()` when the recording has none left, counted as a difference).
std::string Reading(std::string_view kind, const std::function<std::string()>& live);
// Milliseconds of the system clock since the epoch, through Reading.
int64_t WallMillis();

// A frame's seconds on a real clock pass through here: recorded, or in a replay taken from the
// recording when it holds them.
double FrameSeconds(double measured, bool virtualClock);

// Bytes the game wrote that should come out the same (record lines): mixed into the frame digest.
void Mix(std::string_view bytes);

// Extra state to mix into each frame's digest (the game's own, registered once at start-up).
void SetStateDigest(std::function<uint64_t()> fn);

// --- bug reports ---

// The kept recording as a file of its own, up to now: the header with `extra` members (and, when
// earlier lines were dropped, "tailFromFrame"), the kept lines, and an end line at this frame
// marked "report". A report of a game no longer than the kept minutes replays to its frame.
std::string RecentText(const json& extra = json::object());

// 64-bit FNV-1a, the digest's hash.
uint64_t Hash(std::string_view bytes, uint64_t h = 14695981039346656037ull);

// Drops every state (tests).
void Reset();

}  // namespace qf::replay
