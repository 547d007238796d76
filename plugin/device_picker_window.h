#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QListWidget;
class QPushButton;

namespace kelvaro {

// The plug-in's own device picker, for systems that have none: a small window listing the
// unpaired classic devices discovery finds, by name and address, as they come and go, with Pair
// and Cancel. Pair (or a double click) chooses the selected device; Cancel or closing the window
// dismisses it. UI thread only.
class DevicePickerWindow final : public QWidget {
 public:
  // `done` is called once, when the window closes, with the chosen device's id or none.
  explicit DevicePickerWindow(std::function<void(std::optional<std::string> id)> done);

  // Lists a device, or updates its entry; forgets one.
  void AddDevice(const std::string& id, const std::string& name, const std::string& address);
  void RemoveDevice(const std::string& id);

  QListWidget* List() const { return list_; }
  QPushButton* PairButton() const { return pair_; }
  QPushButton* CancelButton() const { return cancel_; }

  // Whether this process can show windows (it runs a widget application).
  static bool CanShow();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Choose();

  std::function<void(std::optional<std::string>)> done_;
  std::optional<std::string> chosen_;
  QListWidget* list_;
  QPushButton* pair_;
  QPushButton* cancel_;
};

}  // namespace kelvaro
