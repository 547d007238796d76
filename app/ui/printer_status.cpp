/*
 * Words the controller's state as one line; a failed last label hides "Ready" even when a printer
 * is chosen.
 */
#include "app/ui/printer_status.h"

#include "app/controller/label_controller.h"

namespace pellora::ui {

QString printerStatus(const LabelController& controller) {
  if (controller.printing()) return QStringLiteral("Printing");
  if (controller.searching()) return QStringLiteral("Searching…");
  if (controller.interrupted()) return QStringLiteral("Last label didn’t print");
  if (!controller.device()) return QStringLiteral("Not set up");
  // A string_view need not end in a null character, so its length is passed along.
  const std::string_view model = controller.settings().profile().label();
  return QStringLiteral("Ready · ") +
         QString::fromUtf8(model.data(), static_cast<qsizetype>(model.size()));
}

}  // namespace pellora::ui
