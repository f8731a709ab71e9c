/*
 * Routes calls by method name to the activity an installed provider yields, or to one shared
 * desktop object when no provider is set. The desktop object checks the name and the argument
 * count before it records anything, so a rejected call throws and leaves no line behind.
 */
#include "engine/platform/Bridge.h"

#include <mutex>

#include "engine/core/Log.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"

namespace qf::platform {
namespace {

class Desktop final : public NativeActivity {
 public:
  void Call(const std::string& method, const std::vector<std::string>& args) override {
    if (method == "sendMsg") Expect(method, args, 1);
    else if (method == "sendMsgWithUserId") Expect(method, args, 2);
    else throw BridgeError("no method '" + method + "' on the activity");
    Record(method, args, nullptr);
  }
  std::string CallString(const std::string& method, const std::vector<std::string>& args) override {
    if (method != "getNativeValue") throw BridgeError("no method '" + method + "' answering a text on the activity");
    Expect(method, args, 1);
    std::string answer;
    Record(method, args, &answer);
    return answer;
  }

 private:
  static void Expect(const std::string& method, const std::vector<std::string>& args, size_t n) {
    if (args.size() != n)
      throw BridgeError("'" + method + "' takes " + std::to_string(n) + " argument(s), got " + std::to_string(args.size()));
  }
  static void Record(const std::string& method, const std::vector<std::string>& args, const std::string* answer) {
    nlohmann::ordered_json line;
    line["method"] = method;
    line["args"] = args;
    // Null marks a call without a result, and its line gets no answer member; an empty answer is
    // still written.
    if (answer) line["answer"] = *answer;
    // A failed write is only warned about, so the caller still sees the call succeed.
    AppendRecord(DataDir() / "bridge.jsonl", line, "bridge");
  }
};

std::mutex gMu;
std::function<std::shared_ptr<NativeActivity>()> gProvider;

}  // namespace

std::shared_ptr<NativeActivity> DesktopActivity() {
  static std::shared_ptr<NativeActivity> desktop = std::make_shared<Desktop>();
  return desktop;
}

std::shared_ptr<NativeActivity> CurrentActivity() {
  std::function<std::shared_ptr<NativeActivity>()> provider;
  {
    // Copied under the lock but run outside it: a provider that itself calls SetActivityProvider
    // would otherwise deadlock on gMu, which is not recursive.
    std::lock_guard lock(gMu);
    provider = gProvider;
  }
  std::shared_ptr<NativeActivity> a = provider ? provider() : DesktopActivity();
  // Only an installed provider can lead here, as the desktop object is never null.
  if (!a) throw BridgeError("the player has no current activity");
  return a;
}

void SetActivityProvider(std::function<std::shared_ptr<NativeActivity>()> provider) {
  std::lock_guard lock(gMu);
  gProvider = std::move(provider);
}

}  // namespace qf::platform
