#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <functional>
#include <string>
#include <vector>

namespace tools
{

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
  unsigned gzipLevel = 6; // of libdeflate, for gzip files
  // The gradient table's files (see gradientOptions), or empty.
  std::string bval;
  std::string bvec;
  std::string grad;
  std::string exportGrad;
  bool noGrad = false; // volume-import: the image without its gradient table
  std::string error; // why the command line is refused, or empty
};

// One option, declared once: the parser, --help, the manual page's
// OPTIONS and the README's tables of options all read it.
struct Option
{
  // Takes the option (and its value) into the command line; returns why
  // the value is refused, or an empty text.
  using Take = std::function<std::string(CommandLine &line, const std::string &value)>;

  std::vector<std::string> names; // "-q", "--quiet"
  std::string valueName;          // the word of its value in the help ("N"), empty for a switch
  std::string help;               // its lines in the help, without the column of names
  Take take;                      // none for "--", which the parser ends the options at itself
  std::string manual;             // its paragraphs in the manual page, in roff, which say more than the help
};

// Takes a whole number from `low` to `high`, written in decimal digits (no
// more of them than `high` has), into the field; refuses any other value:
// "option --threads needs a number from 1 to 1024, not '0'".
Option::Take takeNumber(const std::string &option, unsigned low, unsigned high, unsigned CommandLine::*field);

// The options that both tools know, after their own: -q, --posix-exit,
// --legacy-exit, -h, --version and "--".
std::vector<Option> commonOptions();

// The options of a diffusion series' gradient table, one group: where the
// table comes from, FSL's --bval and --bvec or MRtrix's --grad (both for
// volume-export, --grad alone for volume-import, whose FSL files lie beside
// the image), and, for volume-export, --export-grad, where MRtrix's copy
// goes; for volume-import, --no-grad, which leaves the image's table out.
std::vector<Option> gradientOptions(bool exporting);

// What a tool accepts, declared once (its usage()): the command frame
// (command.h) parses and runs from it, and the documentation of the
// options is generated from it.
struct ToolOptions
{
  const char *name;        // the tool's name, for messages and --version
  const char *positionals; // the usage line's words, e.g. "dwiFileName itkFilename byteorder('b'|'l')"
  const char *summary;     // what --help prints before the options
  std::vector<Option> options; // the tool's own; the common ones follow them
  // A crash anywhere in the run is reported as "TOOL: CRASH OUTPUT (SIGNAL)"
  // with the failure status, or, when empty, only where the run guards
  // itself.
  std::string crashOfRun;
  // Progress text is silenced when the output is standard output itself,
  // so that it cannot mix with the data written there.
  bool writesStandardOutput = false;
};

// The tool's options and the common ones, as --help lists them.
std::vector<Option> allOptionsOf(const ToolOptions &tool);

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

// Says on standard error (standard output stays the report of the
// conversion) which older files of the output's name went with its commit:
// "TOOL: removed N older files of OUTPUT: FIRST … LAST", by their names in
// their folder; nothing when none went.
void reportRemovedFiles(const char *tool, const char *output, const std::vector<std::string> &removed);

} // namespace tools

#endif
