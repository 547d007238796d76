/*
 * Makes or checks a folder for numbered files, then writes files into it one at a time.
 * numberedName and isNumberedName share one pattern, so prepareOutputFolder can tell an earlier
 * run's names from other files. writeNewFile works on its own and expects the folder to exist.
 */
#include "cli/output_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pellora::cli {

namespace fs = std::filesystem;

namespace {

// NNN.<extension> with at least three digits, as numberedName makes them.
bool isNumberedName(const std::string& name, std::string_view extension) {
  const std::string suffix = "." + std::string(extension);
  // For "png" the suffix has 4 characters, so a name needs 7: "001.png" passes, "01.png" does not.
  // These checks also keep the loop's subtraction from wrapping.
  if (name.size() < suffix.size() + 3 || !name.ends_with(suffix)) return false;
  for (std::size_t i = 0; i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

[[noreturn]] void cannotUse(const fs::path& folder, const std::string& why) {
  throw std::runtime_error("Cannot write to the folder " + folder.string() + ": " + why);
}

}  // namespace

void prepareOutputFolder(const fs::path& folder, std::string_view extension) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) cannotUse(folder, error.message());
  if (!fs::is_directory(folder, error)) cannotUse(folder, "it is not a folder");
  // Adding and deleting entries takes both write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) cannotUse(folder, std::strerror(errno));
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Looks at the link itself, so one whose target is gone still counts as a link.
    const fs::file_status status = entry->symlink_status(error);
    if (error) break;
    if (!isNumberedName(entry->path().filename().string(), extension)) continue;
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
    // A link is removed itself; what it points at is not ours.
    fs::remove(entry->path(), error);
  }
  if (error) cannotUse(folder, "cannot clear earlier files: " + error.message());
}

std::string numberedName(int number, std::string_view extension) {
  char digits[16];
  // The width is a minimum: 7 gives "007", 1000 gives "1000".
  std::snprintf(digits, sizeof digits, "%03d", number);
  return std::string(digits) + "." + std::string(extension);
}

void writeNewFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
  const auto failure = [&file](int code) {
    return std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(code));
  };
  // Nothing at that name is the usual case, so ENOENT is no failure.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw failure(errno);
  // O_EXCL with O_CREAT never follows a link, not even one planted after the unlink.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw failure(errno);
  std::size_t written = 0;
  // write may take fewer bytes than asked; the next round goes on from there.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close, which may change errno. A write of zero bytes sets no errno, so EIO
      // stands for it.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      throw failure(code);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw failure(errno);
}

}  // namespace pellora::cli
