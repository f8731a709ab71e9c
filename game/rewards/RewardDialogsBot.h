#pragma once
#include <map>
#include <string>

namespace qf {
class GameObject;
}
class PanelBase;

// How the autoplay bot answers the red-packet and cash-out dialogs, through their buttons as a
// player would: it opens most packets (watching the video when one is needed) and gives some up,
// and on the cash-out dialog tries the amount, types an account when the account page comes and
// sends it, then goes back.
namespace RewardDialogsBot {

struct Answer {
  bool mine = false;                 // the dialog is one of the reward dialogs
  qf::GameObject* press = nullptr;   // the button to press now; none: wait
};

// The answer for the open dialog, given how many presses the bot made on it so far.
Answer Pick(PanelBase* panel, int presses);

// What the bot has done on these dialogs, by name ("red_bag_opened", "red_bag_given_up", ...).
const std::map<std::string, int>& Counts();
void ResetCounts();

}  // namespace RewardDialogsBot
