#pragma once

// The registrar as a plug-in library's C entry point receives it: an opaque pointer that the
// library turns back into the host's PluginRegistrar (engine/plugin_registrar.h).
#ifdef __cplusplus
extern "C" {
#endif

typedef struct PelloraPluginRegistrar* PelloraPluginRegistrarRef;

#ifdef __cplusplus
}
#endif
