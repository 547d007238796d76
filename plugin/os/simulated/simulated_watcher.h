#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "async/event_loop.h"
#include "plugin/os/bluetooth.h"
#include "plugin/os/simulated/simulated_bluetooth.h"
#include "plugin/os/simulated/simulated_world.h"

namespace kelvaro::os {

// A device watcher with a thread of its own that delivers its events in order. The loop thread
// queues events (start, stop, world changes, the end of a pass); each queued event counts as work
// elsewhere for the loop until the thread has delivered it.
class SimulatedWatcher final : public DeviceWatcher,
                               public std::enable_shared_from_this<SimulatedWatcher> {
 public:
  SimulatedWatcher(std::shared_ptr<SimulatedWorld> world, DeviceSelector selector,
                   DeviceWatcherHandlers handlers);
  ~SimulatedWatcher() override;

  DeviceWatcherStatus Status() const override { return status_.load(); }
  void Start() override;
  void Stop() override;
  void RemoveHandlers() override;

  // A device changed on the loop thread: report it if the watcher is running.
  void Changed(BluetoothAddress address, const SimulatedDevice& before,
               const SimulatedDevice& after);

 private:
  struct Event {
    enum Kind { added, updated, removed, completed, stopped } kind;
    DeviceInformation info;
  };

  void Queue(Event event);
  void Deliver();

  std::shared_ptr<SimulatedWorld> world_;
  DeviceSelector selector_;
  std::atomic<DeviceWatcherStatus> status_{DeviceWatcherStatus::created};
  pellora::TimerId pass_timer_ = 0;

  std::mutex handlers_mutex_;
  DeviceWatcherHandlers handlers_;

  std::mutex queue_mutex_;
  std::condition_variable wake_up_;
  std::deque<Event> events_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace kelvaro::os
