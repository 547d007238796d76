#include "cli/batch.h"

#include <QCoreApplication>
#include <iostream>

#include "app/controller/label_controller.h"
#include "app/core/label_encoding.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "async/qt/qt_event_loop.h"
#include "cli/argument_files.h"
#include "cli/batch_options.h"
#include "cli/command_run.h"
#include "cli/output_folder.h"
#include "cli/scratch_folder.h"
#include "cli/stop_signals.h"
#include "cli/tab_fields.h"
#include "cli/usage.h"

namespace pellora::cli {

namespace {

// Writes a numbered file; on failure tells why on standard error and returns false.
bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  try {
    writeNewFile(path, bytes);
    return true;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return false;
  }
}

// Imports the batch and writes each page, telling a line per page. Gives the exit code.
Task<int> writePages(LabelController& controller, const BatchOptions& options, bool encode) {
  co_await controller.updateSettings(options.settings);
  co_await controller.importFiles();
  if (controller.errorText()) {
    std::cerr << *controller.errorText() << '\n';
    co_return 1;
  }
  int position = 0;
  for (const auto& page : controller.pages()) {
    const auto path = options.out / numberedName(++position, encode ? "bin" : "png");
    const bool written =
        encode ? writeBytes(path, encodeLabel(page.bitmap, options.settings, options.segmented))
               : writeBytes(path, page.preview);
    if (!written) co_return 1;
    std::cout << tabField(page.id) << '\t' << tabField(page.name) << '\t' << page.bitmap.width()
              << 'x' << page.bitmap.height() << '\n';
  }
  co_return 0;
}

}  // namespace

int renderBatch(const std::vector<std::string>& args, bool encode) {
  BatchOptions options;
  if (const auto error =
          readBatchOptions(args, encode ? BatchCommand::encode : BatchCommand::render, options)) {
    return wrongUse(*error);
  }
  // The folder is checked and cleared before anything is imported.
  try {
    prepareOutputFolder(options.out, encode ? "bin" : "png");
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  QtEventLoop loop;
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  // Rendering reaches no printer; the client is only there because the controller holds one.
  QtLowEnergyClient lowEnergy(loop);
  LabelController controller(loop, folder, files, lowEnergy);
  CommandRun run(loop);
  // Nothing is sent here, so a signal simply ends the work early (the PDF helper with it):
  // exit 1, and no files of this run are written.
  StopSignals stop([&run] {
    std::cerr << "Stopped.\n";
    run.end(1);
  });
  stop.removeOnAbruptExit({folder.path() / "preferences.json"}, {folder.path()});
  return run.run([&] { return writePages(controller, options, encode); });
}

}  // namespace pellora::cli
