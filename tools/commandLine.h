#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <functional>
#include <string>
#include <vector>

// The command line shared by both tools: positional file names and a
// byte-order word as they have always been, with options that may stand
// before, between or after them. "--" ends the options; a lone "-" is a
// positional word.

struct CommandLine
{
  std::vector<const char *> positionals; // argv[0] first, as the usage line names it
  bool help = false;
  bool version = false;
  bool quiet = false;
  // POSIX's statuses, 0 and 1, instead of 1 and 255: as --posix-exit or
  // --legacy-exit says (the last one given), else as FLT_POSIX_EXIT says.
  bool posixExit = false;
  bool exitStatusesChosen = false; // by one of the two options
  bool fourD = false;
  bool headerOnly = false; // header views instead of images
  std::string like;     // the reference image of --like, or empty
  unsigned threads = 0; // 0: as many as the machine has cores
  int gzipLevel = 6;    // of libdeflate, for gzip files
  // The gradient table's files (see gradientOptions), or empty.
  std::string bval;
  std::string bvec;
  std::string grad;
  std::string exportGrad;
  bool noGrad = false; // volume-import: the image without its gradient table
  std::string error; // why the command line is refused, or empty
};

// One option, declared once: the parser and --help both read it.
struct Option
{
  std::vector<std::string> names; // "-q", "--quiet"
  std::string valueName;          // the word of its value in the help ("N"), empty for a switch
  std::string help;               // its lines in the help, without the column of names
  // Takes the option (and its value) into the command line; returns why
  // the value is refused, or an empty text.
  std::function<std::string(CommandLine &line, const std::string &value)> take;
};

// The options that both tools know: -q, --posix-exit, --legacy-exit, -h,
// --version.
std::vector<Option> commonOptions();

// The options of a diffusion series' gradient table, one group: where the
// table comes from, FSL's --bval and --bvec or MRtrix's --grad (both for
// volume-export, --grad alone for volume-import, whose FSL files lie beside
// the image), and, for volume-export, --export-grad, where MRtrix's copy
// goes; for volume-import, --no-grad, which leaves the image's table out.
std::vector<Option> gradientOptions(bool exporting);

// What a tool accepts.
struct ToolOptions
{
  const char *name;        // the tool's name, for messages and --version
  const char *positionals; // the usage line's words, e.g. "dwiFileName itkFilename byteorder('b'|'l')"
  const char *summary;     // what --help prints before the options
  std::vector<Option> options; // the tool's own, then the common ones
};

// The environment variable that makes POSIX's statuses the default of a
// shell or a lab: "1" does, "0", empty or unset does not; another value
// does not either, with a warning on standard error.
extern const char *const posixExitVariable;

// The command line, with the exit statuses that FLT_POSIX_EXIT chooses
// when neither option does.
CommandLine parseCommandLine(int argc, char *argv[], const ToolOptions &tool);

// The usage text of --help: the summary, then every option.
std::string helpText(const ToolOptions &tool);

// The statuses that a run ends with: 1 and 255 by default, as scripts have
// always expected; 0 and 1 with --posix-exit or FLT_POSIX_EXIT=1.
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

// Says on standard error (standard output stays the report of the
// conversion) which older files of the output's name went with its commit:
// "TOOL: removed N older files of OUTPUT: FIRST … LAST", by their names in
// their folder; nothing when none went.
void reportRemovedFiles(const char *tool, const char *output, const std::vector<std::string> &removed);

#endif
