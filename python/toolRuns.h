#ifndef TOOLRUNS_H
#define TOOLRUNS_H

#include <string>
#include <vector>

namespace python
{

// What a tool's run in this process gave: its exit status, whether that
// is the status of its success, and what it printed.
struct ToolRun
{
  int status = 0;
  bool succeeded = false;
  std::string output;
  std::string errors;
};

// Runs volume-export (exporting) or volume-import in this process with
// these words after the tool's name, as the program runs them: the same parsing,
// checks, messages, files and statuses (1 and 255 by default, 0 and 1
// with --posix-exit or FLT_POSIX_EXIT=1). What it prints is returned
// instead of printed. The signal dispositions that a run installs (pipes
// and file-size limits ignored, temporary names removed on a signal, the
// crash guard) hold while it runs; the caller's are restored after it.
ToolRun runTool(bool exporting, const std::vector<std::string> &words);

} // namespace python

#endif
