/*
 * Runs an external program as a coroutine on the event loop. Both process handlers share one
 * completer with the waiting coroutine: a process that ends fills in the result, one that cannot
 * start delivers an untouched default. The deadline timer only kills the process, so a timeout
 * arrives through the same handler as a crash.
 */
#include "app/services/system_printer/command.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

#include "async/completer.h"

namespace pellora {

Task<CommandResult> runCommand(EventLoop& loop, std::string program,
                               std::vector<std::string> arguments,
                               std::chrono::milliseconds timeout) {
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  const auto process = std::make_unique<QProcess>();
  process->setProgram(QString::fromStdString(program));
  process->setArguments(list);
  // A program that reads its input meets end of file at once instead of waiting.
  process->setStandardInputFile(QProcess::nullDevice());
  // Messages in the C locale, whose words the caller may look for.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  process->setProcessEnvironment(environment);

  Completer<CommandResult> ended(loop);
  QProcess* running = process.get();
  QObject::connect(running, &QProcess::finished, running,
                   [running, ended](int code, QProcess::ExitStatus status) mutable {
                     CommandResult result;
                     result.started = true;
                     // A crashed or killed process has no usable code, so -1 stays although
                     // started is true.
                     if (status == QProcess::NormalExit) result.exitCode = code;
                     result.output = running->readAllStandardOutput().toStdString();
                     result.errors = running->readAllStandardError().toStdString();
                     ended.complete(std::move(result));
                   });
  // A process that fails to start never emits finished, so this handler ends the wait. A crash
  // emits both signals and is left to the handler above.
  QObject::connect(running, &QProcess::errorOccurred, running,
                   [ended](QProcess::ProcessError error) mutable {
                     if (error == QProcess::FailedToStart) ended.complete(CommandResult{});
                   });
  const TimerId deadline = loop.schedule(loop.now() + timeout, [running] { running->kill(); });
  running->start();
  CommandResult result = co_await ended;
  loop.cancel(deadline);
  co_return result;
}

}  // namespace pellora
