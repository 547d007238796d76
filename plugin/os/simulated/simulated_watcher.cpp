/*
 * Reports devices to handlers across two threads: the loop thread queues events, and the watcher's
 * own thread takes them one by one and calls the handlers. Start queues the devices already there
 * and sets a timer for the end of the pass, Changed turns a device's before and after into an
 * event, and Stop queues the closing one. `queue_mutex_` guards the queue and `quit_`,
 * `handlers_mutex_` guards the handlers, and the status is atomic because both threads write it.
 */
#include "plugin/os/simulated/simulated_watcher.h"

#include <utility>

namespace kelvaro::os {

namespace {

// Whether a watcher over `selector` reports the device.
bool Offers(DeviceSelector selector, const SimulatedDevice& device) {
  if (!device.present) return false;
  if (selector == DeviceSelector::unpairedClassic) return !device.low_energy && !device.paired;
  return true;
}

}  // namespace

SimulatedWatcher::SimulatedWatcher(std::shared_ptr<SimulatedWorld> world, DeviceSelector selector,
                                   DeviceWatcherHandlers handlers)
    : world_(std::move(world)), selector_(selector), handlers_(std::move(handlers)) {
  // Started in the body, once the mutexes, queue and handlers that Deliver uses are built.
  thread_ = std::thread([this] { Deliver(); });
}

SimulatedWatcher::~SimulatedWatcher() {
  world_->loop->cancel(pass_timer_);
  {
    // Setting `quit_` under the lock keeps the thread from missing it between its check and its
    // wait. The join then lets a running handler finish before the members go.
    std::lock_guard lock(queue_mutex_);
    quit_ = true;
  }
  wake_up_.notify_one();
  thread_.join();
}

void SimulatedWatcher::Start() {
  const auto now = status_.load();
  // A watcher that is still stopping cannot restart; Deliver must first reach the stopped event
  // and set the status.
  if (now != DeviceWatcherStatus::created && now != DeviceWatcherStatus::stopped &&
      now != DeviceWatcherStatus::aborted) {
    Fail(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
  }
  status_ = DeviceWatcherStatus::started;
  for (const auto& [address, device] : world_->devices) {
    if (Offers(selector_, device.settings)) {
      Queue(Event{Event::added, SimulatedWorld::InformationOf(address, device.settings)});
    }
  }
  // Needs a watcher owned by a shared_ptr; otherwise this is empty and the pass never completes.
  std::weak_ptr<SimulatedWatcher> weak = weak_from_this();
  pass_timer_ = world_->loop->schedule(world_->loop->now() + world_->pass_time, [weak] {
    if (const auto watcher = weak.lock()) watcher->Queue(Event{Event::completed, {}});
  });
}

void SimulatedWatcher::Stop() {
  const auto now = status_.load();
  if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
    Fail(failure::kIllegalMethodCall, failure::kIllegalMethodCallText);
  }
  status_ = DeviceWatcherStatus::stopping;
  world_->loop->cancel(pass_timer_);
  Queue(Event{Event::stopped, {}});
}

void SimulatedWatcher::RemoveHandlers() {
  // Deliver holds this mutex while a handler runs, so on return no handler is running and none
  // will start. For the same reason a handler must not call this itself.
  std::lock_guard lock(handlers_mutex_);
  handlers_ = {};
}

void SimulatedWatcher::Changed(BluetoothAddress address, const SimulatedDevice& before,
                               const SimulatedDevice& after) {
  const auto now = status_.load();
  if (now != DeviceWatcherStatus::started && now != DeviceWatcherStatus::enumerationCompleted) {
    return;
  }
  // A present classic device that goes from unpaired to paired leaves the unpairedClassic
  // selection and is reported as removed; a watcher with another selector reports it as updated.
  const bool was = Offers(selector_, before);
  const bool is = Offers(selector_, after);
  auto info = SimulatedWorld::InformationOf(address, after);
  if (!was && is) {
    Queue(Event{Event::added, std::move(info)});
  } else if (was && !is) {
    Queue(Event{Event::removed, std::move(info)});
  } else if (was && is) {
    Queue(Event{Event::updated, std::move(info)});
  }
}

void SimulatedWatcher::Queue(Event event) {
  // Counted before the push, or the thread could deliver the event and call endElsewhere first.
  world_->loop->beginElsewhere();
  {
    std::lock_guard lock(queue_mutex_);
    events_.push_back(std::move(event));
  }
  wake_up_.notify_one();
}

void SimulatedWatcher::Deliver() {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(queue_mutex_);
      wake_up_.wait(lock, [this] { return quit_ || !events_.empty(); });
      if (quit_) {
        // Undelivered events are dropped with the watcher.
        for (std::size_t i = 0; i < events_.size(); ++i) world_->loop->endElsewhere();
        events_.clear();
        return;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    if (event.kind == Event::completed) {
      // Moves on only from started: if Stop has already set stopping, a completed event queued
      // earlier must not overwrite it.
      auto expected = DeviceWatcherStatus::started;
      status_.compare_exchange_strong(expected, DeviceWatcherStatus::enumerationCompleted);
    } else if (event.kind == Event::stopped) {
      status_ = DeviceWatcherStatus::stopped;
    }
    {
      std::lock_guard lock(handlers_mutex_);
      const DeviceInformationUpdate update{event.info.id, event.info.properties, std::nullopt};
      switch (event.kind) {
        case Event::added:
          if (handlers_.added) handlers_.added(event.info);
          break;
        case Event::updated:
          if (handlers_.updated) handlers_.updated(update);
          break;
        case Event::removed:
          if (handlers_.removed) handlers_.removed(update);
          break;
        case Event::completed:
          if (handlers_.enumeration_completed) handlers_.enumeration_completed();
          break;
        case Event::stopped:
          if (handlers_.stopped) handlers_.stopped();
          break;
      }
    }
    // Called after the handler returns, so the loop counts the work as pending until then.
    world_->loop->endElsewhere();
  }
}

}  // namespace kelvaro::os
