#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

class PanelBase;
namespace qf {
class GameObject;
}

// A bot that plays the main scene through the real input path: it presses, drags and releases the
// pointer through the UI event system to aim and drop, presses the special-ball buttons and answers
// dialogs by clicking their buttons. For demos (in the window) and soak runs (headless).
class AutoPlay {
 public:
  struct Options {
    double seconds = 0;  // game time to play; 0: until stopped (or maxDrops)
    int maxDrops = 0;    // stop dropping after this many drops; 0: no limit
    bool report = false; // a line per stage and per minute on standard error
    bool useSpecials = true;
    bool visitMenus = false;  // now and then open the settings and the restart dialog (soak runs)
  };
  struct Stats {
    int drops = 0;
    int merges = 0;
    int stages = 0;
    int restarts = 0;
    int specials = 0;
    int dialogsAnswered = 0;
    std::map<std::string, int> dialogsOpened;  // by kind
    int adsWatched = 0;  // full-screen ads closed after their countdown
    int deaths = 0;
    int escapes = 0;       // balls seen outside the board's walls or below its floor
    int maxBalls = 0;
    double maxSpeed = 0;   // fastest board ball seen, canvas units per second
    double restSpeed = 0;  // fastest board ball in the last frame
    std::string lastEscape;
  };

  static void Start(const Options& options);
  // The button the bot presses on its `attempt`-th press in an open dialog (never one that quits).
  static qf::GameObject* DialogButton(PanelBase* panel, int attempt);
  static void Stop();
  static bool running();
  // Played its time (or its drops, with the board at rest afterwards).
  static bool finished();
  static const Stats& stats();
  static void Describe(nlohmann::json& out);

  // Game time played since Start.
  static double elapsed();
};
