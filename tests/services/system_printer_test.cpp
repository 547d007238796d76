// The system printer as the window sets it up: queue names and addresses, pellora-printer's
// state file, and LinuxSystemPrinter against a real pellora-printer server of the test's own
// (its own port, socket and state folder) with stand-ins for systemctl.
#include "app/services/system_printer/system_printer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/print_problem.h"
#include "app/services/system_printer/linux_system_printer.h"
#include "async/qt/qt_event_loop.h"
#include "async/spawn.h"
#include "tests/support/qt_application.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SystemPrinterQueue, NamedAfterThePrinterAtItsModelsSchemeAndAddress) {
  struct Case {
    PrinterProfile profile;
    PrinterDevice device;
    SystemPrinterQueue queue;
  };
  // The address keeps its upper or lower case. In the third case é is two bytes in UTF-8 and each
  // becomes '_', so with ')' and ';' four of them follow the x.
  const Case cases[] = {
      {PrinterProfile::munbyn,
       {"DC:0D:30:12:34:56", "ITPP130B_LE"},
       {"ITPP130B_LE", "pellora-ble://munbyn-itpp130b/DC:0D:30:12:34:56", "munbyn-itpp130b"}},
      {PrinterProfile::phomemo241,
       {"dc:0d:30:ab:cd:ef", "PM-241-BT"},
       {"PM-241-BT", "pellora-bt://phomemo-pm241bt/dc:0d:30:ab:cd:ef", "phomemo-pm241bt"}},
      // Anything but letters, digits, '-', '_' and '.' becomes '_' in a queue's name.
      {PrinterProfile::phomemo520,
       {"00:11:22:33:44:55", "D520 \"lab\"/$(x);\u00E9"},
       {"D520__lab____x____", "pellora-bt://phomemo-d520bt/00:11:22:33:44:55", "phomemo-d520bt"}},
      // A printer without a name is named after its model.
      {PrinterProfile::phomemo520,
       {"00:11:22:33:44:55", ""},
       {"phomemo-d520bt", "pellora-bt://phomemo-d520bt/00:11:22:33:44:55", "phomemo-d520bt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.name);
    const auto queue = systemPrinterQueue(c.profile, c.device);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(*queue, c.queue);
  }
}

TEST(SystemPrinterQueue, OnlyForAPrinterKnownByItsBluetoothAddress) {
  // The model and name are ones that give a queue in the test above, so the id alone causes the
  // refusal: too few or too many pairs, wrong separators, a digit that is not hexadecimal, or
  // extra text around an address.
  for (const char* id :
       {"", "virtual", "DC:0D:30:12:34", "DC:0D:30:12:34:56:78", "DC-0D-30-12-34-56",
        "GG:0D:30:12:34:56", "DC:0D:30:12:34:5 ", "DC:0D:30:12:34:56/x", "-d x -v y"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(systemPrinterQueue(PrinterProfile::phomemo241, {id, "PM-241-BT"}).has_value());
  }
}

TEST(SystemPrinterState, FindsTheQueueOfADeviceAmongThePrinters) {
  // As pellora-printer writes it.
  const std::string state =
      "DNSSDName Pellora\n"
      "NextPrinterID 3\n"
      "<Printer did=\"MFG:Phomemo;MDL:PM-241-BT;\" driver=\"phomemo-pm241bt\" id=\"1\" "
      "name=\"Kitchen labels\" uri=\"pellora-bt://phomemo-pm241bt/DC:0D:30:12:34:56\">\n"
      "DNSSDName Kitchen labels\n"
      "media-col-default length=\"15000\" name=\"om_100x150mm_100x150mm\" width=\"10000\"\n"
      "</Printer>\n"
      "<Printer driver=\"munbyn-itpp130b\" id=\"2\" name=\"other\" "
      "uri=\"pellora-ble://munbyn-itpp130b/AA:BB:CC:DD:EE:FF\">\r\n"
      "</Printer>\r\n"
      // A printer's other lines name no queue.
      "x name=\"fake\" uri=\"pellora-bt://phomemo-d520bt/00:11:22:33:44:55\"\n";
  // The name has to come from the Printer line itself: the media line inside the same block has a
  // name= of its own.
  EXPECT_EQ(queueInState(state, "pellora-bt://phomemo-pm241bt/DC:0D:30:12:34:56"),
            "Kitchen labels");
  // This block ends its lines with CR LF, which must not keep the queue from being found.
  EXPECT_EQ(queueInState(state, "pellora-ble://munbyn-itpp130b/AA:BB:CC:DD:EE:FF"), "other");
  EXPECT_EQ(queueInState(state, "pellora-bt://phomemo-d520bt/00:11:22:33:44:55"), std::nullopt);
  // The start of a printer's address is no match; the whole address has to agree.
  EXPECT_EQ(queueInState(state, "pellora-bt://phomemo-pm241bt/DC:0D:30:12:34"), std::nullopt);
  EXPECT_EQ(queueInState("", "pellora-bt://phomemo-pm241bt/DC:0D:30:12:34:56"), std::nullopt);
}

#ifdef PELLORA_PRINTER_PROGRAM

// What a command printed, run to its end.
struct Ran {
  // Stays -1 when the command crashed or was ended by a signal, which keeps that apart from a
  // normal exit with 0.
  int exitCode = -1;
  std::string output;
};
Ran execute(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString()};
}

// A free local port.
int freePort() {
  // Binding to port 0 lets the system choose an unused port. Python prints its number and frees it
  // on exit, so that the server can bind it.
  QProcess python;
  python.start("python3", {"-c",
                           "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); "
                           "print(s.getsockname()[1])"});
  python.waitForFinished();
  return python.readAllStandardOutput().trimmed().toInt();
}

// pellora-printer with the test's own home, runtime and data folders, so that its socket and
// state are the test's alone.
class RealSystemPrinter : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::useQtApplication(); }

  // Child processes take the environment as it is when they start, so the variables have to be set
  // before any command or server runs. Each old value is saved before it is replaced.
  RealSystemPrinter() {
    root_ = fs::path(folder_.path().toStdString());
    for (const char* sub : {"run", "data", "config", "tmp"}) fs::create_directories(root_ / sub);
    // The runtime folder is for its owner alone, as the XDG rules ask.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    for (const auto& [name, sub] :
         {std::pair{"XDG_RUNTIME_DIR", "run"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"TMPDIR", "tmp"}}) {
      saved_.emplace_back(name, qgetenv(name));
      qputenv(name, QByteArray::fromStdString((root_ / sub).string()));
    }
    saved_.emplace_back("HOME", qgetenv("HOME"));
    qputenv("HOME", QByteArray::fromStdString(root_.string()));
    commands_.program = PELLORA_PRINTER_PROGRAM;
    // Lies under the folder XDG_DATA_HOME names, so the printer under test reads the state that
    // the test's own server writes.
    commands_.stateFile = root_ / "data" / "Pellora" / "pellora-printer.state";
    // A systemctl that must not be needed.
    commands_.systemctl = (root_ / "no-systemctl").string();
    port_ = freePort();
  }

  ~RealSystemPrinter() override {
    // The server stops first, while its folders still exist: folder_ is a member and is removed
    // only after this body.
    stopServer();
    for (const auto& [name, value] : saved_) qputenv(name, value);
  }

  void startServer() {
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Discarded, so nobody has to read it while the server runs.
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.start(PELLORA_PRINTER_PROGRAM, {"server", "-o", QString("server-port=%1").arg(port_)});
    ASSERT_TRUE(server_.waitForStarted());
    // A started process does not answer at once, so this asks up to 300 times with 100 ms between,
    // at least 30 seconds in all.
    for (int i = 0; i < 300; ++i) {
      if (serverAnswers()) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pellora-printer does not answer";
  }

  static bool serverAnswers() {
    // No port is given: the environment set in the constructor leads the command to the test's
    // server.
    return execute(PELLORA_PRINTER_PROGRAM, {"status"}).output.starts_with("Running");
  }

  void stopServer() {
    // Makes the call harmless in tests that never started server_, as the destructor calls this
    // for each of them.
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    // A server that has not ended 30 seconds after the polite request is killed; the wait below
    // then collects it.
    if (!server_.waitForFinished(30000)) server_.kill();
    server_.waitForFinished();
  }

  // Runs `task` on Qt's loop to its end.
  template <typename T>
  T run(Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    QEventLoop spin;
    // The wrapper catches whatever the task throws, stores it and ends the spin, so run can
    // rethrow it to the test with its type intact.
    spawn(loop_,
          [](Task<T> inner, std::optional<T>& out, std::exception_ptr& failed,
             QEventLoop& done) -> Task<void> {
            try {
              out = co_await std::move(inner);
            } catch (...) {
              failed = std::current_exception();
            }
            done.quit();
          }(std::move(task), result, failure, spin));
    // Bound to spin, so the timer dies with it when the task ends sooner.
    QTimer::singleShot(60000, &spin, &QEventLoop::quit);
    // A task that ended inside spawn has already called quit(), which does nothing to a loop that
    // is not running; exec() would then sit until the timer fires.
    if (!result && !failure) spin.exec();
    if (failure) std::rethrow_exception(failure);
    if (!result) throw std::runtime_error("no answer within a minute");
    return std::move(*result);
  }

  // The failure message of `task`, or "" when it succeeds.
  template <typename T>
  std::string failureOf(Task<T> task) {
    // Only a PrintProblem becomes text. Others, such as the timeout from run, pass through and
    // fail the test.
    try {
      run(std::move(task));
    } catch (const PrintProblem& problem) {
      return problem.message();
    }
    return "";
  }

  // Declared first and so destroyed last, after the server process and the event loop.
  QTemporaryDir folder_;
  fs::path root_;
  std::vector<std::pair<const char*, QByteArray>> saved_;
  LinuxSystemPrinter::Commands commands_;
  int port_ = 0;
  QProcess server_;
  QtEventLoop loop_;
};

