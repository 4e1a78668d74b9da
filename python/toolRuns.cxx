/*
 * Runs one of the two volume tools inside the calling process by handing its main function an
 * argument list built from the given words. Signal dispositions are saved before the run and its
 * console output is captured, and both are undone at the end of one inner scope. The command line
 * is then parsed once more to judge the exit status.
 */
#include "python/toolRuns.h"

#include "python/consoleCapture.h"
#include "tools/commandLine.h"
#include "tools/toolMains.h"
#include "tools/usages.h"

#include <csignal>

namespace python
{

namespace
{
// The signal dispositions of the process, put back when it goes.
class SavedSignalDispositions
{
public:
  SavedSignalDispositions()
  {
    for (int signal = 1; signal < NSIG; ++signal)
      m_saved[signal].stored = sigaction(signal, nullptr, &m_saved[signal].action) == 0;
  }
  ~SavedSignalDispositions()
  {
    // The system lets no process change SIGKILL or SIGSTOP, so they are skipped here.
    for (int signal = 1; signal < NSIG; ++signal)
      if (m_saved[signal].stored && signal != SIGKILL && signal != SIGSTOP)
        sigaction(signal, &m_saved[signal].action, nullptr);
  }
  SavedSignalDispositions(const SavedSignalDispositions &) = delete;
  SavedSignalDispositions &operator=(const SavedSignalDispositions &) = delete;

private:
  struct Disposition
  {
    struct sigaction action;
    bool stored = false;
  };
  Disposition m_saved[NSIG];
};
} // namespace

ToolRun runTool(bool exporting, const std::vector<std::string> &words)
{
  std::vector<std::string> line{exporting ? "volume-export" : "volume-import"};
  line.insert(line.end(), words.begin(), words.end());
  std::vector<char *> argv;
  // These pointers lead into the strings of line, which must not grow or change from here on.
  for (std::string &word : line)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(line.size());

  ToolRun run;
  {
    // Declared before the capture, so destroyed after it: the dispositions come back last.
    const SavedSignalDispositions signals;
    ConsoleCapture console;
    run.status = exporting ? tools::volumeExportMain(argc, argv.data()) : tools::volumeImportMain(argc, argv.data());
    run.output = console.output();
    run.errors = console.errors();
  }
  const tools::CommandLine parsed =
    tools::parseCommandLine(argc, argv.data(), exporting ? tools::exportUsage() : tools::importUsage());
  run.succeeded = run.status == tools::successStatus(parsed);
  return run;
}

} // namespace python
