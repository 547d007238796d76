#pragma once

#include <string_view>

namespace pellora::cli {

// models: each printer model as a line: id, name, print width in dots, link.
int listModels();

// match: the printer models a Bluetooth device name belongs to.
int matchName(std::string_view name);

// settings: the saved print settings and the printer chosen for each model.
int showSettings();

}  // namespace pellora::cli
