#include "app/services/pdf/pdf_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "app/services/pdf/pdf_request.h"

extern char** environ;

namespace pellora {

namespace {

// Sanitizer runtimes reserve terabytes of address space up front: an address-space limit would
// stop them from starting. The helper is built with the same flags as the program using it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitPossible = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitPossible = false;
#else
constexpr bool kAddressSpaceLimitPossible = true;
#endif
#else
constexpr bool kAddressSpaceLimitPossible = true;
#endif

[[noreturn]] void fail(const std::string& what, int error = errno) {
  throw std::runtime_error("PDF helper: " + what + ": " + std::strerror(error));
}

// A descriptor numbered above the three the helper receives, so that moving them into place
// never overwrites one still to be moved. Closes `fd`.
int moveAbove(int fd, int lowest) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  const int error = errno;
  ::close(fd);
  if (moved < 0) fail("cannot move a descriptor", error);
  return moved;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A memfd holding `bytes`, sealed against any change.
PdfDocumentMemory::PdfDocumentMemory(std::span<const std::uint8_t> bytes) {
  const int fd = ::memfd_create("pellora-pdf-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) fail("cannot make shared memory for the document");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      fail("cannot fill the document's shared memory", error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const int error = errno;
    ::close(fd);
    fail("cannot seal the document", error);
  }
  fd_ = fd;
}

PdfDocumentMemory::~PdfDocumentMemory() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A memfd of `capacity` bytes whose size the helper cannot change (a shrunk memory would make
// our reads of it fault).
int pixelMemory(std::size_t capacity) {
  const int fd = ::memfd_create("pellora-pdf-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) fail("cannot make shared memory for the pages");
  if (::ftruncate(fd, static_cast<off_t>(capacity)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    const int error = errno;
    ::close(fd);
    fail("cannot size the pages' shared memory", error);
  }
  return fd;
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return std::string("it was ended by signal ") + (name ? std::string("SIG") + name : "") + " (" +
           std::to_string(WTERMSIG(status)) + ")";
  }
  return "it ended";
}

}  // namespace

bool pdfHelperMemoryIsLimited() {
  return kAddressSpaceLimitPossible;
}

std::filesystem::path findPdfHelper() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = self.parent_path();
  for (const auto& candidate :
       {folder / kPdfHelperName, folder.parent_path() / "libexec" / "pellora" / kPdfHelperName}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

PdfHelperProcess::PdfHelperProcess(const Launch& launch) : pixelCapacity_(launch.pixelCapacity) {
  if (launch.program.empty() || !launch.program.is_absolute()) {
    throw std::runtime_error(std::string("PDF helper: ") + kPdfHelperName +
                             " was not found beside the program");
  }
  // Every descriptor below is ours until the end of this constructor; on failure they close.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    fail("cannot make its channel");
  }
  channel_ = ends[0];
  int theirs = -1, pixels = -1;
  const auto cleanUp = [&] {
    closeIfOpen(theirs);
    closeIfOpen(pixels);
  };
  try {
    theirs = moveAbove(ends[1], pdf_protocol::kPixelsFd + 1);
    pixels = moveAbove(pixelMemory(launch.pixelCapacity), pdf_protocol::kPixelsFd + 1);
    pixels_ = ::mmap(nullptr, launch.pixelCapacity, PROT_READ, MAP_SHARED, pixels, 0);
    if (pixels_ == MAP_FAILED) {
      pixels_ = nullptr;
      fail("cannot map the pages' shared memory");
    }
  } catch (...) {
    cleanUp();
    closeIfOpen(channel_);
    throw;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, pdf_protocol::kChannelFd);
  posix_spawn_file_actions_adddup2(&actions, pixels, pdf_protocol::kPixelsFd);
  // Its standard output is our diagnostic stream too: whatever the engine prints never mixes
  // with a program's results. It reads nothing from the terminal, and inherits nothing else.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, pdf_protocol::kPixelsFd + 1);

  // Default signal handling and a process group of its own: a Ctrl-C at the terminal is ours to
  // handle (we end the helper), and signals we ignore (SIGPIPE) are not ignored there.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> words{launch.program.string()};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned =
      ::posix_spawn(&pid_, launch.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  cleanUp();  // the helper has its copies; ours would keep its channel open after it ends
  if (spawned != 0) {
    pid_ = -1;
    ::munmap(pixels_, pixelCapacity_);
    pixels_ = nullptr;
    closeIfOpen(channel_);
    fail("cannot start " + launch.program.string(), spawned);
  }
  pidfd_ = ::pidfd_open(pid_, 0);
  if (launch.memoryLimit > 0 && kAddressSpaceLimitPossible) {
    // Set before any document is handed over: the helper reads nothing until `open` comes.
    const rlimit limit{launch.memoryLimit, launch.memoryLimit};
    if (::prlimit(pid_, RLIMIT_AS, &limit, nullptr) != 0) {
      const int error = errno;
      kill();
      fail("cannot limit its memory", error);
    }
  }
}

PdfHelperProcess::~PdfHelperProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    reap(std::chrono::milliseconds(-1));
  }
  closeIfOpen(pidfd_);
  closeIfOpen(channel_);
  if (pixels_ != nullptr) ::munmap(pixels_, pixelCapacity_);
}

void PdfHelperProcess::kill() {
  // Through the pidfd: it names this process even once reaped, never a reused pid.
  if (pidfd_ >= 0) {
    ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
  } else if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
  }
}

std::string PdfHelperProcess::reap(std::chrono::milliseconds limit) {
  if (reaped_) return "it had ended";
  if (pidfd_ >= 0 && limit.count() >= 0) {
    pollfd ended{pidfd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) kill();
  } else if (limit.count() >= 0) {
    kill();
  }
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  reaped_ = true;
  return done == pid_ ? describeEnd(status) : "it could not be waited for";
}

void PdfHelperProcess::send(const pdf_protocol::Message& message) {
  ssize_t sent;
  do {
    sent = ::send(channel_, &message, sizeof message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) {
    throw PdfHelperGone("PDF helper: it stopped listening; " +
                        reap(std::chrono::milliseconds(1000)));
  }
}

void PdfHelperProcess::sendOpen(const pdf_protocol::Message& message,
                                const PdfDocumentMemory& document) {
  pdf_protocol::Message copy = message;
  pdf_protocol::RequestPacket packet(copy);
  msghdr& header = packet.header;
  cmsghdr* attached = CMSG_FIRSTHDR(&header);
  attached->cmsg_level = SOL_SOCKET;
  attached->cmsg_type = SCM_RIGHTS;
  attached->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = document.fd();
  std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  ssize_t sent;
  do {
    sent = ::sendmsg(channel_, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof copy)) {
    throw PdfHelperGone("PDF helper: it stopped listening; " +
                        reap(std::chrono::milliseconds(1000)));
  }
}

bool PdfHelperProcess::running() const {
  if (reaped_ || pid_ <= 0) return false;
  if (pidfd_ < 0) return true;
  pollfd ended{pidfd_, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

std::vector<std::byte> PdfHelperProcess::receive(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd channel{channel_, POLLIN, 0};
    const int ready =
        ::poll(&channel, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail("cannot wait for it");
    if (ready == 0) {
      kill();
      reap(std::chrono::milliseconds(-1));
      throw std::runtime_error("PDF helper: no answer within " + std::to_string(limit.count()) +
                               " ms; it was ended");
    }
    // A packet larger than any message is cut to this size; MSG_TRUNC still tells its size.
    std::vector<std::byte> packet(2 * sizeof(pdf_protocol::Message));
    ssize_t received;
    do {
      received = ::recv(channel_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (received <= 0) {
      // An empty packet is no message either; the helper is ended in both cases.
      throw PdfHelperGone("PDF helper: its channel closed; " +
                          reap(std::chrono::milliseconds(1000)));
    }
    const auto size = static_cast<std::size_t>(received);
    if (size > packet.size()) {
      // Too large to be ours: report its full size, keep what fits.
      packet.resize(packet.size() + 1);
      return packet;
    }
    packet.resize(size);
    return packet;
  }
}

std::span<const std::byte> PdfHelperProcess::pixels() const {
  return {static_cast<const std::byte*>(pixels_), pixelCapacity_};
}

}  // namespace pellora
