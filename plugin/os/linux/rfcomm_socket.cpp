/*
 * Carries a byte stream over a descriptor obtained from a SerialProfile. Connect makes the
 * descriptor non-blocking and registers a release callback with the profile; Read and Write then
 * try the system call first and wait on a socket notifier only when it would block. Close and
 * ShutDownLink both wake whoever waits, with different results: after Close the waiter fails as
 * aborted, after ShutDownLink it retries on the descriptor. A closed socket cannot be connected
 * again.
 */
#include "plugin/os/linux/rfcomm_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "plugin/os/linux/bluez_errors.h"

namespace kelvaro::os::bluez {

namespace {

// A read or write waiting when the socket is closed, and any call after.
OsError Aborted() {
  return SocketFailure(ECANCELED);
}
OsError ClosedAlready() {
  return SocketFailure(EBADF);
}

}  // namespace

RfcommSocket::RfcommSocket(
    std::shared_ptr<pellora::EventLoop> loop,
    std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profile_for)
    : loop_(std::move(loop)), profile_for_(std::move(profile_for)) {}

RfcommSocket::~RfcommSocket() {
  Close();
}

pellora::Task<void> RfcommSocket::Connect(const SerialService& service) {
  if (closed_) throw ClosedAlready();
  if (fd_ >= 0) throw OsError(EISCONN, "Transport endpoint is already connected");
  profile_ = profile_for_(QString::fromStdString(service.service_name));
  const int fd = co_await profile_->connect(QString::fromStdString(service.host_name));
  if (closed_) {
    // Closed while connecting: the new stream is let go at once, BlueZ's copy too.
    ::close(fd);
    profile_->Abandon(QString::fromStdString(service.host_name));
    throw Aborted();
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    throw SocketFailure(error);
  }
  fd_ = fd;
  readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  readable_->setEnabled(false);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(),
                   [this] { Wake(Wait::read); });
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(),
                   [this] { Wake(Wait::write); });
  // This pointer also identifies the stream: the profile keeps a weak reference to it, and LetGo
  // finds the entry by comparing pointers. Resetting it in Close ends the registration.
  release_ = std::make_shared<std::function<void()>>([this] { ShutDownLink(); });
  device_path_ = QString::fromStdString(service.host_name);
  profile_->Track(device_path_, release_);
}

pellora::Task<void> RfcommSocket::WaitFor(Wait which) {
  auto& waiter = which == Wait::read ? read_waiter_ : write_waiter_;
  // There is one slot for each direction, so at most one read and one write may wait at a time.
  // The slot is filled before the notifier is enabled, and a copy is awaited because Wake empties
  // the slot.
  waiter.emplace(*loop_);
  (which == Wait::read ? readable_ : writable_)->setEnabled(true);
  const pellora::Completer<void> ready = *waiter;
  co_await ready;
}

// The notifier goes off first: it would keep firing for as long as the descriptor stays ready and
// nobody has read or written.
void RfcommSocket::Wake(Wait which) {
  (which == Wait::read ? readable_ : writable_)->setEnabled(false);
  auto& waiter = which == Wait::read ? read_waiter_ : write_waiter_;
  if (waiter) std::exchange(waiter, std::nullopt)->complete();
}

pellora::Task<std::vector<std::uint8_t>> RfcommSocket::Read(std::size_t max_bytes) {
  if (closed_ || fd_ < 0) throw ClosedAlready();
  // At least one byte is asked for, because a zero-length recv returns 0, which is also how the
  // end of the stream looks.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(max_bytes, 1));
  while (true) {
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    // Zero means the other side has ended the stream; the caller sees it as an empty vector.
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      co_return bytes;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketFailure(errno);
    co_await WaitFor(Wait::read);
    // Close has set fd_ to -1 by now, so this is checked before the loop tries the descriptor
    // again.
    if (closed_) throw Aborted();
  }
}

pellora::Task<void> RfcommSocket::Write(std::vector<std::uint8_t> bytes) {
  if (closed_ || fd_ < 0) throw ClosedAlready();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a link the printer has closed is an error to report, not a SIGPIPE.
    const ssize_t put =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketFailure(errno);
    co_await WaitFor(Wait::write);
    if (closed_) throw Aborted();
  }
}

void RfcommSocket::ShutDownLink() {
  // Only shut down, not closed: fd_ stays valid for the retry, where recv reports the end and send
  // fails. Close still has to release it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // Whoever waits tries again and meets the link's end.
  if (read_waiter_) Wake(Wait::read);
  if (write_waiter_) Wake(Wait::write);
}

void RfcommSocket::Close() {
  if (closed_) return;
  closed_ = true;
  // BlueZ keeps the link up for its own copy of the stream until the profile lets it go.
  if (profile_ != nullptr && release_ != nullptr) profile_->LetGo(device_path_, release_);
  release_.reset();
  // The notifiers go before the descriptor they watch is closed. Wake would use them, so the
  // waiters below are completed directly.
  readable_.reset();
  writable_.reset();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // The waiting read or write resumes and fails with "aborted".
  if (read_waiter_) std::exchange(read_waiter_, std::nullopt)->complete();
  if (write_waiter_) std::exchange(write_waiter_, std::nullopt)->complete();
}

}  // namespace kelvaro::os::bluez
