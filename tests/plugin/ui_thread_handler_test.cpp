// The plug-in's UI-thread dispatcher: tasks from any thread run on the loop through the host's
// top-level window, in order, including those posted before the window was known.
#include "plugin/ui_thread_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "engine/window_messages.h"

namespace {

using kelvaro::UI_TASK_MESSAGE;
using kelvaro::UiThreadHandler;
using pellora::VirtualLoop;
using pellora::engine::HeadlessHost;
using pellora::engine::LParam;

class UiThreads : public testing::Test {
 protected:
  VirtualLoop loop;
  HeadlessHost host{loop};
  std::vector<std::string> ran;
};

TEST_F(UiThreads, ATaskPostedBeforeTheWindowIsKnownRunsAfterItsFirstMessage) {
  UiThreadHandler handler(host.registrarForPlugin("Kelvaro"));
  std::thread worker([&] { handler.Post([this] { ran.push_back("from the worker"); }); });
  worker.join();
  loop.runUntilIdle();
  EXPECT_TRUE(ran.empty()) << "ran before the window was known";

  host.window().show();
  loop.runUntilIdle();
  EXPECT_EQ(ran, std::vector<std::string>{"from the worker"});
}

TEST_F(UiThreads, TasksRunInPostingOrderAndLaterOnesWaitForTheNextWakeUp) {
  UiThreadHandler handler(host.registrarForPlugin("Kelvaro"));
  handler.Post([this] { ran.push_back("1"); });
  host.window().show();
  loop.runUntilIdle();
  handler.Post([&] {
    ran.push_back("2");
    // Posted while the queue is being drained: it runs on its own wake-up, after 3.
    handler.Post([this] { ran.push_back("4"); });
  });
  handler.Post([this] { ran.push_back("3"); });
  EXPECT_EQ(ran, std::vector<std::string>{"1"}) << "a task ran inside Post";
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(UiThreads, AWakeUpForAnotherHandlerDoesNotDrainThisOne) {
  UiThreadHandler plugin(host.registrarForPlugin("Kelvaro"));
  UiThreadHandler manager(host.registrarForPlugin("Kelvaro"));
  plugin.Post([this] { ran.push_back("plugin"); });
  manager.Post([this] { ran.push_back("manager"); });
  // Delivered at once, before either handler knew the window: only the manager's queue may run.
  host.window().dispatch(UI_TASK_MESSAGE, 0, reinterpret_cast<LParam>(&manager));
  EXPECT_EQ(ran, std::vector<std::string>{"manager"});
  // A wake-up naming nobody drains nothing.
  plugin.Post([this] { ran.push_back("plugin again"); });
  host.window().dispatch(UI_TASK_MESSAGE, 0, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"manager"});
  // The plug-in's own wake-up, posted when it learned the window, drains it.
  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"manager", "plugin", "plugin again"}));
}

TEST_F(UiThreads, DestroyingTheHandlerDropsItsQueuedTasks) {
  auto handler = std::make_unique<UiThreadHandler>(host.registrarForPlugin("Kelvaro"));
  host.window().show();
  loop.runUntilIdle();
  auto held = std::make_shared<int>(0);
  handler->Post([this, held] { ran.push_back("dropped"); });
  handler.reset();
  EXPECT_EQ(held.use_count(), 1) << "the dropped task still holds what it captured";
  loop.runUntilIdle();
  EXPECT_TRUE(ran.empty());
}

TEST_F(UiThreads, TasksFromManyThreadsAllRunInEachThreadsOrder) {
  UiThreadHandler handler(host.registrarForPlugin("Kelvaro"));
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<std::vector<int>> order(kThreads);
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        handler.Post([&, t, i] {
          order[static_cast<std::size_t>(t)].push_back(i);
          ++total;
        });
      }
    });
  }
  // The window becomes known while the threads post, and the loop drains while they do.
  host.window().show();
  while (total < kThreads * kEach) {
    loop.runUntilIdle();
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  for (const auto& sequence : order) {
    ASSERT_EQ(sequence.size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(sequence[static_cast<std::size_t>(i)], i);
  }
}

}  // namespace
