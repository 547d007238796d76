/*
 * Tells Windows 11 by its build number, since Windows 10 also reports major version 10.
 */
#include "plugin/windows_version.h"

namespace kelvaro {

bool IsWindows11OrLater(const os::Bluetooth& bluetooth) {
  const auto version = bluetooth.GetWindowsVersion();
  return version && version->major == 10 && version->build >= 22000;
}

}  // namespace kelvaro
