/*
 * Shows a list of devices and reports the user's choice once, when the window closes. Devices are
 * added, renamed and removed from outside by id. Choosing stores the id and closes the window,
 * while cancelling just closes it, so closeEvent is the single place where the result is handed
 * over.
 */
#include "plugin/device_picker_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace kelvaro {

namespace {

// Entries carry the device id under this role, so their text can change without losing track of
// the device.
constexpr int kIdRole = Qt::UserRole;

QString EntryText(const std::string& name, const std::string& address) {
  const QString shown =
      name.empty() ? QStringLiteral("Unnamed device") : QString::fromStdString(name);
  return shown + QStringLiteral("  ·  ") + QString::fromStdString(address);
}

}  // namespace

DevicePickerWindow::DevicePickerWindow(std::function<void(std::optional<std::string>)> done)
    : done_(std::move(done)) {
  setWindowTitle(QStringLiteral("Pair a Bluetooth device"));
  // Qt deletes the window after it closes, so a plain pointer to it must not be used from then on.
  setAttribute(Qt::WA_DeleteOnClose);
  // Where the system's picker would appear.
  setGeometry(100, 100, 300, 300);

  auto* prompt = new QLabel(QStringLiteral("Choose a device to pair:"), this);
  list_ = new QListWidget(this);
  list_->setAccessibleName(QStringLiteral("Devices"));
  pair_ = new QPushButton(QStringLiteral("Pair"), this);
  pair_->setEnabled(false);
  pair_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(pair_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(list_);
  layout->addLayout(buttons);

  // The row is -1 when nothing is current, which disables Pair again once the list becomes empty.
  QObject::connect(list_, &QListWidget::currentRowChanged, this,
                   [this](int row) { pair_->setEnabled(row >= 0); });
  QObject::connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
  QObject::connect(pair_, &QPushButton::clicked, this, [this] { Choose(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
}

bool DevicePickerWindow::CanShow() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void DevicePickerWindow::AddDevice(const std::string& id, const std::string& name,
                                   const std::string& address) {
  const QString key = QString::fromStdString(id);
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->data(kIdRole).toString() == key) {
      list_->item(row)->setText(EntryText(name, address));
      return;
    }
  }
  auto* item = new QListWidgetItem(EntryText(name, address), list_);
  item->setData(kIdRole, key);
}

void DevicePickerWindow::RemoveDevice(const std::string& id) {
  const QString key = QString::fromStdString(id);
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->data(kIdRole).toString() == key) {
      // takeItem only detaches the entry and leaves its ownership to the caller, hence the delete.
      delete list_->takeItem(row);
      return;
    }
  }
}

void DevicePickerWindow::Choose() {
  const QListWidgetItem* item = list_->currentItem();
  if (item == nullptr) return;
  // Must be set before close(), because closeEvent passes it on; after Cancel it is still empty.
  chosen_ = item->data(kIdRole).toString().toStdString();
  close();
}

void DevicePickerWindow::closeEvent(QCloseEvent* event) {
  if (done_) {
    // Taken out and cleared before the call, so a further close event, even one raised from inside
    // `done`, cannot report twice.
    auto done = std::move(done_);
    done_ = nullptr;
    done(chosen_);
  }
  event->accept();
}

}  // namespace kelvaro
