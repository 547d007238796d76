// The application module's entry points: the engine loads data/app.so and calls PelloraAppMain
// with the start arguments, its messenger and the view to draw into.
#include <exception>
#include <iostream>

#include "app/application.h"
#include "engine/app_module_entry.h"

struct PelloraAppInstance {
  explicit PelloraAppInstance(pellora::Application::Start start) : application(std::move(start)) {}
  pellora::Application application;
};

#define PELLORA_APP_EXPORT extern "C" PELLORA_MODULE_EXPORT

PELLORA_APP_EXPORT PelloraAppInstance* PelloraAppMain(const PelloraAppStart* start) {
  if (start == nullptr || start->view == nullptr) return nullptr;
  pellora::Application::Start options;
  for (int i = 0; i < start->argumentCount; ++i)
    options.arguments.emplace_back(start->arguments[i]);
  options.messenger = static_cast<pellora::engine::BinaryMessenger*>(start->messenger);
  options.view = static_cast<QWidget*>(start->view);
  options.assets = start->assetsFolder ? start->assetsFolder : "";
  try {
    auto* instance = new PelloraAppInstance(std::move(options));
    instance->application.start();
    return instance;
  } catch (const std::exception& error) {
    std::cerr << "Pellora: " << error.what() << std::endl;
    return nullptr;
  }
}

PELLORA_APP_EXPORT void PelloraAppExit(PelloraAppInstance* instance) {
  delete instance;
}
