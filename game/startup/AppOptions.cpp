/*
 * Turns the command line into an AppOptionsResult, then brings up the settings, data directory and
 * prefs store for a run. kOptions drives both the help text and the recognition of arguments; the
 * branch chain in ParseAppOptions stores the values, and the checks after its loop judge
 * combinations. ParseAppOptions only reads the file system, while PrepareRuntime changes process
 * state. PrepareRuntime expects options that came from ParseAppOptions, because settingsFile is
 * filled in there even without --settings.
 */
#include "game/startup/AppOptions.h"
#include "engine/core/FloatChars.h"

#include <unistd.h>

#include <charconv>
#include <cctype>
#include <cmath>
#include <set>

#include "BuildInfo.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/resources/Assets.h"
#include "engine/resources/Resources.h"
#include "engine/store/Prefs.h"
#include "game/settings/BuildSettings.h"

namespace fs = std::filesystem;

namespace {

struct OptionSpec {
  const char* name;
  const char* arg;  // nullptr: a switch without a value
  const char* help;
};

// A new entry also needs a branch in ParseAppOptions: without one the option would be accepted and
// its value dropped. A non-null arg is what makes the parser demand a value.
const OptionSpec kOptions[] = {
    {"--help", nullptr, "print this list and exit"},
    {"--check", nullptr, "check the command line and exit: status 0 when the game would start with it, 2 "
                         "(with the reason) when not"},
    {"--settings", "FILE", "build settings file (default: the source tree's config/quillfern.conf, "
                           "else quillfern.conf next to the program)"},
    {"--data-dir", "DIR", "data directory (default: $XDG_DATA_HOME/quillfern or ~/.local/share/quillfern)"},
    {"--headless", nullptr, "run without a window, on the fixed-step virtual clock"},
    {"--frames", "N", "stop after N frames"},
    {"--drive", nullptr, "read driver commands, one JSON object a line, on standard input"},
    {"--script", "FILE", "run the driver commands of FILE"},
    {"--autoplay", "SECONDS", "let the bot play for SECONDS of game time"},
    {"--screenshot", "FILE", "save a PNG of the last frame of a headless run"},
    {"--seed", "N", "seed of the random numbers (a whole number from 0)"},
    {"--window", "WxH", "window size in pixels, for example 540x960"},
    {"--record", "FILE", "write what the game depends on (seed, settings, every input with its frame) to FILE"},
    {"--replay", "FILE", "play a recording back headless, without server or ad timing, and report where it "
                         "first differs (the replay's data directory is a new temporary one unless --data-dir)"},
    {"--log-level", "LEVEL", "what the log shows on standard error: error, warning, info or debug (default: "
                             "warning; info for --drive, --script and headless --frames runs)"},
};

const OptionSpec* FindOption(const std::string& name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Succeeds only when the number spans the whole text: "12" passes; "12x", an empty text and a
// whole number too large for T do not. std::from_chars takes no minus sign for an unsigned T, so a
// seed of "-1" is refused instead of wrapping round.
template <typename T>
bool ParseNumber(const std::string& text, T* out) {
  std::from_chars_result res;
  if constexpr (std::is_floating_point_v<T>) res = qf::FromChars(text.data(), text.data() + text.size(), *out);
  else res = std::from_chars(text.data(), text.data() + text.size(), *out);
  auto [p, ec] = res;
  return !text.empty() && ec == std::errc() && p == text.data() + text.size();
}

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string AppOptionsHelp(const std::string& program) {
  std::string out = "Usage: " + program + " [OPTION]...\nThe Quillfern puzzle game.\n\n";
  for (const auto& o : kOptions) {
    std::string left = std::string("  ") + o.name + (o.arg ? std::string(" ") + o.arg : "");
    // Help texts start at column 24: "  --frames N" has 12 characters and gets 12 spaces. A left
    // part of 24 or more gets two spaces instead, so the columns never touch.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    out += left + o.help + "\n";
  }
  out += "\nExit status: 0 on a normal end, 1 when the game cannot start, 2 for a bad command line,\n"
         "3 when there is no display to open the window on.\n";
  return out;
}

qf::LogLevel DefaultLogLevel(const AppOptions& o) {
  if (o.logLevel) return *o.logLevel;
  bool developerRun = o.drive || !o.script.empty() || (o.headless && o.frames);
  return developerRun ? qf::LogLevel::Info : qf::LogLevel::Warning;
}

std::vector<fs::path> DefaultSettingsCandidates() {
  // In order of preference. The source tree path is listed even when nothing is there, so front()
  // in ParseAppOptions has an element to take.
  std::vector<fs::path> out{fs::path(QF_SOURCE_DIR) / "config" / "quillfern.conf"};
  fs::path exeDir = ExecutableDir();
  if (!exeDir.empty()) out.push_back(exeDir / "quillfern.conf");
  return out;
}

AppOptionsResult ParseAppOptions(int argc, const char* const* argv) {
  AppOptionsResult r;
  std::string program = argc > 0 && argv[0] && *argv[0] ? fs::path(argv[0]).filename().string() : "quillfern";
  // Marks r as failed and returns a copy, so a check can end the parse with one return. Options
  // read before the error stay in that copy, so run has to be looked at first.
  auto bad = [&](const std::string& what) {
    r.run = false;
    r.exitCode = 2;
    r.message = program + ": " + what + "\nTry '" + program + " --help' for the list of options.\n";
    return r;
  };
  AppOptions& o = r.options;
  std::set<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    std::optional<std::string> inlineValue;
    size_t eq = arg.find('=');
    // Cuts at the first '=', so --script=a=b gives the value "a=b". The bare name left in arg is
    // what the lookup, the duplicate check and the branches below compare with.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (arg == "-h") arg = "--help";
    const OptionSpec* opt = FindOption(arg);
    if (!opt) {
      if (arg.rfind("-", 0) == 0) return bad("unknown option '" + arg + "'");
      return bad("unexpected argument '" + arg + "'");
    }
    // --seed 1 --seed=2 is refused, not settled by the last one, since both spellings are reduced
    // to --seed.
    if (!seen.insert(arg).second) return bad("option " + arg + " given twice");
    std::string value;
    if (opt->arg) {
      if (inlineValue) value = *inlineValue;
      else if (i + 1 < argc && argv[i + 1]) {
        // A forgotten value would swallow the next option (`--screenshot --seed 5` saving to a
        // file named "--seed"); a value that really begins with "-" is written inline.
        value = argv[i + 1];
        // Refuses "--seed" or "-x" as a value but lets "-" and "-5" through, so a negative number
        // reaches the option's own range check and message.
        if (value.size() > 1 && value[0] == '-' && (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
          return bad("option " + arg + " needs a value (" + opt->arg + "), not the option '" + value +
                     "'; a value that begins with '-' is written " + arg + "=" + value);
        ++i;
      } else return bad("option " + arg + " needs a value (" + opt->arg + ")");
      // Catches both --script= and a separate empty argument. The checks after the loop read an
      // empty path as an option not given, so an empty value would vanish unnoticed.
      if (value.empty()) return bad("option " + arg + " needs a non-empty value (" + opt->arg + ")");
    } else if (inlineValue) {
      return bad("option " + arg + " takes no value");
    }

    // Help wins over anything after it, since parsing ends here, but an error in an earlier
    // argument has already returned.
    if (arg == "--help") {
      r.run = false;
      r.exitCode = 0;
      r.message = AppOptionsHelp(program);
      return r;
    } else if (arg == "--check") {
      o.checkOnly = true;
    } else if (arg == "--settings") {
      o.settingsFile = value;
      o.settingsGiven = true;
    } else if (arg == "--data-dir") {
      o.dataDir = value;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--frames") {
      int n = 0;
      if (!ParseNumber(value, &n) || n < 1) return bad("--frames needs a whole number from 1, not '" + value + "'");
      o.frames = n;
    } else if (arg == "--drive") {
      o.drive = true;
    } else if (arg == "--script") {
      o.script = value;
    } else if (arg == "--autoplay") {
      double s = 0;
      // NaN is false in every ordered comparison, so s <= 0 alone would let it pass, and an
      // infinite time limit would never be reached.
      if (!ParseNumber(value, &s) || !std::isfinite(s) || s <= 0)
        return bad("--autoplay needs a number of seconds above 0, not '" + value + "'");
      o.autoplaySeconds = s;
    } else if (arg == "--screenshot") {
      o.screenshot = value;
    } else if (arg == "--seed") {
      uint64_t n = 0;
      if (!ParseNumber(value, &n)) return bad("--seed needs a whole number from 0, not '" + value + "'");
      o.seed = n;
    } else if (arg == "--window") {
      size_t x = value.find('x');
      int w = 0, h = 0;
      // "540x960" splits at the first x into 540 and 960. "540x960x2" leaves "960x2" for the
      // height, which ParseNumber refuses.
      if (x == std::string::npos || !ParseNumber(value.substr(0, x), &w) ||
          !ParseNumber(value.substr(x + 1), &h) || w < 1 || h < 1 || w > 16384 || h > 16384)
        return bad("--window needs WIDTHxHEIGHT in pixels (1 to 16384 each), not '" + value + "'");
      o.windowWidth = w;
      o.windowHeight = h;
    } else if (arg == "--record") {
      o.recordFile = value;
    } else if (arg == "--replay") {
      o.replayFile = value;
    } else if (arg == "--log-level") {
      qf::LogLevel level{};
      if (!qf::ParseLogLevel(value, &level))
        return bad("--log-level needs error, warning, info or debug, not '" + value + "'");
      o.logLevel = level;
    }
  }
  // Combinations are judged after the loop, so the order of the arguments does not matter.
  if (o.drive && !o.script.empty()) return bad("--drive and --script exclude each other");
  if (!o.replayFile.empty()) {
    // A replay's inputs are the recording's: nothing else may steer it.
    if (o.drive || !o.script.empty() || o.autoplaySeconds || o.frames || !o.recordFile.empty() || o.seed)
      return bad("--replay takes its seed, bot, frames and commands from the recording: give only --replay, "
                 "--settings, --data-dir, --screenshot, --headless and --log-level with it");
    // Set before the --screenshot check below, so --replay a --screenshot b.png passes without an
    // explicit --headless.
    o.headless = true;
  }
  if (!o.screenshot.empty() && !o.headless) return bad("--screenshot needs --headless");
  if (o.replayFile.empty() && o.headless && !o.frames && !o.drive && o.script.empty() && !o.autoplaySeconds)
    return bad("--headless needs something to run: --frames N, --drive, --script FILE or --autoplay SECONDS");
  if (!o.script.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(o.script, ec) || ::access(o.script.c_str(), R_OK) != 0)
      return bad("cannot read the script file '" + o.script.string() + "'");
  }
  if (!o.settingsGiven) {
    auto candidates = DefaultSettingsCandidates();
    // When no candidate exists the first one stays, and PrepareRuntime reports the places
    // searched. A file named by --settings is not tested here.
    o.settingsFile = candidates.front();
    std::error_code ec;
    for (const auto& c : candidates)
      if (fs::exists(c, ec)) {
        o.settingsFile = c;
        break;
      }
  }
  // With --check a good command line gives run false, status 0 and an empty message.
  r.run = !o.checkOnly;
  r.exitCode = 0;
  return r;
}

// The process-wide settings, data directory and sprite cache are replaced only after Prefs::Open
// has succeeded. A new step that can fail belongs before Install, or its failure would leave old
// and new state mixed. error may be null.
bool PrepareRuntime(const AppOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  if (!options.settingsGiven && !fs::exists(options.settingsFile, ec)) {
    std::string looked;
    for (const auto& c : DefaultSettingsCandidates()) looked += (looked.empty() ? "" : ", ") + c.string();
    return fail("no settings file found (looked for " + looked + "); give one with --settings FILE");
  }
  std::string err;
  auto settings = BuildSettings::Parse(options.settingsFile, &err);
  if (!settings) return fail("bad settings: " + err);

  // Without these the game would show an empty screen and end as if all went well.
  for (const char* tpl : {"Scene/Scene_Load", "Scene/Scene_Main", "Prefabs/m_Sphere"})
    if (!qf::Resources::Load<qf::ObjectTemplate>(tpl))
      return fail(std::string("the game's resources are incomplete: no usable template \"") + tpl + "\" under " +
                  qf::Resources::Root().string());

  fs::path dir = options.dataDir.empty() ? qf::platform::DefaultDataDir() : options.dataDir;
  // Has to come before canonical, which fails on a path that does not exist.
  if (!qf::platform::PrepareDataDir(dir, &err)) return fail(err);
  // Resolved once, here: the files in it are opened without following symbolic links, which would
  // refuse a data directory reached through one (a home or a data folder linked from another disk).
  dir = fs::canonical(dir, ec);
  if (ec) return fail("cannot resolve the data directory " + options.dataDir.string() + ": " + ec.message());
  // Locks the resolved path, so a directory reached through a link and the same one named directly
  // share one lock path.
  if (!qf::platform::LockDataDir(dir, &err)) return fail(err);
  // Done after locking: otherwise the files removed could belong to another run still writing in
  // this directory.
  if (int stale = qf::platform::RemoveStaleTempFiles(dir))
    qf::Log::Info("removed " + std::to_string(stale) + " temporary file(s) left by an interrupted run");
  if (!qf::Prefs::Open(dir / "prefs.sqlite3", &err)) return fail(err);

  BuildSettings::Install(std::move(*settings));
  qf::platform::SetDataDir(dir);
  qf::Resources::SetSpriteCacheDir(dir / "sprites");
  // A headless run is a test or a bot: it must never pop up a browser.
  if (options.headless) qf::platform::SetOpenURLSuppressed(true);
  return true;
}
