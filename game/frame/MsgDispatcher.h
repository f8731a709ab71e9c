#pragma once
#include <any>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Marker bases. A receiver carries a token so the board can tell when it is gone.
class IMsgReceiver {
 public:
  virtual ~IMsgReceiver() = default;
  std::weak_ptr<void> ReceiverToken() const { return token_; }

 private:
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};
class IMsgSender {
 public:
  virtual ~IMsgSender() = default;
};

namespace VoidDelegate {
// A callback taking an argument array. Two callbacks are equal when they name the same target
// and method.
class WithParams {
 public:
  using Fn = std::function<void(const std::vector<std::any>&)>;
  WithParams() = default;
  WithParams(const void* target, std::string method, Fn fn)
      : target_(target), method_(std::move(method)), fn_(std::move(fn)) {}
  template <class T>
  WithParams(T* obj, void (T::*m)(const std::vector<std::any>&))
      : target_(obj), method_(KeyOf(m)), fn_([obj, m](const std::vector<std::any>& a) { (obj->*m)(a); }) {}

  explicit operator bool() const { return static_cast<bool>(fn_); }
  bool operator==(const WithParams& o) const { return target_ == o.target_ && method_ == o.method_; }
  void operator()(const std::vector<std::any>& args) const { fn_(args); }

 private:
  template <class M>
  static std::string KeyOf(M m) {
    std::string k(sizeof(M), '\0');
    std::memcpy(k.data(), &m, sizeof(M));
    return k;
  }
  const void* target_ = nullptr;
  std::string method_;
  Fn fn_;
};
}  // namespace VoidDelegate

// The process-wide message board.
class MsgDispatcher {
 public:
  struct LogicMsgHandler {
    IMsgReceiver* receiver;
    std::weak_ptr<void> receiverToken;
    VoidDelegate::WithParams callback;
  };

  static void RegisterLogicMsg(IMsgReceiver* self, const std::string& msgName, const VoidDelegate::WithParams& callback);
  static void CancelLogicMsg(IMsgReceiver* self, const std::string& msgName, bool isAll);
  static void SendLogicMsg(IMsgSender* sender, const std::string& msgName, const std::vector<std::any>& paramList);

 private:
  // A fresh engine scene starts with an empty board.
  static const bool resetHooked_;
  // Lists are shared so that a walk keeps its list even if a callback cancels the whole message.
  static inline std::map<std::string, std::shared_ptr<std::vector<LogicMsgHandler>>> mMsgHandlerDict;
};
