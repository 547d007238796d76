// pellora-cli: Pellora's pipeline without a window.
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <optional>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/core/async/spawn.h"
#include "app/core/label_encoding.h"
#include "app/core/printer_profile.h"
#include "app/services/qt_app_data_folder.h"
#include "app/services/qt_event_loop.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: pellora-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Prints PDFs and pictures on Bluetooth thermal label printers.\n"
    "\n"
    "Commands:\n"
    "  render [OPTIONS] --out DIR FILE...\n"
    "                  Import the files as one batch and write each page's preview to\n"
    "                  DIR/NNN.png (NNN: the page's position in the batch, from 001).\n"
    "                  Prints a line per page: page id, page name, width x height in dots.\n"
    "  encode [OPTIONS] [--segmented] --out DIR FILE...\n"
    "                  The same, but writes each page's print job to DIR/NNN.bin.\n"
    "  models          List the printer models: id, name, print width in dots, link.\n"
    "  match NAME      Show which printer models a Bluetooth device name belongs to.\n"
    "  settings        Show the saved print settings and the printer chosen for each model.\n"
    "\n"
    "Options of render and encode (the saved settings are never read or changed):\n"
    "  --model ID      Printer model id (see models); default munbyn-itpp130b.\n"
    "  --size SIZE     Label size: 100x150 (default), 4x6, 100x100, 50x30, or its full name.\n"
    "  --no-trim       Keep white page margins.\n"
    "  --dither        Dot patterns for photos.\n"
    "  --segmented     (encode) Compress in 4096-byte segments, as some printers need.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help.\n"
    "  --version       Show the version.\n";

// The files named on the command line, as if picked in the file dialog.
class ArgumentFiles final : public pellora::FilePicker {
 public:
  explicit ArgumentFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  pellora::Task<std::vector<pellora::PickedFile>> pickFiles(std::vector<std::string>) override {
    std::vector<pellora::PickedFile> picked;
    for (const auto& file : files_) {
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      picked.push_back({file.filename().string(),
                        error ? std::nullopt : std::optional<std::uint64_t>(size), file});
    }
    co_return picked;
  }

 private:
  std::vector<std::filesystem::path> files_;
};

// A throwaway folder: the command line's settings are its own and must not touch the user's.
class ScratchFolder final : public pellora::AppDataFolder {
 public:
  std::filesystem::path path() const override {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    return folder_.path().toStdString();
  }

 private:
  QTemporaryDir folder_;
};

struct BatchOptions {
  pellora::PrintSettings settings;
  bool segmented = false;
  std::filesystem::path out;
  std::vector<std::filesystem::path> files;
};

std::optional<pellora::LabelSize> sizeNamed(const std::string& text) {
  static const std::map<std::string, pellora::LabelSize> kShort{
      {"100x150", pellora::LabelSize::mm100x150},
      {"4x6", pellora::LabelSize::in4x6},
      {"100x100", pellora::LabelSize::mm100x100},
      {"50x30", pellora::LabelSize::mm50x30}};
  if (const auto found = kShort.find(text); found != kShort.end()) return found->second;
  for (const auto& size : pellora::LabelSize::all()) {
    if (size.name() == text) return size;
  }
  return std::nullopt;
}

// Parses the options of render and encode; returns an error text, or none.
std::optional<std::string> parseBatch(const std::vector<std::string>& args, bool encode,
                                      BatchOptions& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--model") {
      const auto id = value();
      bool known = false;
      for (const auto& profile : pellora::PrinterProfile::all()) {
        if (id && profile.id() == *id) {
          options.settings = options.settings.copyWith({.profile = profile});
          known = true;
        }
      }
      if (!known) return "unknown model: " + id.value_or("(none)");
    } else if (arg == "--size") {
      const auto text = value();
      const auto size = text ? sizeNamed(*text) : std::nullopt;
      if (!size) return "unknown label size: " + text.value_or("(none)");
      options.settings = options.settings.copyWith({.size = *size});
    } else if (arg == "--no-trim") {
      options.settings = options.settings.copyWith({.trim = false});
    } else if (arg == "--dither") {
      options.settings = options.settings.copyWith({.dither = true});
    } else if (arg == "--segmented" && encode) {
      options.segmented = true;
    } else if (arg == "--out") {
      const auto folder = value();
      if (!folder) return std::string("--out needs a folder");
      options.out = *folder;
    } else if (arg.starts_with("--")) {
      return "unknown option: " + arg;
    } else {
      options.files.emplace_back(arg);
    }
  }
  if (options.out.empty()) return std::string("--out DIR is required");
  if (options.files.empty()) return std::string("no files given");
  return std::nullopt;
}

bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// render and encode: the batch as the program would build it, written to files.
int renderBatch(const std::vector<std::string>& args, bool encode) {
  BatchOptions options;
  if (const auto error = parseBatch(args, encode, options)) {
    std::cerr << "pellora-cli: " << *error << "\n\n" << kUsage;
    return 2;
  }
  std::error_code made;
  std::filesystem::create_directories(options.out, made);
  if (made) {
    std::cerr << "Cannot create the folder " << options.out.string() << ": " << made.message() << "\n";
    return 1;
  }
  pellora::QtEventLoop loop;
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  pellora::LabelController controller(loop, folder, files);
  int status = 0;
  loop.post([&] {
    pellora::spawn(loop, [](pellora::LabelController& c, const BatchOptions& o, bool enc,
                            int& result) -> pellora::Task<void> {
      co_await c.updateSettings(o.settings);
      co_await c.importFiles();
      if (c.errorText()) {
        std::cerr << *c.errorText() << '\n';
        result = 1;
      } else {
        int position = 0;
        for (const auto& page : c.pages()) {
          char number[16];
          std::snprintf(number, sizeof number, "%03d", ++position);
          const auto path = o.out / (std::string(number) + (enc ? ".bin" : ".png"));
          bool written = false;
          if (enc) {
            written = writeBytes(path, pellora::encodeLabel(page.bitmap, o.settings, o.segmented));
          } else {
            written = writeBytes(path, page.preview);
          }
          if (!written) {
            std::cerr << "Cannot write " << path.string() << '\n';
            result = 1;
            break;
          }
          std::cout << page.id << '\t' << page.name << '\t' << page.bitmap.width() << 'x'
                    << page.bitmap.height() << '\n';
        }
      }
      QCoreApplication::quit();
    }(controller, options, encode, status), [&](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
      }
      status = 1;
      QCoreApplication::quit();
    });
  });
  QCoreApplication::exec();
  return status;
}

int listModels() {
  for (const auto& profile : pellora::PrinterProfile::all()) {
    std::cout << profile.id() << '\t' << profile.label() << '\t' << profile.printDots() << '\t'
              << (profile.classic() ? "classic Bluetooth" : "Bluetooth Low Energy") << '\n';
  }
  return 0;
}

int matchName(std::string_view name) {
  bool any = false;
  for (const auto& profile : pellora::PrinterProfile::all()) {
    if (profile.matches(name)) {
      std::cout << profile.id() << '\n';
      any = true;
    }
  }
  if (!any) std::cerr << "No printer model uses the name \"" << name << "\".\n";
  return any ? 0 : 1;
}

int showSettings() {
  pellora::QtEventLoop loop;
  pellora::QtAppDataFolder folder;
  ArgumentFiles none({});
  pellora::LabelController controller(loop, folder, none);
  int status = 0;
  // Started from inside the Qt loop: a quit() before exec() would be lost.
  loop.post([&] {
    pellora::spawn(loop, [](pellora::LabelController& c, int& result) -> pellora::Task<void> {
      co_await c.initialize();
      const auto& s = c.settings();
      std::cout << "file\t" << c._settingsFile().string() << '\n'
                << "model\t" << s.profile().label() << '\n'
                << "size\t" << s.size().name() << '\n'
                << "density\t" << s.density() << '\n'
                << "speed\t" << s.speed() << '\n'
                << "trim\t" << (s.trim() ? "on" : "off") << '\n'
                << "dither\t" << (s.dither() ? "on" : "off") << '\n';
      for (const auto& [model, device] : c.devices()) {
        std::cout << "printer\t" << model << '\t' << device.name << " (" << device.id << ")\n";
      }
      if (c.statusText()) {
        std::cerr << *c.statusText() << '\n';
        result = 1;
      }
      QCoreApplication::quit();
    }(controller, status));
  });
  QCoreApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool never shows a window; the offscreen platform serves fonts and pictures anywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "pellora-cli " << PELLORA_VERSION << '\n';
    return 0;
  }
  if (args[0] == "render") return renderBatch(args, false);
  if (args[0] == "encode") return renderBatch(args, true);
  if (args[0] == "models" && args.size() == 1) return listModels();
  if (args[0] == "match" && args.size() == 2) return matchName(args[1]);
  if (args[0] == "settings" && args.size() == 1) return showSettings();
  std::cerr << "pellora-cli: unknown command or wrong arguments: " << args[0] << "\n\n" << kUsage;
  return 2;
}
