// The engine's host side of native plug-ins: window messages and their delegates, registrars and
// the headless host's teardown order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "engine/plugin_registrar.h"
#include "engine/window_messages.h"

namespace pellora::engine {
namespace {

// Exercises window messages on a TopLevelWindow, then the HeadlessHost that owns such a window and
// hands out plug-in registrars. Posting queues a message for the VirtualLoop, while dispatch()
// runs the delegates at once and returns their answer. Delegates write what they see into locals
// of the test, which are compared after the loop has run. The host tests add registrars by name
// and check the order in which they, their handlers and their plug-ins go away.
constexpr std::uint32_t kPing = kAppMessageBase + 1;

TEST(WindowMessages, DelegatesSeeEachMessageInOrderUntilOneAnswersIt) {
  VirtualLoop loop;
  std::vector<std::string> seen;
  // Reached only by messages that no delegate answered, which is why the expected list has no host
  // entry for 32770.
  TopLevelWindow window(loop, [&](std::uint32_t message, WParam, LParam) {
    seen.push_back("host " + std::to_string(message));
  });
  window.addDelegate([&](const WindowHandle& target, std::uint32_t message, WParam wparam,
                         LParam lparam) -> std::optional<LResult> {
    EXPECT_TRUE(target == window.handle());
    seen.push_back("first " + std::to_string(message) + " " + std::to_string(wparam) + " " +
                   std::to_string(lparam));
    return std::nullopt;
  });
  window.addDelegate([&](const WindowHandle&, std::uint32_t message, WParam,
                         LParam lparam) -> std::optional<LResult> {
    seen.push_back("second " + std::to_string(message));
    // Only an lparam of -1 is answered, so the first post (lparam 2) goes on to the host and the
    // second (lparam -1) stops here.
    if (lparam == -1) return LResult{7};
    return std::nullopt;
  });

  EXPECT_TRUE(postWindowMessage(window.handle(), kPing, 1, 2));
  EXPECT_TRUE(postWindowMessage(window.handle(), kPing + 1, 3, -1));
  EXPECT_TRUE(seen.empty()) << "delivered inside the post";
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"first 32769 1 2", "second 32769", "host 32769",
                                            "first 32770 3 -1", "second 32770"}));
  // No loop turn is needed here: the delegates run inside the call, and the second one's 7 comes
  // back as its result.
  EXPECT_EQ(window.dispatch(kPing, 0, -1), LResult{7});
}

TEST(WindowMessages, ADelegateMayRemoveItselfAndOthersWhileRunning) {
  VirtualLoop loop;
  TopLevelWindow window(loop);
  std::vector<std::string> seen;
  // Both ids are declared ahead of the delegates because the first lambda captures them by
  // reference. It reads them during dispatch, when both have been assigned.
  int first = 0;
  int second = 0;
  first = window.addDelegate(
      [&](const WindowHandle&, std::uint32_t, WParam, LParam) -> std::optional<LResult> {
        seen.push_back("first");
        window.removeDelegate(first);
        // The second delegate has not had its turn yet, so removing it now must also keep it from
        // seeing the current message.
        window.removeDelegate(second);
        // A delegate added during a dispatch waits for the next message. The first dispatch
        // therefore logs only "first" and the second only "added".
        window.addDelegate([&](const WindowHandle&, std::uint32_t, WParam, LParam) {
          seen.push_back("added");
          return std::optional<LResult>{};
        });
        return std::nullopt;
      });
  second = window.addDelegate([&](const WindowHandle&, std::uint32_t, WParam, LParam) {
    seen.push_back("second");
    return std::optional<LResult>{};
  });
  window.dispatch(kPing, 0, 0);
  window.dispatch(kPing, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "added"}));
}

TEST(WindowMessages, PostingFailsWithoutAWindow) {
  VirtualLoop loop;
  EXPECT_FALSE(postWindowMessage(WindowHandle(), kPing, 0, 0));
  int seen = 0;
  // Lives outside the block so that it can be used after its window has been destroyed.
  WindowHandle handle;
  {
    TopLevelWindow window(loop);
    handle = window.handle();
    window.addDelegate([&](const WindowHandle&, std::uint32_t, WParam, LParam) {
      ++seen;
      return std::optional<LResult>{};
    });
    EXPECT_TRUE(postWindowMessage(handle, kPing, 0, 0));
  }
  // The message posted before the window went is dropped, and nothing more can be posted.
  EXPECT_FALSE(postWindowMessage(handle, kPing, 0, 0));
  // Gives the message queued before the window's end its chance to arrive, so that the zero below
  // means it was dropped.
  loop.runUntilIdle();
  EXPECT_EQ(seen, 0);
}

