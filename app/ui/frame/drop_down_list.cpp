#include "app/ui/frame/drop_down_list.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>

namespace pellora::ui::frame {

void passWheelToPage(QWidget* from, QWheelEvent* event) {
  // Qt stops an unused wheel event at some controls (a drop-down list among them), so it is
  // handed on here rather than left to propagate.
  for (QWidget* above = from->parentWidget(); above != nullptr; above = above->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(above);
    if (area == nullptr) continue;
    QWidget* viewport = area->viewport();
    QWheelEvent passed(viewport->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                       event->pixelDelta(), event->angleDelta(), event->buttons(),
                       event->modifiers(), event->phase(), event->inverted(), event->source(),
                       event->pointingDevice());
    QCoreApplication::sendEvent(viewport, &passed);
    event->setAccepted(passed.isAccepted());
    return;
  }
  event->ignore();
}

void DropDownList::wheelEvent(QWheelEvent* event) {
  passWheelToPage(this, event);
}

}  // namespace pellora::ui::frame
