#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <optional>

namespace pellora::ui {

// Follows the desktop's light or dark appearance setting: the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" (1 prefers dark, 2 prefers light, 0 no preference),
// read once at start and then taken from the portal's SettingChanged signal. Without a portal,
// or with no preference, the platform's own palette decides, followed through the platform's
// theme-change notifications (setPlatformDark).
class AppearanceWatcher final : public QObject {
  Q_OBJECT

 public:
  // `platformDark`: whether the platform's palette (before ours replaced it) is a dark one.
  AppearanceWatcher(QDBusConnection bus, bool platformDark, QObject* parent = nullptr);

  bool dark() const;

  // The platform's palette changed darkness (the platform's own theme-change notification).
  void setPlatformDark(bool platformDark);

  // Called with the new darkness whenever it changes.
  void setOnChanged(std::function<void(bool)> handler) { onChanged_ = std::move(handler); }

  // How long the start waits for the portal's answer before it goes on with the platform's
  // palette (a missing portal answers at once with an error).
  static constexpr int kReadTimeoutMs = 500;

 public Q_SLOTS:
  // The portal's SettingChanged signal (the bus calls only public slots).
  void onSettingChanged(const QDBusMessage& message);

 private:
  void apply(std::optional<unsigned> scheme);

  QDBusConnection bus_;
  bool platformDark_;
  std::optional<unsigned> scheme_;
  std::function<void(bool)> onChanged_;
};

// The desktop session's bus, or a disconnected one when the session has none: without an
// address (DBUS_SESSION_BUS_ADDRESS or the runtime folder's "bus" socket) the D-Bus library would
// launch a bus daemon of its own, which costs the start a third of a second and reaches no portal.
QDBusConnection desktopSessionBus();

// The darkness a color-scheme value stands for.
bool darkForScheme(std::optional<unsigned> scheme, bool platformDark);

}  // namespace pellora::ui