TEST(WindowMessages, MessagesPostedFromOtherThreadsArriveOnTheLoopInEachThreadsOrder) {
  VirtualLoop loop;
  TopLevelWindow window(loop);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<LParam>> received(kThreads);
  int total = 0;
  window.addDelegate([&](const WindowHandle&, std::uint32_t, WParam thread, LParam sequence) {
    // Delegates run on the thread that runs the loop, here the test's own, so the vectors and the
    // counter need no lock. The wparam carries the index of the posting thread.
    received[thread].push_back(sequence);
    ++total;
    return std::optional<LResult>{};
  });
  // Set to the full count before a thread starts. Counting up from zero could let the loop below
  // end before the threads have begun.
  std::atomic<int> posting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The handle and t are copied into each thread, since t changes with the next iteration. Only
    // the atomic counter is shared.
    threads.emplace_back([handle = window.handle(), t, &posting] {
      for (int i = 0; i < kEach; ++i) {
        postWindowMessage(handle, kPing, static_cast<WParam>(t), i);
      }
      --posting;
    });
  }
  // The loop delivers while the threads are still posting; this ends when they do, so a lost
  // message fails the count below instead of hanging the test.
  while (posting > 0) {
    loop.runUntilIdle();
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  // A thread can post after the last run above and before its decrement is seen, so the rest is
  // delivered once all have been joined.
  loop.runUntilIdle();
  EXPECT_EQ(total, kThreads * kEach);
  for (const auto& sequence : received) {
    ASSERT_EQ(sequence.size(), std::size_t{kEach});
    // Each thread posted 0 to 499 and its numbers must arrive in that order. How the threads
    // interleave is left open.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(sequence[static_cast<std::size_t>(i)], i);
  }
}

// Writes down when it is destroyed.
class Recorder final : public Plugin {
 public:
  // Keeps only a pointer to the log, so the log has to outlive the plug-in.
  Recorder(std::vector<std::string>& log, std::string name) : log_(&log), name_(std::move(name)) {}
  ~Recorder() override { log_->push_back(name_ + " destroyed"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(HeadlessHost, TearsDownRegistrarsLatestFirstAndPluginsAfterTheirHandler) {
  VirtualLoop loop;
  // Declared before the host, because the plug-ins still write to it while the host is being
  // destroyed.
  std::vector<std::string> log;
  auto host = std::make_unique<HeadlessHost>(loop);
  PluginRegistrar& first = host->registrarForPlugin("First");
  PluginRegistrar& second = host->registrarForPlugin("Second");
  EXPECT_EQ(&host->registrarForPlugin("First"), &first);
  EXPECT_EQ(&first.messenger(), &second.messenger());
  EXPECT_TRUE(first.view()->nativeWindow() == host->window().handle());

  first.addPlugin(std::make_unique<Recorder>(log, "a"));
  first.addPlugin(std::make_unique<Recorder>(log, "b"));
  first.setDestructionHandler([&log] { log.push_back("first handler"); });
  second.addPlugin(std::make_unique<Recorder>(log, "c"));
  // A delegate its plug-in never unregisters is removed with the registrar.
  int seen = 0;
  first.registerTopLevelWindowProcDelegate([&](const WindowHandle&, std::uint32_t, WParam, LParam) {
    ++seen;
    return std::optional<LResult>{};
  });
  // Shows that the delegate really is registered before the teardown that has to remove it.
  host->window().dispatch(kPing, 0, 0);
  EXPECT_EQ(seen, 1);

  host.reset();
  // "Second" was created last and goes first, taking c with it. Then the handler of "First" runs
  // while its plug-ins still exist, and they follow in reverse order of adding: b, then a.
  EXPECT_EQ(log, (std::vector<std::string>{"c destroyed", "first handler", "b destroyed",
                                           "a destroyed"}));
}

TEST(HeadlessHost, TheWindowSeesItsFirstMessageWhenShown) {
  VirtualLoop loop;
  HeadlessHost host(loop);
  std::vector<std::uint32_t> seen;
  const int id = host.registrarForPlugin("P").registerTopLevelWindowProcDelegate(
      [&](const WindowHandle&, std::uint32_t message, WParam, LParam) {
        seen.push_back(message);
        return std::optional<LResult>{};
      });
  loop.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  host.window().show();
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::uint32_t>{kShowWindowMessage});

  // Asking for "P" again returns the registrar that issued the id, so the delegate can be removed
  // through it.
  host.registrarForPlugin("P").unregisterTopLevelWindowProcDelegate(id);
  host.window().dispatch(kPing, 0, 0);
  // Still only the show message: the ping dispatched after the removal did not reach the delegate.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace pellora::engine
