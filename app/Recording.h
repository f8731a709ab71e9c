#pragma once
// What a recording's header holds about the start of a game, how a replay sets the same start up,
// and the bug report written from the recording kept in memory.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "game/startup/AppOptions.h"

namespace recording {

// The program's identity: its version and a digest of its executable (the linker's build id).
std::string ProgramVersion();
std::string BuildId();

// The header of a recording started now: format, program, seed, options that shape the run, the
// build settings in force, the settings store and the data files the game reads at start.
nlohmann::json Header(const AppOptions& options, uint32_t seed);

// Checks a recording's header against this program and the settings given, and puts its start in
// place: settings, the settings store and the data files. *error says what does not fit.
bool ApplyHeader(const nlohmann::json& header, const AppOptions& options, std::string* error);

// A new private temporary folder for a replay's data directory.
std::optional<std::filesystem::path> MakeReplayDataDir(std::string* error);

// Writes one file, "reports/report-<time>-f<frame>.jsonl" in the data directory: the recording kept
// in memory up to now, its header carrying "report" (why, the frame, the log, and a screenshot of
// the current frame as Base64 PNG when one can be drawn). Answers the file; logs where it is.
std::optional<std::filesystem::path> WriteBugReport(const std::string& reason, bool screenshot, std::string* error);

// The driver's "report" command, crash signals and failed checks (exceptions in the log) write a
// bug report.
void InstallBugReports();

}  // namespace recording
