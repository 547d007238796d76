#pragma once

// The entry points an application module (data/app.so) exports, as the engine calls them. C
// linkage so the engine can look them up by name; what the pointers point to are objects of this
// project's own engine, so the module and the engine are built from the same sources.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PelloraAppInstance PelloraAppInstance;

struct PelloraAppStart {
  // The application's start arguments, UTF-8.
  int argumentCount;
  const char* const* arguments;
  // The engine's pellora::engine::BinaryMessenger, which the plug-ins' channels run on.
  void* messenger;
  // The QWidget the application draws into (the engine's view).
  void* view;
  // The assets folder inside the data folder, UTF-8.
  const char* assetsFolder;
};

// Starts the application: returns at once, with the start-up sequence under way on the event
// loop; null when the application cannot start.
typedef PelloraAppInstance* (*PelloraAppMainFunction)(const struct PelloraAppStart* start);
// Ends the application: everything it made is gone when this returns.
typedef void (*PelloraAppExitFunction)(PelloraAppInstance* instance);

// Marks a module's entry point as exported: by visibility on Linux (where the module is built with
// hidden visibility), by the export table on Windows (where a DLL with any such mark exports only
// what is marked).
#if defined(_WIN32)
#define PELLORA_MODULE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PELLORA_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define PELLORA_MODULE_EXPORT
#endif

#define PELLORA_APP_MAIN "PelloraAppMain"
#define PELLORA_APP_EXIT "PelloraAppExit"

#ifdef __cplusplus
}
#endif
