#pragma once
#include <memory>
#include <string>

#include "engine/platform/Bridge.h"

// Messages to the app's own activity, and questions about the device. Failures never reach the
// caller: they are written to the console (standard error) and the next call tries again.
class AndroidSend {
 public:
  // "sendMsg" with the message.
  static void send(const std::string& msg);
  // "sendMsgWithUserId" with the analytics distinct id (the device id when there is none) and the message.
  static void sendWithUserId(const std::string& msg);
  // "getNativeValue" with the key; "" when the call fails.
  static std::string getNative(const std::string& key);
  // The id sendWithUserId sends.
  static std::string UserId();

  // The activity, fetched on first use and kept for the run.
  static inline std::shared_ptr<qf::platform::NativeActivity> mCurrentActivity;
};
