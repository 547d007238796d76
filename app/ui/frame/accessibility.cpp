#include "app/ui/frame/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "app/ui/frame/setting_card.h"

namespace pellora::ui {
namespace {

const char* const kRole = "pelloraAccessibleRole";

// A widget marked with a role. The role is read at every question, so a card that becomes
// pressable after its interface was made still answers as a button.
class MarkedAccessible final : public QAccessibleWidget {
 public:
  explicit MarkedAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

  QAccessible::Role role() const override {
    return static_cast<QAccessible::Role>(widget()->property(kRole).toInt());
  }
  QString text(QAccessible::Text t) const override {
    // A heading is read as its text.
    if (t == QAccessible::Name && role() == QAccessible::Heading) {
      if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // A question blocks the window behind it.
    if (role() == QAccessible::Dialog) state.modal = true;
    return state;
  }
  QStringList actionNames() const override {
    return role() == QAccessible::Button ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& action) override {
    if (action != pressAction() || role() != QAccessible::Button) return;
    if (auto* card = dynamic_cast<frame::SettingCard*>(widget())) card->press();
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  (void)className;
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (!widget->property(kRole).isValid()) return nullptr;
  return new MarkedAccessible(widget);
}

void mark(QWidget* widget, QAccessible::Role role) {
  installAccessibilityFactory();
  widget->setProperty(kRole, static_cast<int>(role));
}

}  // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Marked before the text is set: setting it announces a change, which makes (and keeps) the
  // label's accessibility interface.
  mark(this, QAccessible::Heading);
  setText(text);
  setAccessibleName(text);
}

void markAccessibleCard(QWidget* card, bool pressable) {
  mark(card, pressable ? QAccessible::Button : QAccessible::Grouping);
}

void markAccessibleGraphic(QWidget* widget) {
  mark(widget, QAccessible::Graphic);
}

void markAccessibleDialog(QWidget* widget) {
  mark(widget, QAccessible::Dialog);
}

void installAccessibilityFactory() {
  static const bool installed = (QAccessible::installFactory(factory), true);
  (void)installed;
}

}  // namespace pellora::ui
