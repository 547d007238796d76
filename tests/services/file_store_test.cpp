// Reading with a size limit and replacing files atomically.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/services/file_store.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class FileStore : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("pellora-file-store-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path folder_;
};

TEST_F(FileStore, WritesCreatingMissingFoldersAndReadsBack) {
  const fs::path file = folder_ / "a" / "b" / "preferences.json";
  writeFileAtomically(file, std::string("x\0y\xC3\x97", 5));
  EXPECT_EQ(readFile(file, 100), std::string("x\0y\xC3\x97", 5));
  writeFileAtomically(file, "shorter");
  EXPECT_EQ(readFile(file, 100), "shorter");
  // Only the file itself is left behind: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}),
            1);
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

  // Limit the size of files this process may write, which fails the write even for root.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(writeFileAtomically(file, std::string(4096, 'n')), std::runtime_error);
  ::setrlimit(RLIMIT_FSIZE, &saved);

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