const SystemPrinterQueue kQueue{"PM-241-BT", "pellora-bt://phomemo-pm241bt/DC:0D:30:12:34:56",
                                "phomemo-pm241bt"};

TEST_F(RealSystemPrinter, AddsTheQueueToARunningServerOnceAndFindsItAgain) {
  startServer();
  LinuxSystemPrinter printer(loop_, commands_);
  // The second value tells whether the server answers; here it does but has no queue for this
  // printer yet.
  EXPECT_EQ(run(printer.status(kQueue)), (SystemPrinterStatus{std::nullopt, true}));
  EXPECT_EQ(run(printer.setUp(kQueue)), (SystemPrinterStatus{"PM-241-BT", true}));
  const Ran printers = execute(PELLORA_PRINTER_PROGRAM, {"printers"});
  EXPECT_NE(printers.output.find("PM-241-BT"), std::string::npos) << printers.output;
  // The server writes its state on its own loop: the queue shows up there within seconds.
  SystemPrinterStatus status;
  for (int i = 0; i < 100 && !status.queue; ++i) {
    status = run(printer.status(kQueue));
    if (!status.queue) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, (SystemPrinterStatus{"PM-241-BT", true}));
  // Setting up again adds nothing.
  EXPECT_EQ(run(printer.setUp(kQueue)), (SystemPrinterStatus{"PM-241-BT", true}));
  const Ran again = execute(PELLORA_PRINTER_PROGRAM, {"printers"});
  // The whole listing is compared, so a second queue would show up as extra output.
  EXPECT_EQ(again.output, printers.output);
}

