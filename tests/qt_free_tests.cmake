# The suites of the layers below Qt: async, the application's core, the virtual printers, the
# engine, Kelvaro and the plug-in. Every build runs them; the Windows cross-build runs them under
# wine. Suites that check against liblzo2 are Linux-only (Debian has no Windows build of it):
# their executables say so in their names and their tests carry the label "liblzo2".

pellora_test(pellora_async_tests THREADS
  SOURCES async/event_loop_test.cpp async/task_test.cpp async/timeout_test.cpp
    async/worker_test.cpp
  LIBS pellora_async)

pellora_test(pellora_core_tests
  SOURCES core/printer_profile_test.cpp core/print_settings_test.cpp core/preferences_test.cpp
    core/protocol_test.cpp core/phomemo_link_test.cpp
  LIBS pellora_core)

pellora_test(pellora_engine_tests THREADS
  SOURCES engine/value_codec_test.cpp engine/binary_messenger_test.cpp engine/plugin_host_test.cpp
    engine/app_module_test.cpp
  LIBS pellora_engine)
# Stand-ins for the application module, named as the real one is on every system ("app.so"),
# and a library without its entry points.
add_library(pellora_test_engine_module MODULE engine/test_module.cpp)
add_library(pellora_test_engine_no_entry MODULE engine/test_module_without_entry.cpp)
foreach(module pellora_test_engine_module pellora_test_engine_no_entry)
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${module} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/engine-modules/${module})
  pellora_warnings(${module})
  add_dependencies(pellora_engine_tests ${module})
endforeach()
set_target_properties(pellora_test_engine_module PROPERTIES OUTPUT_NAME app SUFFIX ".so")
target_compile_definitions(pellora_engine_tests PRIVATE
  TEST_APP_MODULE="$<TARGET_FILE:pellora_test_engine_module>"
  TEST_MODULE_WITHOUT_ENTRY="$<TARGET_FILE:pellora_test_engine_no_entry>"
  TEST_NOT_A_MODULE="${CMAKE_CURRENT_SOURCE_DIR}/engine/test_module.cpp")

# The plug-in: channels, registration, UI-thread dispatch, the serial manager on simulated
# Bluetooth (with the application's channel clients as its counterpart).
pellora_test(kelvaro_plugin_tests THREADS
  SOURCES plugin/plugin_codec_test.cpp plugin/platform_channel_test.cpp
    plugin/callback_channel_test.cpp plugin/ui_thread_handler_test.cpp
    plugin/serial_identifiers_test.cpp plugin/bluetooth_serial_manager_test.cpp
    plugin/kelvaro_plugin_test.cpp plugin/discovery_test.cpp plugin/pairing_test.cpp
  LIBS kelvaro_plugin_core kelvaro_os_sim pellora_kelvaro)

# The application's channel clients, and their round trip against the plug-in's handlers.
pellora_test(pellora_kelvaro_tests
  SOURCES kelvaro/app_channels_test.cpp kelvaro/round_trip_test.cpp kelvaro/kelvaro_client_test.cpp
  LIBS pellora_kelvaro kelvaro_plugin_core)

# The plug-in loaded from its shared library, printing through the channels.
pellora_test(kelvaro_plugin_library_tests
  SOURCES plugin/plugin_library_test.cpp
  LIBS pellora_kelvaro kelvaro_os_sim pellora_core pellora_engine)
add_dependencies(kelvaro_plugin_library_tests kelvaro_plugin)
target_compile_definitions(kelvaro_plugin_library_tests PRIVATE
  KELVARO_PLUGIN_LIBRARY="$<TARGET_FILE:kelvaro_plugin>")

# What the plug-in library exports, read from the file as the system's loader sees it: only its
# C entry points.
if(WIN32)
  find_program(PELLORA_OBJDUMP ${PELLORA_MINGW_TRIPLET}-objdump objdump REQUIRED)
  set(export_lister ${PELLORA_OBJDUMP})
else()
  find_program(PELLORA_NM nm REQUIRED)
  set(export_lister ${PELLORA_NM})
endif()
add_test(NAME PluginLibrary.ExportsOnlyItsEntryPoints
  COMMAND ${CMAKE_COMMAND} -DLISTER=${export_lister} -DLIBRARY=$<TARGET_FILE:kelvaro_plugin>
    "-DEXPECTED=KelvaroPluginCApiRegisterWithOptions,KelvaroPluginCApiRegisterWithRegistrar,KelvaroPluginCApiRegisterWithRegistrarAndBluetooth,KelvaroPluginCApiSetLogSink"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/plugin/check_exports.cmake)

if(NOT WIN32)
  pellora_test(pellora_core_liblzo2_tests
    SOURCES core/label_encoding_test.cpp core/lzo1x1_test.cpp
    LIBS pellora_core PkgConfig::LZO2
    LABELS liblzo2)

  pellora_test(pellora_sim_liblzo2_tests
    SOURCES sim/virtual_classic_printer_test.cpp
    LIBS pellora_sim PkgConfig::LZO2
    LABELS liblzo2)
endif()
