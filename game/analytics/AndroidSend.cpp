/*
 * Calls methods of the app's activity by name with text arguments; exceptions end in Report.
 */
#include "game/analytics/AndroidSend.h"

#include <iostream>

#include "engine/platform/Platform.h"
#include "sdk/analytics/Analytics.h"

namespace {

qf::platform::NativeActivity& Activity() {
  // Runs inside the callers' try blocks: if the fetch throws, the pointer stays empty and the next
  // call fetches again.
  if (!AndroidSend::mCurrentActivity) AndroidSend::mCurrentActivity = qf::platform::CurrentActivity();
  return *AndroidSend::mCurrentActivity;
}

void Report(const std::exception& e) { std::cerr << "AndroidSend: " << e.what() << std::endl; }

}  // namespace

std::string AndroidSend::UserId() {
  std::string id = qf::sdk::Analytics::GetDistinctId();
  return id.empty() ? qf::platform::DeviceUniqueIdentifier() : id;
}

void AndroidSend::send(const std::string& msg) {
  try {
    Activity().Call("sendMsg", {msg});
  } catch (const std::exception& e) {
    Report(e);
  }
}

void AndroidSend::sendWithUserId(const std::string& msg) {
  try {
    // UserId is evaluated inside the try as well, so an exception from the id lookup is also
    // caught.
    Activity().Call("sendMsgWithUserId", {UserId(), msg});
  } catch (const std::exception& e) {
    Report(e);
  }
}

std::string AndroidSend::getNative(const std::string& key) {
  try {
    return Activity().CallString("getNativeValue", {key});
  } catch (const std::exception& e) {
    Report(e);
    return "";
  }
}
