#pragma once

#include <QString>
#include <QWidget>
#include <coroutine>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {
class LabelController;
}

namespace pellora::ui {

// One button of a choice dialog: its value (may be absent), its text, whether it is the filled
// accent button of the first group, and whether it belongs to the last group.
template <typename T>
struct Choice {
  std::optional<T> value;
  QString label;
  bool primary = false;
  bool cancel = false;
};

// A button as the dialog shows it, with the position of its choice in the caller's list.
struct ChoiceButton {
  QString label;
  bool primary = false;
  bool cancel = false;
};

// The buttons' positions in the order they are shown: the primary ones, then those neither
// primary nor cancel, then the cancel ones, each group in the given order.
std::vector<std::size_t> choiceOrder(const std::vector<ChoiceButton>& buttons);

// Shows the modal dialog over the window of `context` and completes with the position of the
// pressed button in `buttons`, or with none when the dialog is closed by Escape or a press
// outside it.
Task<std::optional<std::size_t>> askChoiceIndex(EventLoop& loop, QWidget* context, QString title,
                                                QString message, std::vector<ChoiceButton> buttons);

// What askChoice gives: awaiting it gives the value of the pressed button's choice, or none when
// the dialog is closed without a button (or the pressed choice has no value). An awaitable rather
// than a coroutine template, which clang 14 cannot always build from a header.
template <typename T>
class [[nodiscard]] ChoiceAnswer {
 public:
  ChoiceAnswer(Task<std::optional<std::size_t>> pressed, std::vector<std::optional<T>> values)
      : pressed_(std::move(pressed)), values_(std::move(values)) {}

  auto operator co_await() && noexcept {
    using Inner = decltype(std::declval<Task<std::optional<std::size_t>>>().operator co_await());
    struct Awaiter {
      Inner inner;
      const std::vector<std::optional<T>>* values;
      bool await_ready() noexcept { return inner.await_ready(); }
      auto await_suspend(std::coroutine_handle<> awaiting) noexcept {
        return inner.await_suspend(awaiting);
      }
      std::optional<T> await_resume() {
        const std::optional<std::size_t> pressed = inner.await_resume();
        if (!pressed || *pressed >= values->size()) return std::nullopt;
        return (*values)[*pressed];
      }
    };
    return Awaiter{std::move(pressed_).operator co_await(), &values_};
  }

 private:
  Task<std::optional<std::size_t>> pressed_;
  std::vector<std::optional<T>> values_;
};

// The modal question: shows the dialog over the window of `context`; awaiting the answer gives the
// pressed choice's value, or none when the dialog is closed by Escape or a press outside it.
template <typename T>
ChoiceAnswer<T> askChoice(EventLoop& loop, QWidget* context, QString title, QString message,
                          std::vector<Choice<T>> choices) {
  std::vector<ChoiceButton> buttons;
  std::vector<std::optional<T>> values;
  buttons.reserve(choices.size());
  values.reserve(choices.size());
  for (Choice<T>& choice : choices) {
    buttons.push_back({choice.label, choice.primary, choice.cancel});
    values.push_back(std::move(choice.value));
  }
  return {askChoiceIndex(loop, context, std::move(title), std::move(message), std::move(buttons)),
          std::move(values)};
}

// What the print button runs: after an interrupted run it first asks whether to send the whole
// selected batch again, and prints only on "Send selected labels". Completes when the print run
// has finished or was not started.
Task<void> printWithChecks(EventLoop& loop, QWidget* context, LabelController& controller);

// The open choice dialog over `window`, if any (for tests and the end-to-end driver).
QWidget* openChoiceDialog(QWidget* window);

}  // namespace pellora::ui
