#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Log.h"

// The command line of `quillfern`.
struct AppOptions {
  std::filesystem::path settingsFile;  // resolved: --settings or the default file
  bool settingsGiven = false;          // --settings was on the command line
  std::filesystem::path dataDir;       // empty: the platform's default data directory
  bool headless = false;
  std::optional<int> frames;               // --frames N: stop after N frames
  bool drive = false;                      // commands on standard input
  std::filesystem::path script;            // commands from a file
  std::optional<double> autoplaySeconds;   // let the bot play this long
  std::filesystem::path screenshot;        // PNG at the end of a headless run
  std::optional<uint64_t> seed;
  int windowWidth = 0, windowHeight = 0;   // 0: the default window
  std::optional<qf::LogLevel> logLevel;    // --log-level; without it DefaultLogLevel()
  std::filesystem::path recordFile;        // --record FILE
  std::filesystem::path replayFile;        // --replay FILE (headless)
  bool checkOnly = false;                  // --check: parse, then exit without starting
};

// What the console shows without --log-level: warnings and errors for a player (the window, the
// bot's demo); plain lines too for driven and scripted runs, which developers read. The game's
// tagged debug lines only when asked.
qf::LogLevel DefaultLogLevel(const AppOptions& options);

struct AppOptionsResult {
  // run: start the game with `options`. Otherwise exit with `exitCode` after printing `message`
  // (to standard output when exitCode is 0, as for --help; to standard error otherwise).
  bool run = false;
  int exitCode = 0;
  std::string message;
  AppOptions options;
};

AppOptionsResult ParseAppOptions(int argc, const char* const* argv);
std::string AppOptionsHelp(const std::string& program);

// Where the settings come from without --settings: the source tree's config/quillfern.conf when it
// exists, else quillfern.conf next to the executable.
std::vector<std::filesystem::path> DefaultSettingsCandidates();

// Loads the build settings, prepares the data directory and opens the settings store in it
// ("prefs.sqlite3"). All or nothing: on failure the settings, data directory and store in force stay
// as they were, and *error says which file or directory is at fault and why.
bool PrepareRuntime(const AppOptions& options, std::string* error);
