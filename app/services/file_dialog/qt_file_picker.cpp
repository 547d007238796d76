/*
 * Shows a file dialog and turns its outcome into an awaitable list of picked files. pickFiles
 * opens the dialog without blocking, then waits on a completer that the dialog's signals finish:
 * with the chosen paths, or with an empty list when it goes away without a choice. One dialog is
 * open at a time, tracked by dialog_.
 */
#include "app/services/file_dialog/qt_file_picker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <filesystem>

#include "async/completer.h"

namespace pellora {

QtFilePicker::QtFilePicker(EventLoop& loop, QWidget* parent) : loop_(loop), parent_(parent) {}

QtFilePicker::~QtFilePicker() {
  // Destroying an open dialog emits destroyed, which lets a waiting pickFiles finish with no
  // files.
  if (dialog_) delete dialog_.data();
}

// Extensions come without a dot: "pdf" and "png" give "Labels (*.pdf *.png)".
QString QtFilePicker::nameFilter(const std::vector<std::string>& extensions) {
  QStringList patterns;
  for (const std::string& extension : extensions) {
    patterns << "*." + QString::fromStdString(extension);
  }
  return "Labels (" + patterns.join(' ') + ")";
}

Task<std::vector<PickedFile>> QtFilePicker::pickFiles(std::vector<std::string> extensions) {
  // A call made while a dialog is open gets an empty list at once, the same answer as a cancelled
  // dialog.
  if (dialog_) co_return std::vector<PickedFile>();
  auto* dialog = new QFileDialog(parent_, "Add files");
  dialog_ = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(nameFilter(extensions));
  dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));

  Completer<QStringList> chosen(loop_);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                   [chosen](const QStringList& files) mutable { chosen.complete(files); });
  // Closing without a choice (cancel, Escape, the dialog or its window going away) picks
  // nothing. After a choice the completer is already set and these change nothing.
  QObject::connect(dialog, &QDialog::rejected, dialog,
                   [chosen]() mutable { chosen.complete(QStringList()); });
  QObject::connect(dialog, &QObject::destroyed,
                   [chosen]() mutable { chosen.complete(QStringList()); });
  dialog->open();
  // From here on only locals are used, as the dialog deletes itself once closed.
  const QStringList files = co_await chosen;

  std::vector<PickedFile> picked;
  for (const QString& file : files) {
    const QFileInfo info(file);
    // Built from UTF-16, so that names outside ASCII survive whatever the platform's narrow
    // encoding is.
    std::filesystem::path path(file.toStdU16String());
    // A file that has vanished since it was chosen is still listed, but without a size.
    picked.push_back({info.fileName().toStdString(),
                      info.exists()
                          ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.size()))
                          : std::nullopt,
                      std::move(path)});
  }
  co_return picked;
}

}  // namespace pellora
