#include "plugin/os/linux/rfcomm_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "plugin/os/linux/bluez_errors.h"

namespace kelvaro::os::bluez {

namespace {

// A read or write waiting when the socket is closed, and any call after.
OsError aborted() { return socketFailure(ECANCELED); }
OsError closedAlready() { return socketFailure(EBADF); }

}  // namespace

RfcommSocket::RfcommSocket(
    std::shared_ptr<pellora::EventLoop> loop,
    std::function<std::shared_ptr<SerialProfile>(const QString& uuid)> profileFor)
    : loop_(std::move(loop)), profileFor_(std::move(profileFor)) {}

RfcommSocket::~RfcommSocket() { close(); }

pellora::Task<void> RfcommSocket::connect(const SerialService& service) {
  if (closed_) throw closedAlready();
  if (fd_ >= 0) throw OsError(EISCONN, "Transport endpoint is already connected");
  profile_ = profileFor_(QString::fromStdString(service.serviceName));
  const int fd = co_await profile_->connect(QString::fromStdString(service.hostName));
  if (closed_) {
    // Closed while connecting: the new stream is let go at once.
    ::close(fd);
    throw aborted();
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    throw socketFailure(error);
  }
  fd_ = fd;
  readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  readable_->setEnabled(false);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(),
                   [this] { wake(Wait::read); });
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(),
                   [this] { wake(Wait::write); });
  release_ = std::make_shared<std::function<void()>>([this] { shutDownLink(); });
  profile_->track(QString::fromStdString(service.hostName), release_);
}

pellora::Task<void> RfcommSocket::waitFor(Wait which) {
  auto& waiter = which == Wait::read ? readWaiter_ : writeWaiter_;
  waiter.emplace(*loop_);
  (which == Wait::read ? readable_ : writable_)->setEnabled(true);
  const pellora::Completer<void> ready = *waiter;
  co_await ready;
}

void RfcommSocket::wake(Wait which) {
  (which == Wait::read ? readable_ : writable_)->setEnabled(false);
  auto& waiter = which == Wait::read ? readWaiter_ : writeWaiter_;
  if (waiter) std::exchange(waiter, std::nullopt)->complete();
}

pellora::Task<std::vector<std::uint8_t>> RfcommSocket::read(std::size_t maxBytes) {
  if (closed_ || fd_ < 0) throw closedAlready();
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(maxBytes, 1));
  while (true) {
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      co_return bytes;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw socketFailure(errno);
    co_await waitFor(Wait::read);
    if (closed_) throw aborted();
  }
}

pellora::Task<void> RfcommSocket::write(std::vector<std::uint8_t> bytes) {
  if (closed_ || fd_ < 0) throw closedAlready();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a link the printer has closed is an error to report, not a SIGPIPE.
    const ssize_t put = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw socketFailure(errno);
    co_await waitFor(Wait::write);
    if (closed_) throw aborted();
  }
}

void RfcommSocket::shutDownLink() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  // Whoever waits tries again and meets the link's end.
  if (readWaiter_) wake(Wait::read);
  if (writeWaiter_) wake(Wait::write);
}

void RfcommSocket::close() {
  if (closed_) return;
  closed_ = true;
  release_.reset();
  readable_.reset();
  writable_.reset();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // The waiting read or write resumes and fails with "aborted".
  if (readWaiter_) std::exchange(readWaiter_, std::nullopt)->complete();
  if (writeWaiter_) std::exchange(writeWaiter_, std::nullopt)->complete();
}

}  // namespace kelvaro::os::bluez
