#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/event_loop.h"
#include "engine/value.h"

namespace pellora::engine {

// The one-shot answer to a delivered message. Copies share the same answer: the first call
// delivers the reply, later calls are ignored, so whoever holds a copy cannot answer twice.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Delivers `reply` to the sender (posted to the loop). Returns false, and does nothing, when
  // this message was answered already.
  bool operator()(Bytes reply) const;

  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

// Carries encoded messages between the two ends of the plug-in boundary on named channels. A
// channel has at most one handler; a message is delivered to it on a later turn of the loop,
// never inside send(), and its reply reaches the sender on a later turn as well, so neither side
// is ever re-entered. A message to a channel without a handler is answered with an empty reply.
// Loop thread only; messages and replies still in flight when the messenger is destroyed are
// dropped.
class BinaryMessenger {
 public:
  // Receives the reply to a message; an empty reply means nobody handled it.
  using ReplyHandler = std::function<void(const Bytes& reply)>;
  // Receives a message and answers it through `reply`, at once or later, exactly once.
  using MessageHandler = std::function<void(const Bytes& message, Reply reply)>;

  explicit BinaryMessenger(EventLoop& loop);
  ~BinaryMessenger();
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends `message` on `channel`; `onReply`, when given, receives the reply.
  void send(std::string channel, Bytes message, ReplyHandler onReply = nullptr);

  // Installs the handler of `channel`, replacing any earlier one; an empty handler removes it.
  // The handler is looked up when a message is delivered, not when it is sent.
  void setHandler(std::string channel, MessageHandler handler);

  bool hasHandler(std::string_view channel) const;

  EventLoop& loop() const { return *loop_; }

  struct Core;

 private:
  EventLoop* loop_;
  std::shared_ptr<Core> core_;
};

}  // namespace pellora::engine
