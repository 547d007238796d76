// The messenger: delivery on later loop turns, one handler per channel, empty replies for
// channels nobody serves, and one-shot answers.
#include "engine/binary_messenger.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/virtual_loop.h"

namespace pellora::engine {
namespace {

using namespace std::chrono_literals;

// Drives a BinaryMessenger on a VirtualLoop, so nothing is delivered until a test runs or advances
// the loop. A test installs handlers, sends messages, runs the loop until it is idle and then
// compares what the callbacks collected. The loop, the messenger and the list of replies are
// shared through the fixture. The lifetime test builds its own pair instead, because there the
// messenger has to go while the loop stays.
class Messenger : public testing::Test {
 protected:
  VirtualLoop loop;
  // Built from loop and therefore declared after it, which also means it is destroyed first.
  BinaryMessenger messenger{loop};
  std::vector<Bytes> replies;

  BinaryMessenger::ReplyHandler record() {
    return [this](const Bytes& reply) { replies.push_back(reply); };
  }
};

TEST_F(Messenger, DeliversOnALaterTurnAndRepliesOnAnotherOne) {
  std::vector<std::string> order;
  messenger.setHandler("echo", [&](const Bytes& message, Reply reply) {
    order.push_back("handler");
    // Reversing the bytes makes the reply differ from the request, so a message handed straight
    // back would fail.
    reply(Bytes{message.rbegin(), message.rend()});
    order.push_back("answered");
  });
  messenger.send("echo", Bytes{1, 2, 3}, [&](const Bytes& reply) {
    order.push_back("reply");
    replies.push_back(reply);
  });
  order.push_back("sent");
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "handler", "answered", "reply"}))
      << "neither send() nor reply() runs the other side inline";
  EXPECT_EQ(replies, (std::vector<Bytes>{{3, 2, 1}}));
}

TEST_F(Messenger, AChannelWithoutHandlerGetsAnEmptyReply) {
  messenger.send("nobody", Bytes{1}, record());
  loop.runUntilIdle();
  // One reply holding no bytes, not an absence of replies: the sender hears back even when nobody
  // serves the channel.
  EXPECT_EQ(replies, (std::vector<Bytes>{{}}));
}

TEST_F(Messenger, OneHandlerPerChannelLookedUpAtDelivery) {
  messenger.setHandler("c", [](const Bytes&, Reply reply) { reply({1}); });
  messenger.send("c", {}, record());
  // Replaced after sending but before delivery: the new handler gets the message.
  messenger.setHandler("c", [](const Bytes&, Reply reply) { reply({2}); });
  messenger.setHandler("other", [](const Bytes&, Reply reply) { reply({3}); });
  loop.runUntilIdle();
  messenger.setHandler("c", nullptr);
  EXPECT_FALSE(messenger.hasHandler("c"));
  EXPECT_TRUE(messenger.hasHandler("other"));
  messenger.send("c", {}, record());
  loop.runUntilIdle();
  EXPECT_EQ(replies, (std::vector<Bytes>{{2}, {}}));
}

TEST_F(Messenger, AnswersLaterAndOnlyOnce) {
  std::optional<Reply> pending;
  // Copying the reply out of the handler keeps the answer open after the handler has returned.
  messenger.setHandler("slow", [&](const Bytes&, Reply reply) { pending = reply; });
  messenger.send("slow", {}, record());
  loop.runUntilIdle();
  ASSERT_TRUE(pending);
  EXPECT_TRUE(replies.empty());

  loop.schedule(loop.now() + 2s, [&] {
    const Reply copy = *pending;
    EXPECT_TRUE(copy({7}));
    // The copy has used up the single answer, so this returns false and 8 never reaches the
    // sender.
    EXPECT_FALSE((*pending)({8})) << "copies share one answer";
    EXPECT_TRUE(pending->answered());
  });
  loop.advance(2s);
  EXPECT_EQ(replies, (std::vector<Bytes>{{7}}));
}

TEST_F(Messenger, AHandlerMayRemoveItselfWhileRunning) {
  messenger.setHandler("once", [&](const Bytes&, Reply reply) {
    // The second message is already queued here. It looks for its handler at delivery, finds none
    // and gets the empty reply.
    messenger.setHandler("once", nullptr);
    reply({1});
  });
  messenger.send("once", {}, record());
  messenger.send("once", {}, record());
  loop.runUntilIdle();
  EXPECT_EQ(replies, (std::vector<Bytes>{{1}, {}}));
}

TEST_F(Messenger, SendingWithoutReplyHandlerIsFireAndForget) {
  int delivered = 0;
  messenger.setHandler("c", [&](const Bytes&, Reply reply) {
    ++delivered;
    reply({1});
  });
  messenger.send("c", {});
  loop.runUntilIdle();
  EXPECT_EQ(delivered, 1);
}

TEST(MessengerLifetime, MessagesAndRepliesInFlightAreDroppedWithTheMessenger) {
  VirtualLoop loop;
  int replies = 0;
  std::optional<Reply> pending;
  {
    BinaryMessenger messenger(loop);
    messenger.setHandler("c", [&](const Bytes&, Reply reply) { pending = reply; });
    messenger.send("c", {}, [&](const Bytes&) { ++replies; });
    loop.runUntilIdle();
    // Two stages are now in flight: the first message was delivered and awaits its answer, while
    // this one is still queued.
    messenger.send("c", {}, [&](const Bytes&) { ++replies; });
  }
  ASSERT_TRUE(pending);
  // It is the first answer, so it counts as given, although no messenger is left to carry it.
  EXPECT_TRUE((*pending)({1})) << "answering is harmless";
  loop.runUntilIdle();
  EXPECT_EQ(replies, 0);
}

}  // namespace
}  // namespace pellora::engine
