#pragma once

#include <functional>
#include <utility>

namespace pellora {

// A listener registration: ends when end() is called or when it is destroyed.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      end();
      end_ = std::exchange(other.end_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { end(); }

  void end() {
    if (auto ending = std::exchange(end_, {})) ending();
  }

 private:
  std::function<void()> end_;
};

}  // namespace pellora
