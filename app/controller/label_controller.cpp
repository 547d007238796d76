#include "app/controller/label_controller.h"

#include <iostream>
#include <system_error>

#include "app/core/preferences.h"
#include "app/core/print_problem.h"
#include "app/services/file_store.h"

namespace pellora {

namespace {

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

LabelController::LabelController(EventLoop& loop, const AppDataFolder& folder)
    : loop_(loop), folder_(folder) {}

LabelController::ListenerId LabelController::addListener(Listener listener) {
  const ListenerId id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void LabelController::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void LabelController::changed() {
  // A listener may add or remove listeners; iterate over the list as it was.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener();
}

std::filesystem::path LabelController::_settingsFile() const {
  // A forward slash on every platform, as the folder is named by the platform.
  return std::filesystem::path(folder_.path().generic_u8string() + u8"/preferences.json");
}

Task<void> LabelController::initialize() {
  try {
    const auto file = _settingsFile();
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    if (error) throw std::system_error(error, "cannot test " + file.string());
    if (!exists) co_return;

    const LoadedPreferences loaded = decodePreferences(readFile(file, kMaxSettingsFileBytes));
    if (loaded.settings) settings_ = *loaded.settings;
    for (const auto& [key, device] : loaded.devices) devices_.set(key, device);
    if (loaded.failed) statusText_ = std::string(kSettingsNotLoaded);
  } catch (const std::exception& error) {
    std::cerr << "Pellora: " << error.what() << std::endl;
    statusText_ = std::string(kSettingsNotLoaded);
  }
  changed();
}

Task<void> LabelController::_save() {
  try {
    writeFileAtomically(_settingsFile(), encodePreferences(settings_, devices_));
  } catch (const std::exception& error) {
    std::cerr << "Pellora: " << error.what() << std::endl;
    statusText_ = std::string(kSettingsNotSaved);
  }
  co_return;
}

void LabelController::_error(std::exception_ptr failure, std::string_view fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const PrintProblem& problem) {
    errorText_ = problem.message();
  } catch (...) {
    errorText_ = std::string(fallback);
  }
  std::cerr << "Pellora: " << describe(failure) << std::endl;
}

void LabelController::clearError() {
  errorText_.reset();
  changed();
}

}  // namespace pellora