TEST_F(RealSystemPrinter, WithoutAServerOrSystemdItSaysHowToStartIt) {
  LinuxSystemPrinter printer(loop_, commands_);
  // A server that is not running is a plain answer from status, not a failure; only setUp fails
  // below.
  EXPECT_EQ(run(printer.status(kQueue)), (SystemPrinterStatus{std::nullopt, false}));
  EXPECT_EQ(failureOf(printer.setUp(kQueue)),
            "Couldn\u2019t start pellora-printer for you (systemctl isn\u2019t available). Start "
            "it with \u201Cpellora-printer server\u201D, then set up again.");
  // Asking started no server of its own.
  EXPECT_FALSE(serverAnswers());
}

TEST_F(RealSystemPrinter, ASystemctlThatFailsIsQuoted) {
  const fs::path systemctl = root_ / "systemctl";
  // The text goes to standard error, and setUp has to carry it into the brackets of its message.
  // The temporary stream closes with the statement, which matters because Linux refuses to run a
  // file still open for writing.
  std::ofstream(systemctl) << "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\n"
                              "exit 1\n";
  fs::permissions(systemctl, fs::perms::owner_all);
  commands_.systemctl = systemctl.string();
  LinuxSystemPrinter printer(loop_, commands_);
  EXPECT_EQ(failureOf(printer.setUp(kQueue)),
            "Couldn\u2019t start pellora-printer for you (Failed to connect to bus: No medium "
            "found). Start it with \u201Cpellora-printer server\u201D, then set up again.");
}

