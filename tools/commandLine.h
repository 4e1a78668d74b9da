#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <string>
#include <vector>

// The command line shared by both tools: positional file names and a
// byte-order word as they have always been, with options that may stand
// before, between or after them. "--" ends the options; a lone "-" is a
// positional word.

// What a tool accepts besides the options that both tools know.
struct ToolOptions
{
  const char *name;       // the tool's name, for messages and --version
  const char *positionals; // the usage line's words, e.g. "dwiFileName itkFilename byteorder('b'|'l')"
  const char *help;       // what --help prints
  bool exportOptions;     // --4d, --like and --threads
};

struct CommandLine
{
  std::vector<const char *> positionals; // argv[0] first, as the usage line names it
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool posixExit = false;
  bool fourD = false;
  std::string like;     // the reference image of --like, or empty
  unsigned threads = 0; // 0: as many as the machine has cores
  std::string error;    // why the command line is refused, or empty
};

CommandLine parseCommandLine(int argc, char *argv[], const ToolOptions &tool);

// The statuses that a run ends with: 1 and 255 by default, as scripts have
// always expected; 0 and 1 with --posix-exit.
int successStatus(const CommandLine &line);
int failureStatus(const CommandLine &line);

// Handles what ends a run before any file is touched: a refused option,
// --help, --version, or fewer than two file names (the usage line). Returns
// the exit status to end with, or -1 when the run goes on.
int statusBeforeRun(const CommandLine &line, const ToolOptions &tool);

// Prepares the outputs of a run: a reader of standard output that goes
// away must not stop a conversion, a file-size limit (ulimit -f) makes a
// write fail with its reason ("File too large") instead of ending the
// process, the removal of temporary names on signals is in force from now
// on (after any crash guard made before), and --quiet (or an output that
// is standard output itself) silences the progress text.
void prepareOutputs(bool silenceProgress);

// Whether the named file is the one that standard output writes to.
bool isStandardOutput(const char *fileName);

#endif
