/*
 * Bridges the library's C-linkage entry points to RegisterWithRegistrar and SetLogSink, resolving
 * the host's registrar reference and settling which Bluetooth back-end and PIN prompt are handed
 * on.
 */
#include "plugin/kelvaro_plugin_c_api.h"

#include "engine/plugin_registrar.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/os/platform_bluetooth.h"

void KelvaroPluginCApiRegisterWithRegistrar(PelloraPluginRegistrarRef registrar) {
  kelvaro::RegisterWithRegistrar(pellora::engine::PluginRegistrar::fromRef(registrar),
                                 kelvaro::os::PlatformBluetooth());
}

void KelvaroPluginCApiRegisterWithRegistrarAndBluetooth(
    PelloraPluginRegistrarRef registrar, const std::shared_ptr<kelvaro::os::Bluetooth>* bluetooth) {
  // The pointer must not be null: it is dereferenced directly, with no fallback to the platform's
  // back-end.
  kelvaro::RegisterWithRegistrar(pellora::engine::PluginRegistrar::fromRef(registrar), *bluetooth);
}

void KelvaroPluginCApiSetLogSink(std::ostream* sink) {
  kelvaro::SetLogSink(sink);
}

void KelvaroPluginCApiRegisterWithOptions(PelloraPluginRegistrarRef registrar,
                                          const std::shared_ptr<kelvaro::os::Bluetooth>* bluetooth,
                                          const std::shared_ptr<kelvaro::PinPrompt>* pin_prompt) {
  // A null pointer and a pointer to an empty shared_ptr both select the platform's back-end.
  kelvaro::RegisterWithRegistrar(
      pellora::engine::PluginRegistrar::fromRef(registrar),
      bluetooth != nullptr && *bluetooth ? *bluetooth : kelvaro::os::PlatformBluetooth(),
      pin_prompt != nullptr ? *pin_prompt : nullptr);
}
