/*
 * Delivers messages and replies as tasks posted to the event loop. send() posts a delivery that
 * looks up the channel's handler and passes it a Reply; calling that Reply posts the sender's
 * callback in turn. The queued tasks hold the Core only weakly, so they do nothing once the
 * messenger, which owns it, is gone.
 */
#include "engine/binary_messenger.h"

#include <utility>

namespace pellora::engine {

struct BinaryMessenger::Core {
  EventLoop* loop;
  std::unordered_map<std::string, MessageHandler> handlers;
};

struct Reply::State {
  std::weak_ptr<BinaryMessenger::Core> messenger;
  BinaryMessenger::ReplyHandler onReply;
  bool answered = false;
};

bool Reply::operator()(Bytes reply) const {
  if (state_->answered) return false;
  state_->answered = true;
  auto onReply = std::move(state_->onReply);
  const auto core = state_->messenger.lock();
  // Still true when the messenger is gone or the sender gave no callback: the message counts as
  // answered either way.
  if (!core || !onReply) return true;
  const std::weak_ptr<BinaryMessenger::Core> alive = core;
  core->loop->post([alive, onReply = std::move(onReply), reply = std::move(reply)] {
    // Checked again, because the messenger may be destroyed between this post and its turn.
    if (alive.lock()) onReply(reply);
  });
  return true;
}

bool Reply::answered() const {
  return state_->answered;
}

BinaryMessenger::BinaryMessenger(EventLoop& loop)
    : loop_(&loop), core_(std::make_shared<Core>(Core{&loop, {}})) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::send(std::string channel, Bytes message, ReplyHandler onReply) {
  const std::weak_ptr<Core> alive = core_;
  loop_->post([alive, channel = std::move(channel), message = std::move(message),
               onReply = std::move(onReply)]() mutable {
    const auto core = alive.lock();
    if (!core) return;
    Reply reply(std::make_shared<Reply::State>(Reply::State{alive, std::move(onReply), false}));
    const auto found = core->handlers.find(channel);
    if (found == core->handlers.end()) {
      // Answering through the Reply keeps the rule that the sender hears back on a later turn.
      reply(Bytes{});
      return;
    }
    // A copy, because the handler may replace or remove itself while it runs.
    const MessageHandler handler = found->second;
    handler(message, reply);
  });
}

void BinaryMessenger::setHandler(std::string channel, MessageHandler handler) {
  if (handler) {
    core_->handlers.insert_or_assign(std::move(channel), std::move(handler));
  } else {
    core_->handlers.erase(channel);
  }
}

bool BinaryMessenger::hasHandler(std::string_view channel) const {
  return core_->handlers.contains(std::string(channel));
}

}  // namespace pellora::engine
