#pragma once

// The entry points of the kelvaro_plugin library: the host calls one of them once, on its UI
// thread, with the plug-in's registrar.

#include "engine/plugin_registrar_ref.h"

// Exported from the library: on Windows through the DLL's export table (a DLL with no such mark
// would export every symbol it has); elsewhere by visibility, the library being built with hidden
// visibility.
#if defined(_WIN32)
#define KELVARO_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define KELVARO_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define KELVARO_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
#include <memory>
#include <ostream>

namespace kelvaro {
class PinPrompt;
namespace os {
class Bluetooth;
}  // namespace os
}  // namespace kelvaro

extern "C" {
#endif

// Registers the plug-in on the system's own classic-Bluetooth services.
KELVARO_PLUGIN_EXPORT void KelvaroPluginCApiRegisterWithRegistrar(
    PelloraPluginRegistrarRef registrar);

#ifdef __cplusplus
// Where the plug-in writes its diagnostic lines: standard output unless the host chooses
// another stream before registering (a command-line host keeps standard output for results).
// The stream must outlive the plug-in. Null restores standard output.
KELVARO_PLUGIN_EXPORT void KelvaroPluginCApiSetLogSink(std::ostream* sink);

// Registers the plug-in on the given back-end instead (the simulated printers of tests and the
// demo), sharing ownership of it. C linkage only so that a host can look it up by name; the
// host and the library must be built from the same sources.
KELVARO_PLUGIN_EXPORT void KelvaroPluginCApiRegisterWithRegistrarAndBluetooth(
    PelloraPluginRegistrarRef registrar, const std::shared_ptr<kelvaro::os::Bluetooth>* bluetooth);

// Registers the plug-in on `bluetooth` (the system's own services when null) asking PINs through
// `pin_prompt` (the plug-in's PIN windows when null): for hosts without windows, such as a
// terminal tool, that ask the user themselves.
KELVARO_PLUGIN_EXPORT void KelvaroPluginCApiRegisterWithOptions(
    PelloraPluginRegistrarRef registrar, const std::shared_ptr<kelvaro::os::Bluetooth>* bluetooth,
    const std::shared_ptr<kelvaro::PinPrompt>* pin_prompt);
}
#endif
