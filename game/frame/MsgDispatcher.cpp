/*
 * Delivers named messages to registered callbacks, synchronously and newest first. Registering
 * appends to the message's list, cancelling removes from it, and sending walks it backwards while
 * dropping receivers that have gone. The map is static and takes no lock, so calls must not
 * overlap across threads.
 */
#include "game/frame/MsgDispatcher.h"

#include "engine/core/Log.h"
#include "engine/core/Engine.h"

using qf::Log;

const bool MsgDispatcher::resetHooked_ = (qf::AtEngineReset([] { mMsgHandlerDict.clear(); }), true);

void MsgDispatcher::RegisterLogicMsg(IMsgReceiver* self, const std::string& msgName,
                                     const VoidDelegate::WithParams& callback) {
  if (msgName.empty()) {
    Log::Info("消息系统 【注册】：" + msgName + " is Null or Empty");
    return;
  }
  if (!callback) {
    Log::Info("消息系统 【注册】：" + msgName + " callback is Null");
    return;
  }
  auto& list = mMsgHandlerDict[msgName];
  if (!list) list = std::make_shared<std::vector<LogicMsgHandler>>();
  // Only the same receiver with an equal callback is a duplicate; one receiver may register
  // several methods for a message.
  for (auto& h : *list)
    if (h.receiver == self && h.callback == callback) {
      Log::Info("消息系统 【注册】：" + msgName + " 已经注册！");
      return;
    }
  list->push_back({self, self ? self->ReceiverToken() : std::weak_ptr<void>(), callback});
}

void MsgDispatcher::CancelLogicMsg(IMsgReceiver* self, const std::string& msgName, bool isAll) {
  if (msgName.empty()) {
    Log::Info("消息系统 【注销】：" + msgName + " is Null or Empty");
    return;
  }
  auto it = mMsgHandlerDict.find(msgName);
  if (it == mMsgHandlerDict.end()) {
    Log::Info("消息系统 【注销】：" + msgName + " 此消息没有注册！");
    return;
  }
  if (isAll) {
    mMsgHandlerDict.erase(it);
    return;
  }
  auto& list = *it->second;
  // Removes the receiver's earliest registration only; its other callbacks for this message stay.
  for (auto h = list.begin(); h != list.end(); ++h)
    if (h->receiver == self) {
      list.erase(h);
      return;
    }
  Log::Info("消息系统 【注销】：此消息没有找到 ==" + msgName);
}

void MsgDispatcher::SendLogicMsg(IMsgSender* /*sender*/, const std::string& msgName,
                                 const std::vector<std::any>& paramList) {
  if (msgName.empty()) {
    Log::Info("消息系统 【发送】：" + msgName + " is Null or Empty");
    return;
  }
  auto it = mMsgHandlerDict.find(msgName);
  if (it == mMsgHandlerDict.end()) {
    Log::Info("消息系统 【发送】：" + msgName + " 此消息没有注册！");
    return;
  }
  // After a callback cancels the whole message, this walk still reaches the remaining handlers.
  std::shared_ptr<std::vector<LogicMsgHandler>> keep = it->second;
  auto& list = *keep;
  // By position, from the last handler down; callbacks may change the list as it is walked.
  for (long i = static_cast<long>(list.size()) - 1; i >= 0; --i) {
    // Callbacks may have shortened the list: if it drops from 4 to 2 during i = 3, i = 2 is
    // skipped and i = 1 runs.
    if (i >= static_cast<long>(list.size())) continue;
    // Copied because a callback that registers or cancels can move or erase the stored entry while
    // it runs.
    LogicMsgHandler h = list[static_cast<size_t>(i)];
    if (!h.receiver || h.receiverToken.expired()) {
      list.erase(list.begin() + i);
      continue;
    }
    Log::Info("消息系统 【发送】：" + msgName + " 开始发送！");
    h.callback(paramList);
  }
}
