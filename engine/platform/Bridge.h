#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The bridge to the app's own activity on the phone: methods reached by name with text arguments.
// Off the phone the activity is a desktop stand-in that records every call in "bridge.jsonl" in the
// data directory. A phone port replaces this file's implementation only.
namespace qf::platform {

struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class NativeActivity {
 public:
  virtual ~NativeActivity() = default;
  // A method without a result. Throws BridgeError when there is no such method or the call fails.
  virtual void Call(const std::string& method, const std::vector<std::string>& args) = 0;
  // A method that answers a text. Throws BridgeError as above.
  virtual std::string CallString(const std::string& method, const std::vector<std::string>& args) = 0;
};

// The current activity, as the engine's player class holds it. Throws BridgeError when there is none.
std::shared_ptr<NativeActivity> CurrentActivity();

// Replaces where the current activity comes from (tests: a failing or a recording one); an empty
// function restores the desktop stand-in.
void SetActivityProvider(std::function<std::shared_ptr<NativeActivity>()> provider);

// The desktop stand-in: "sendMsg" (message) and "sendMsgWithUserId" (user id, message) are appended
// to bridge.jsonl; "getNativeValue" (key) is recorded and answers "", as there is no phone to ask.
std::shared_ptr<NativeActivity> DesktopActivity();

}  // namespace qf::platform
