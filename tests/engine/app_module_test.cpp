// Loading the application module, on the system's own loader: a module named "app.so" on every
// system, and the files that are no module.
#include "engine/app_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/shared_library.h"

namespace pellora::engine {
namespace {

// The stand-in module's own record, read through a second handle on it, which also keeps it
// loaded (and its counters alive) past the AppModule under test.
class ModuleRecord {
 public:
  ModuleRecord() : library_(SharedLibrary::open(TEST_APP_MODULE, error_)) {}

  bool loaded() const { return library_ != nullptr; }
  const std::string& error() const { return error_; }

  // Starts and ends since the previous call, and the last start's arguments.
  std::string changes() {
    const std::string report = library_->function<const char* (*)()>("TestModuleReport")();
    const int starts = std::stoi(report);
    const int exits = std::stoi(report.substr(report.find('/') + 1));
    const std::string text = "+" + std::to_string(starts - starts_) + "/+" +
                             std::to_string(exits - exits_) + report.substr(report.find(' '));
    starts_ = starts;
    exits_ = exits;
    return text;
  }

 private:
  std::string error_;
  std::unique_ptr<SharedLibrary> library_;
  int starts_ = 0;
  int exits_ = 0;
};

TEST(AppModule, TheModuleIsNamedAppSoOnEverySystem) {
  EXPECT_EQ(std::filesystem::path(TEST_APP_MODULE).filename(), "app.so");
}

TEST(AppModule, StartsAndEndsTheApplicationOnce) {
  ModuleRecord record;
  ASSERT_TRUE(record.loaded()) << record.error();
  record.changes();
  std::string error;
  auto module = AppModule::load(TEST_APP_MODULE, error);
  ASSERT_NE(module, nullptr) << error;

  const char* arguments[] = {"--first",
                             "zweite Stra\xC3\x9F"
                             "e"};
  const PelloraAppStart start{2, arguments, nullptr, nullptr, ""};
  ASSERT_TRUE(module->start(start));
  EXPECT_EQ(record.changes(),
            "+1/+0 [--first][zweite Stra\xC3\x9F"
            "e]");
  // A second start does not reach the module.
  EXPECT_FALSE(module->start(start));
  EXPECT_EQ(record.changes(),
            "+0/+0 [--first][zweite Stra\xC3\x9F"
            "e]");

  module->exit();
  EXPECT_EQ(record.changes(),
            "+0/+1 [--first][zweite Stra\xC3\x9F"
            "e]");
  module->exit();
  module.reset();
  EXPECT_EQ(record.changes(),
            "+0/+0 [--first][zweite Stra\xC3\x9F"
            "e]");
}

TEST(AppModule, UnloadingEndsARunningApplicationFirst) {
  ModuleRecord record;
  ASSERT_TRUE(record.loaded()) << record.error();
  record.changes();
  std::string error;
  auto module = AppModule::load(TEST_APP_MODULE, error);
  ASSERT_NE(module, nullptr) << error;
  const PelloraAppStart start{0, nullptr, nullptr, nullptr, ""};
  ASSERT_TRUE(module->start(start));
  module.reset();
  EXPECT_EQ(record.changes(), "+1/+1 ");
}

TEST(AppModule, RefusesWhatIsNoApplicationModule) {
  const std::string missing = std::string(TEST_APP_MODULE) + ".missing";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {missing, "No application module at " + missing},
      {TEST_MODULE_WITHOUT_ENTRY,
       std::string(TEST_MODULE_WITHOUT_ENTRY) + " has no application entry"},
      // A file that is no library at all: the error is the system's own.
      {TEST_NOT_A_MODULE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(AppModule::load(c.path, error), nullptr);
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace pellora::engine
