#include "app/services/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pellora {

namespace {

std::runtime_error systemFailure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

[[noreturn]] void fail(const std::string& what, const QFileDevice& file) {
  throw std::runtime_error(what + ": " + file.errorString().toStdString());
}

// Opens a file for reading only if it is a regular file: a pipe or a device would block the
// read, or never end. Opened without blocking, so that even a FIFO with no writer is refused
// at once; the test is made on what was opened, not on the name.
void openRegularFile(QFile& file, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw systemFailure("cannot open " + path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("cannot open " + path.string() + ": not a regular file");
  }
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    fail("cannot open " + path.string(), file);
  }
}

}  // namespace

std::string readFile(const std::filesystem::path& path, std::size_t limit) {
  QFile file;
  openRegularFile(file, path);
  const qint64 size = file.size();
  if (size < 0 || static_cast<std::size_t>(size) > limit) {
    throw std::runtime_error(path.string() + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string content;
  content.resize(static_cast<std::size_t>(size));
  qint64 done = 0;
  while (done < size) {
    const qint64 got = file.read(content.data() + done, size - done);
    if (got < 0) fail("cannot read " + path.string(), file);
    if (got == 0) break;  // the file shrank while we read it
    done += got;
  }
  content.resize(static_cast<std::size_t>(done));
  // A special file (a pipe, a device) reports no size; never read past the limit from it.
  if (!file.atEnd() && file.read(1).size() == 1) {
    throw std::runtime_error(path.string() + " is larger than it claimed");
  }
  return content;
}

std::vector<std::uint8_t> readFileInChunks(const std::filesystem::path& path,
                                           const std::function<void(std::uint64_t)>& beforeChunk) {
  QFile file;
  openRegularFile(file, path);
  constexpr qint64 kChunk = 1 << 20;
  std::vector<std::uint8_t> content;
  std::vector<char> chunk(kChunk);
  for (;;) {
    const qint64 got = file.read(chunk.data(), kChunk);
    if (got < 0) fail("cannot read " + path.string(), file);
    if (got == 0) break;
    beforeChunk(content.size() + static_cast<std::uint64_t>(got));
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
  return content;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
  // Written with the system calls themselves rather than QSaveFile: its buffered writes let a
  // short write pass unnoticed, and then commit() renames a truncated file over the good one.
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    throw std::runtime_error("cannot create the folder " + path.parent_path().string() + ": " +
                             error.message());
  }
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw systemFailure("cannot write next to " + path.string());

  const auto abandon = [&](const std::string& what) {
    const std::runtime_error failure = systemFailure(what);
    ::close(fd);
    ::unlink(temporary.c_str());
    throw failure;
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) abandon("cannot write " + temporary);
    done += static_cast<std::size_t>(wrote);
  }
  // Files we create are readable by the user alone, as the settings hold device addresses.
  if (::fchmod(fd, 0600) != 0) abandon("cannot set the mode of " + temporary);
  if (::fsync(fd) != 0) abandon("cannot flush " + temporary);
  if (::close(fd) != 0) {
    const std::runtime_error failure = systemFailure("cannot close " + temporary);
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::runtime_error failure = systemFailure("cannot replace " + path.string());
    ::unlink(temporary.c_str());
    throw failure;
  }
  // Make the rename itself durable.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace pellora
