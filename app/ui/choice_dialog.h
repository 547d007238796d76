#pragma once

#include <QString>
#include <QWidget>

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

// The modal question: completes with the value of the pressed button's choice, or none when the
// dialog is closed without a button (or the pressed choice has no value).
template <typename T>
Task<std::optional<T>> askChoice(EventLoop& loop, QWidget* context, QString title, QString message,
                                 std::vector<Choice<T>> choices) {
  std::vector<ChoiceButton> buttons;
  buttons.reserve(choices.size());
  for (const Choice<T>& choice : choices) {
    buttons.push_back({choice.label, choice.primary, choice.cancel});
  }
  const std::optional<std::size_t> pressed =
      co_await askChoiceIndex(loop, context, std::move(title), std::move(message), std::move(buttons));
  if (!pressed) co_return std::nullopt;
  co_return choices[*pressed].value;
}

// What the print button runs: after an interrupted run it first asks whether to send the whole
// selected batch again, and prints only on "Send selected labels". Completes when the print run
// has finished or was not started.
Task<void> printWithChecks(EventLoop& loop, QWidget* context, LabelController& controller);

// The open choice dialog over `window`, if any (for tests and the end-to-end driver).
QWidget* openChoiceDialog(QWidget* window);

}  // namespace pellora::ui
