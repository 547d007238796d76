/*
 * Gives assistive technology a fitting role for widgets marked with a dynamic property.
 * HeadingLabel installs the factory and then marks itself; the factory reads that mark when Qt
 * asks for the widget's interface. A widget without a mark keeps the interface Qt would give it
 * anyway.
 */
#include "app/ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace pellora::ui {
namespace {

class HeadingAccessible final : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}
  QString text(QAccessible::Text t) const override {
    // The cast holds only for a QLabel, so the heading property must not be set on another kind of
    // widget.
    if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  (void)className;
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (widget->property("pelloraHeading").toBool()) return new HeadingAccessible(widget);
  // Cards built without a press action are not buttons to a screen reader.
  if (widget->property("pelloraStaticCard").toBool()) {
    return new QAccessibleWidget(widget, QAccessible::Grouping);
  }
  // Null lets Qt go on to its other factories.
  return nullptr;
}

}  // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  installAccessibilityFactory();
  setProperty("pelloraHeading", true);
  setAccessibleName(text);
}

void HeadingLabel::setHeadingText(const QString& text) {
  if (this->text() == text) return;
  setText(text);
  setAccessibleName(text);
}

void installAccessibilityFactory() {
  // installFactory returns nothing, so the comma supplies the value for the static, whose
  // initialiser runs only on the first call.
  static const bool installed = (QAccessible::installFactory(factory), true);
  (void)installed;
}

}  // namespace pellora::ui
