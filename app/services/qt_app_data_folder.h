#pragma once

#include "app/core/app_data_folder.h"

namespace pellora {

// The program's name as the platform's per-user folders know it. Set on the application object
// before the first folder is asked for.
inline constexpr const char* kApplicationName = "Pellora";

// The per-user application-support folder, as Qt's QStandardPaths names it for this program.
class QtAppDataFolder final : public AppDataFolder {
 public:
  std::filesystem::path path() const override;
};

}  // namespace pellora
