// Reading with a size limit and replacing files atomically.
#include "app/services/file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/temporary_folder.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

// While it lives, files this process writes may grow to `bytes` at most, and the signal a
// larger write raises is ignored, so the write fails with an error instead of ending the
// process. Afterwards both are as they were, for the tests that follow.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit small = savedLimit_;
    small.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool applied() const { return applied_; }

 private:
  struct sigaction savedAction_ {};
  rlimit savedLimit_{};
  bool applied_ = false;
};

// The current disposition of SIGXFSZ.
using SignalHandler = void (*)(int);
SignalHandler fileSizeSignalHandler() {
  struct sigaction current {};
  ::sigaction(SIGXFSZ, nullptr, &current);
  return current.sa_handler;
}

class FileStore : public testing::Test {
 protected:
  static std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test_support::TemporaryFolder temporary_{"pellora-file-store"};
  const fs::path folder_ = temporary_.path();
};

TEST_F(FileStore, WritesCreatingMissingFoldersAndReadsBack) {
  const fs::path file = folder_ / "a" / "b" / "preferences.json";
  writeFileAtomically(file, std::string("x\0y\xC3\x97", 5));
  EXPECT_EQ(readFile(file, 100), std::string("x\0y\xC3\x97", 5));
  writeFileAtomically(file, "shorter");
  EXPECT_EQ(readFile(file, 100), "shorter");
  // Only the file itself is left behind: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(FileStore, ReadRefusesFilesOverTheLimitAndMissingFiles) {
  const fs::path file = folder_ / "big";
  writeFileAtomically(file, std::string(101, 'x'));
  EXPECT_EQ(readFile(file, 101).size(), 101u);
  EXPECT_THROW(readFile(file, 100), std::runtime_error);
  EXPECT_THROW(readFile(folder_ / "missing", 100), std::runtime_error);
  EXPECT_THROW(readFile(folder_, 100), std::runtime_error);  // a folder
}

TEST_F(FileStore, OnlyRegularFilesAreReadAndNothingBlocks) {
  // A FIFO without a writer would block an ordinary open for ever; a device never ends.
  const fs::path fifo = folder_ / "preferences.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto chunks = [](const fs::path& file) {
    return readFileInChunks(file, [](std::uint64_t) {});
  };
  for (const fs::path& special : {fifo, fs::path("/dev/zero"), folder_}) {
    try {
      readFile(special, 100);
      ADD_FAILURE() << special << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "cannot open " + special.string() + ": not a regular file");
    }
    EXPECT_THROW(chunks(special), std::runtime_error) << special;
  }
  // A link to a regular file is read as the file.
  writeFileAtomically(folder_ / "real", "content");
  fs::create_symlink(folder_ / "real", folder_ / "link");
  EXPECT_EQ(readFile(folder_ / "link", 100), "content");
}

TEST_F(FileStore, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path file = folder_ / "preferences.json";
  const std::string old(64, 'o');
  writeFileAtomically(file, old);

  // A limit on the size of files this process may write fails the write even for root.
  const SignalHandler handler = fileSizeSignalHandler();
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  {
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.applied());
    EXPECT_THROW(writeFileAtomically(file, std::string(4096, 'n')), std::runtime_error);
  }
  EXPECT_EQ(fileSizeSignalHandler(), handler) << "the signal is handled as before";
  rlimit after{};
  ::getrlimit(RLIMIT_FSIZE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);

  EXPECT_EQ(contentOf(file), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
}

TEST_F(FileStore, AFolderThatCannotBeMadeFailsTheWrite) {
  writeFileAtomically(folder_ / "plain", "a file, not a folder");
  EXPECT_THROW(writeFileAtomically(folder_ / "plain" / "preferences.json", "{}"),
               std::runtime_error);
}

}  // namespace
}  // namespace pellora
