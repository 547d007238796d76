/*
 * Runs the demo: it creates the folder, sets up one virtual printer per model, and turns what they
 * print into PNG files and pictures in a window. makeDemoFolder comes first, because the
 * constructor places the settings and label files inside the folder it returns. Printers, model
 * names and file writers share one index, which writeLabels relies on to pair them. The window is
 * optional: labels are saved and reported with or without it.
 */
#include "app/demo.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <iostream>
#include <string_view>
#include <system_error>

#include "app/services/file_store.h"

namespace pellora {
namespace {

// Closes a window when another one closes.
class CloseWith final : public QObject {
 public:
  // The follower is the parent, so this filter is deleted with it and follower_ stays valid for as
  // long as events can arrive.
  CloseWith(QWidget* leader, QWidget* follower) : QObject(follower), follower_(follower) {
    leader->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) follower_->close();
    // Returning false lets the leader go on to handle its own close event.
    return false;
  }

 private:
  QWidget* follower_;
};

// Each file goes in whole or not at all.
void writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  writeFileAtomically(file,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool wantsDemo(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--demo") return true;
  }
  return false;
}

std::optional<std::filesystem::path> makeDemoFolder(std::string& failure) {
  std::error_code error;
  // The error_code form reports a missing folder through error instead of throwing, so the reason
  // can be passed on in failure.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) {
    failure = "there is no temporary folder (" + error.message() + ")";
    return std::nullopt;
  }
  // Qt replaces the XXXXXX with random characters and creates the folder.
  QTemporaryDir folder(QFile::decodeName((temporary / "pellora-demo-XXXXXX").c_str()));
  if (!folder.isValid()) {
    failure = "cannot make a folder in " + temporary.string() + " (" +
              folder.errorString().toStdString() + ")";
    return std::nullopt;
  }
  // Without this the local object would delete the folder on return, before the caller could use
  // it.
  folder.setAutoRemove(false);
  return std::filesystem::path(QFile::encodeName(folder.path()).toStdString());
}

Demo::Demo(EventLoop& loop, std::filesystem::path folder)
    : loop_(loop), folder_(std::move(folder)), bluetooth_(loop), settings_(folder_ / "settings") {
  for (const PrinterProfile& profile :
       {PrinterProfile::munbyn, PrinterProfile::phomemo241, PrinterProfile::phomemo520}) {
    // The three lists must grow together, one entry each per turn.
    printers_.push_back(bluetooth_.addPrinter(profile));
    const std::string_view model = profile.label();
    models_.push_back(QString::fromUtf8(model.data(), static_cast<qsizetype>(model.size())));
    files_.emplace_back(folder_, printers_.back().name + "-", writeAtomically);
  }
}

Demo::~Demo() {
  closeWindow();
}

void Demo::closeWindow() {
  // Deleting the window clears the QPointer, so a second call, such as the destructor's, deletes
  // null and does nothing.
  delete window_.data();
}

void Demo::showWindow(QWidget* main) {
  window_ = new ui::DemoPrinterWindow(QString::fromStdString(folder_.string()));
  window_->setWindowIcon(main->windowIcon());
  new CloseWith(main, window_);
  // After the main window has been shown and focused (posted before this), so that it keeps the
  // keyboard and its place is known.
  QPointer<QWidget> leader = main;
  QPointer<ui::DemoPrinterWindow> window = window_;
  // Either window may be gone by the time this runs, hence the QPointer copies and the check.
  loop_.post([leader, window] {
    if (!leader || !window) return;
    window->placeBeside(*leader);
    window->show();
  });
}

void Demo::writeLabels() {
  for (std::size_t i = 0; i < printers_.size(); ++i) {
    const auto& printed = bluetooth_.printed(printers_[i]);
    // One printer's waiting labels are all handled before the next printer's. A label that could
    // not be saved still comes out of this loop and is shown.
    while (const auto label = files_[i].writeNext(printed)) {
      if (label->failure.empty()) {
        std::cerr << "Pellora demo: " << label->file.string() << std::endl;
      } else {
        std::cerr << "Pellora demo: label " << label->number << " of " << printers_[i].name
                  << " not saved: " << label->failure << std::endl;
      }
      if (window_) {
        ui::DemoLabel shown;
        // The picture is loaded from the bytes in memory, so it does not depend on the file having
        // been written.
        shown.image.loadFromData(label->png.data(), static_cast<int>(label->png.size()), "PNG");
        shown.model = models_[i];
        shown.time = QDateTime::currentDateTime();
        shown.number = label->number;
        window_->addLabel(shown);
      }
    }
  }
}

}  // namespace pellora
