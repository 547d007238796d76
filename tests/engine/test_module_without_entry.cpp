// A shared library that loads but has none of an application module's entry points.
#include "engine/app_module_entry.h"

extern "C" PELLORA_MODULE_EXPORT int TestModuleWithoutEntry() {
  return 1;
}
