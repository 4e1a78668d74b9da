#ifndef COMMAND_H
#define COMMAND_H

#include "tools/commandLine.h"

#include <functional>
#include <string>

namespace tools
{

// The frame of both tools, in the manner of MRtrix3's commands: a tool
// declares what it accepts once (its usage(), a ToolOptions) and does its
// work in its run(); the frame does the rest, the same for both:
//   - parses the command line from the declaration, and ends a run that
//     is refused, asks for --help or --version, or names fewer than two
//     files (the usage line), before any file is touched;
//   - installs the crash guard of the whole run, if the tool declares one;
//   - prepares the outputs (prepareOutputs below);
//   - runs the work, and ends with the statuses of the command line: 1 and
//     255 by default, 0 and 1 with --posix-exit or FLT_POSIX_EXIT=1;
//   - reports an exception that ends the work as "TOOL: DESCRIPTION" on
//     standard error, after whatever standard output holds.

// What the work of a run is given, and tells the frame back.
struct Run
{
  const CommandLine &line;
  const char *input;  // the first file name
  const char *output; // the second
  // A line said after the message of a failure, once the work knows that
  // it is needed ("nothing was written; ..."), without the tool's name.
  std::string failureNote;
};

// A tool's work: true when it succeeded; false after it said why not.
using Work = std::function<bool(Run &run)>;

// The tool's main: returns the exit status.
int runCommand(int argc, char *argv[], const ToolOptions &tool, const Work &work);

// Prepares the outputs of a run: a reader of standard output that goes
// away must not stop a conversion, a file-size limit (ulimit -f) makes a
// write fail with its reason ("File too large") instead of ending the
// process, the removal of temporary names on signals is in force from now
// on (after any crash guard made before), and --quiet (or an output that
// is standard output itself) silences the progress text.
void prepareOutputs(bool silenceProgress);

} // namespace tools

#endif
