#include "tools/command.h"

#include "tools/crashGuard.h"
#include "outputs/outputFile.h"
#include "outputs/removalOnSignals.h"

#include "itkMacro.h"

#include <csignal>
#include <exception>
#include <iostream>

namespace tools
{

namespace
{
// Handles what ends a run before any file is touched: a refused option,
// --help, --version, or fewer than two file names (the usage line). Returns
// the exit status to end with, or -1 when the run goes on.
int statusBeforeRun(const CommandLine &line, const ToolOptions &tool)
{
  if (!line.error.empty())
  {
    std::cerr << tool.name << ": " << line.error << " (" << tool.name
              << " --help lists the options)" << std::endl;
    return failureStatus(line);
  }
  if (line.help)
  {
    std::cout << helpText(tool);
    return 0;
  }
  if (line.version)
  {
    std::cout << tool.name << " " << FLT_VERSION << std::endl;
    return 0;
  }
  if (line.positionals.size() < 3)
  {
    std::cout << " Usage: " << line.positionals[0] << " " << tool.positionals << ".\n " << tool.name
              << " --help lists the options; the exit status is 1 on success and 255 on failure, 0 and 1 with "
                 "--posix-exit or "
              << posixExitVariable << "=1.\n";
    return failureStatus(line);
  }
  return -1;
}

// Some libraries end the process on a failure: on a full disk HDF5's C++
// writer aborts, and after a failed MINC write HDF5's clean-up at exit
// crashes. A caller must still get the failure status, and the staging
// folder goes first, as on any crash: the removal's handlers, installed
// after the guard, pass a crash on to it. Static, so that it outlives main
// and the libraries' exit handlers, which are registered later and so run
// first.
void guardWholeRun(const std::string &failure, int status)
{
  static const CrashGuard guard(failure, status);
}

// A failure ends the run after whatever the work has printed.
int reportFailure(const char *description, const ToolOptions &tool, const Run &run)
{
  std::cout.flush();
  std::cerr << tool.name << ": " << description << std::endl;
  if (!run.failureNote.empty())
    std::cerr << tool.name << ": " << run.failureNote << std::endl;
  return failureStatus(run.line);
}
} // namespace

int runCommand(int argc, char *argv[], const ToolOptions &tool, const Work &work)
{
  const CommandLine line = parseCommandLine(argc, argv, tool);
  const int earlyStatus = statusBeforeRun(line, tool);
  if (earlyStatus >= 0)
    return earlyStatus;
  Run run{line, line.positionals[1], line.positionals[2], ""};
  if (!tool.crashOfRun.empty())
    guardWholeRun(std::string(tool.name) + ": " + tool.crashOfRun + " " + run.output, failureStatus(line));
  prepareOutputs(line.quiet || (tool.writesStandardOutput && outputs::isStandardOutput(run.output)));
  try
  {
    return work(run) ? successStatus(line) : failureStatus(line);
  }
  catch (itk::ExceptionObject &error)
  {
    return reportFailure(error.GetDescription(), tool, run);
  }
  catch (std::exception &error)
  {
    return reportFailure(error.what(), tool, run);
  }
}

void prepareOutputs(bool silenceProgress)
{
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A signal that ends the run finds every temporary name removable, at
  // whatever moment and on whatever thread it comes.
  outputs::keepRemovalHandlers();
  if (silenceProgress)
    std::cout.setstate(std::ios::badbit);
}

} // namespace tools
