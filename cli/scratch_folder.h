#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <stdexcept>

#include "app/core/app_data_folder.h"

namespace pellora::cli {

// A throwaway folder: the command line's settings are its own and must not touch the user's.
class ScratchFolder final : public AppDataFolder {
 public:
  std::filesystem::path path() const override {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    return folder_.path().toStdString();
  }

 private:
  QTemporaryDir folder_;
};

}  // namespace pellora::cli
