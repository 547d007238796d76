#include "app/services/operating_system.h"

#include <QString>
#include <QSysInfo>

namespace pellora {

namespace {

OperatingSystem readOperatingSystem() {
#if defined(Q_OS_WIN)
  const std::string name = "windows";
#elif defined(Q_OS_MACOS)
  const std::string name = "macos";
#elif defined(Q_OS_LINUX)
  const std::string name = "linux";
#else
  const std::string name = QSysInfo::kernelType().toLower().toStdString();
#endif
  // The product and its release ("Debian GNU/Linux 12 (bookworm)") and the kernel the support
  // desk may need on top of it.
  const std::string version = QSysInfo::prettyProductName().toStdString() + ", kernel " +
                              QSysInfo::kernelVersion().toStdString();
  return {name, version};
}

}  // namespace

OperatingSystem currentOperatingSystem() {
  // Read once: the platform reads it from files, and the report is asked for on every render.
  static const OperatingSystem system = readOperatingSystem();
  return system;
}

}  // namespace pellora