TEST_F(RealSystemPrinter, StartsTheUserServiceThenAddsTheQueue) {
  // systemctl's stand-in starts the server as the user service would, and records its
  // arguments.
  const fs::path systemctl = root_ / "systemctl";
  const fs::path calls = root_ / "systemctl-calls";
  // The server goes to the background so the script returns at once, and its output is redirected
  // so that it does not hold the script's pipes open. $! is the server's process id, which the
  // test needs later to stop it.
  std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n"
                           << "'" << PELLORA_PRINTER_PROGRAM << "' server -o server-port=" << port_
                           << " >/dev/null 2>&1 &\necho $! > '" << (root_ / "server.pid").string()
                           << "'\n";
  fs::permissions(systemctl, fs::perms::owner_all);
  commands_.systemctl = systemctl.string();
  LinuxSystemPrinter printer(loop_, commands_);
  // The script returns before the server is ready, so this result also shows that setUp waits for
  // it to answer before adding the queue.
  EXPECT_EQ(run(printer.setUp(kQueue)), (SystemPrinterStatus{"PM-241-BT", true}));
  std::ifstream recorded(calls);
  std::string line;
  std::getline(recorded, line);
  EXPECT_EQ(line, "--user enable --now pellora-printer.service");
  std::string pid;
  // This server was started by the script, not through server_, so stopServer knows nothing of it
  // and the test has to end it by its id.
  std::ifstream(root_ / "server.pid") >> pid;
  execute("kill", {QString::fromStdString(pid)});
  for (int i = 0; i < 300; ++i) {
    // Signal 0 only asks whether the process exists; a failing kill means it is gone. Waiting for
    // that keeps the server from using the folders while they are removed.
    if (execute("kill", {"-0", QString::fromStdString(pid)}).exitCode != 0) break;
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(RealSystemPrinter, AMissingProgramIsNamed) {
  // Names a file that does not exist in the test's folder. Unlike a server that is not running, a
  // missing program makes status fail too, with the same message as setUp.
  commands_.program = (root_ / "pellora-printer").string();
  LinuxSystemPrinter printer(loop_, commands_);
  const std::string missing =
      "pellora-printer isn\u2019t installed. Install Pellora\u2019s package to print from other "
      "apps.";
  EXPECT_EQ(failureOf(printer.status(kQueue)), missing);
  EXPECT_EQ(failureOf(printer.setUp(kQueue)), missing);
}

#endif

}  // namespace
}  // namespace pellora
