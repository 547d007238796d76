/*
 * Asks Qt for the writable application data location and turns an empty answer into an exception,
 * so callers never receive an empty path.
 */
#include "app/services/qt_app_data_folder.h"

#include <QStandardPaths>
#include <stdexcept>

namespace pellora {

std::filesystem::path QtAppDataFolder::path() const {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (location.isEmpty()) {
    throw std::runtime_error("the platform names no application data folder");
  }
  return std::filesystem::path(location.toStdU16String());
}

}  // namespace pellora
