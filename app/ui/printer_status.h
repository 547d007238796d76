#pragma once

#include <QString>

namespace pellora {
class LabelController;
}

namespace pellora::ui {

// The one-line printer status under the Printer entry: the first rule that holds decides
// (printing, searching, interrupted, no printer chosen, ready).
QString printerStatus(const LabelController& controller);

}  // namespace pellora::ui
