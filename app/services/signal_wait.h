#pragma once

#include <QMetaObject>
#include <QObject>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/completer.h"
#include "async/event_loop.h"

namespace pellora {

// A wait for Qt signals: handlers connected with `on` settle one shared result, which a
// coroutine awaits. Every connection ends with the wait, however the awaiting coroutine ends,
// so no handler outlives the wait or fires into a finished one. Loop thread only.
template <typename T = void>
class SignalWait {
 public:
  explicit SignalWait(EventLoop& loop) : result_(loop) {}
  ~SignalWait() {
    for (const auto& connection : connections_) QObject::disconnect(connection);
  }
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // Calls `handler(result, signal arguments...)` for each emission of `signal` by `sender`, on
  // the sender's thread, while this wait lasts. The handler completes or fails `result`.
  template <typename Sender, typename Signal, typename Handler>
  void on(Sender* sender, Signal signal, Handler handler) {
    connections_.push_back(QObject::connect(
        sender, signal, sender,
        // Constrained so that Qt passes exactly the arguments the handler takes (and never
        // the private tag some signals carry last).
        [ result = result_, handler = std::move(handler) ](
            const auto&... arguments) mutable requires std::is_invocable_v<Handler&, Completer<T>&,
                                                                           decltype(arguments)...> {
          handler(result, arguments...);
        }));
  }

  // The shared result, to settle it from elsewhere too.
  Completer<T> result() const { return result_; }

  auto operator co_await() const noexcept { return result_.operator co_await(); }

 private:
  Completer<T> result_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace pellora
