/*
 * Turns argv into a CommandLine record and derives the help text and the exit statuses from the
 * same data. A tool's own options and the common ones are joined into one list, which serves both
 * the parser and the help, so the two cannot disagree. Each option brings an action that stores
 * its value in the record and returns an error text, empty when all is well. Parsing goes on after
 * an error but keeps the first one. Nothing here ends the process: the caller looks at error,
 * help, version and the count of positionals and decides.
 */
#include "tools/commandLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace tools
{

namespace
{
// A lone "-" is not an option and so ends up among the file names.
bool isOption(const char *word)
{
  return word[0] == '-' && word[1] != '\0';
}

// The option that the word names, alone or, for one with a value, as
// "--name=VALUE"; null when the tool knows none.
const Option *optionNamed(const std::string &word, const std::vector<Option> &options, std::string &attachedValue,
                          bool &valueAttached)
{
  // The first match in list order wins, and names must match in full: there are no abbreviations
  // and no joined short options such as "-qh".
  for (const Option &option : options)
    for (const std::string &name : option.names)
    {
      if (word == name)
        return &option;
      // The comparison includes the "=", so "--bvalues=x" does not pass for --bval. An option that
      // takes no value never matches in this form, which makes "--quiet=1" an unknown option.
      if (!option.valueName.empty() && word.compare(0, name.size() + 1, name + "=") == 0)
      {
        // Everything after the first "=" belongs to the value: "--bval=a=b" gives "a=b".
        attachedValue = word.substr(name.size() + 1);
        // Tells "--bval=" from "--bval": the first has an empty value and is an error, the second
        // may take the next word.
        valueAttached = true;
        return &option;
      }
    }
  return nullptr;
}

// Takes the option at argv[i] (and its value, given as "--name VALUE" or
// "--name=VALUE"; a missing or empty value is an error); false when the
// tool knows no such option.
bool takeOption(int argc, char *argv[], int &i, const std::vector<Option> &options, CommandLine &line)
{
  std::string value;
  bool valueAttached = false;
  const Option *option = optionNamed(argv[i], options, value, valueAttached);
  if (!option)
    return false;
  // Copied before i moves on, since argv[i] may be the value afterwards.
  const std::string name = argv[i];
  // The next word is taken whatever it looks like, so "--bval --quiet" makes "--quiet" the value.
  // Moving i, which belongs to the caller's loop, keeps that word from being parsed again. At the
  // end of the line the value stays empty and is refused below.
  if (!option->valueName.empty() && !valueAttached && i + 1 < argc)
    value = argv[++i];
  std::string error;
  // The action is not called with an empty value for an option that needs one, so the actions need
  // not handle that. The name is cut at "=" for the message; without one, find gives npos and the
  // whole name stays.
  if (!option->valueName.empty() && value.empty())
    error = "option " + name.substr(0, name.find('=')) + " needs a value";
  else
    error = option->take(line, value);
  if (!error.empty() && line.error.empty())
    line.error = error;
  // True even after an error: it means that the option is known. False would make the caller
  // report it as unknown.
  return true;
}

// Each call overwrites the last, so the later of --posix-exit and --legacy-exit counts.
// exitStatusesChosen is needed beside posixExit because an explicit --legacy-exit leaves posixExit
// false, as the default does, yet must overrule the environment.
std::string chooseExitStatuses(CommandLine &line, bool posix)
{
  line.posixExit = posix;
  line.exitStatusesChosen = true;
  return "";
}

// Whether the environment asks for POSIX's statuses; a value that is
// neither 1 nor 0 is warned of, as a byte-order word that names no byte
// order is.
bool environmentAsksForPosixExit(const char *tool)
{
  // Null when the variable is not set, so that is tested before any strcmp.
  const char *value = std::getenv(posixExitVariable);
  if (!value || std::strcmp(value, "") == 0 || std::strcmp(value, "0") == 0)
    return false;
  if (std::strcmp(value, "1") == 0)
    return true;
  std::cerr << tool << ": " << posixExitVariable << " value '" << value
            << "' is not 1 or 0: ending with status 1 on success and 255 on failure" << std::endl;
  return false;
}

// An option's row in the help: its names and value word in a column of 16,
// the first line of its help beside them (below them when they are wider),
// further lines below it.
std::string helpRow(const Option &option)
{
  std::string names;
  for (const std::string &name : option.names)
    names += (names.empty() ? "" : ", ") + name;
  if (!option.valueName.empty())
    names += " " + option.valueName;
  // Two leading spaces and the column of 16.
  const std::string indent(18, ' ');
  std::string row = "  " + names;
  // "-q, --quiet" makes a row of 13 characters and gets 5 spaces; "--export-grad FILE" makes 20
  // and moves its help to the next line. A row of exactly 18 moves too, so a space always
  // separates the names from the help.
  row += row.size() < indent.size() ? std::string(indent.size() - row.size(), ' ') : "\n" + indent;
  for (const char character : option.help)
    row += character == '\n' ? "\n" + indent : std::string(1, character);
  return row + "\n";
}
} // namespace

// Makes an action that stores a number from low to high in the given field. Anything that is not a
// plain number is stored as 0 and refused by the range test, so low must be at least 1. With a
// range of 1 to 64, "12a" and "100" both become 0, and 65 fails as itself.
Option::Take takeNumber(const std::string &option, unsigned low, unsigned high, unsigned CommandLine::*field)
{
  // Bounds the length before stoul sees the value, so a very long row of digits cannot make it
  // throw. Leading zeros count: "007" is too long when high is 64.
  const std::size_t maximumDigits = std::to_string(high).size();
  // Captures by copy, because the action is called long after takeNumber has returned.
  return [=](CommandLine &line, const std::string &value) {
    const bool digits = value.size() <= maximumDigits && value.find_first_not_of("0123456789") == std::string::npos;
    line.*field = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
    if (line.*field < low || line.*field > high)
      return "option " + option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not '" + value + "'";
    return std::string();
  };
}

std::vector<Option> commonOptions()
{
  // The order here is the order of the help. The last text of each entry is written in roff, the
  // markup of manual pages, and helpRow does not print it. "--" is listed for the help alone: it
  // has no action, and parseCommandLine must catch it before takeOption would call one.
  return {
    {{"-q", "--quiet"}, "", "print nothing on standard output; failures still go to\nstandard error",
     [](CommandLine &line, const std::string &) { line.quiet = true; return std::string(); },
     "Print nothing on standard output; failures are still reported on standard\nerror."},
    {{"--posix-exit"}, "",
     "end with status 0 on success and 1 on failure, as with\nFLT_POSIX_EXIT=1 in the environment (without either: 1 on\n"
     "success and 255 on failure)",
     [](CommandLine &line, const std::string &) { return chooseExitStatuses(line, true); },
     R"roff(End with status 0 on success and 1 on any failure, as make, Snakemake and
.B set \-e
expect, as
.B FLT_POSIX_EXIT=1
in the environment does (see ENVIRONMENT).)roff"},
    {{"--legacy-exit"}, "",
     "end with status 1 on success and 255 on failure, whatever\nFLT_POSIX_EXIT says (of the two options, the last counts)",
     [](CommandLine &line, const std::string &) { return chooseExitStatuses(line, false); },
     R"roff(End with status 1 on success and 255 on failure, the default, whatever
.B FLT_POSIX_EXIT
says.
Of
.B \-\-posix\-exit
and
.BR \-\-legacy\-exit ,
the last one given counts.)roff"},
    {{"-h", "--help"}, "", "print this help and end",
     [](CommandLine &line, const std::string &) { line.help = true; return std::string(); },
     "Print a summary of the usage and the options on standard output, and end\nwith status 0."},
    {{"--version"}, "", "print the version and end",
     [](CommandLine &line, const std::string &) { line.version = true; return std::string(); },
     "Print the program's name and version, and end with status 0."},
    {{"--"}, "", "end the options: every later word is a file name", nullptr,
     R"roff(End the options: every later word is a file name or the byte order, even
when it begins with
.BR \- .)roff"},
  };
}

// Both directions share --grad, with different help. Exporting adds the two FSL files and
// --export-grad, importing adds --no-grad.
std::vector<Option> gradientOptions(bool exporting)
{
  // Builds the action for an option that names a file, given the field to fill. It only stores the
  // name: whether the file exists, or --bval came with --bvec, is not checked here, and a repeated
  // option replaces the earlier name.
  const auto takeFile = [](std::string CommandLine::*field) {
    return [field](CommandLine &line, const std::string &value) { line.*field = value; return std::string(); };
  };
  std::vector<Option> options;
  if (exporting)
  {
    options.push_back({{"--bval"}, "FILE", "the b-values of the samples, FSL's bval file (with --bvec;\nby default NAME.bval beside NAME.flt)",
                       takeFile(&CommandLine::bval),
                       R"roff(The b-values of the gradient table, FSL's bval file, given with
.BR \-\-bvec .
By default the table is
.I NAME\c
.B .bval
and
.I NAME\c
.B .bvec
beside the FLT file
.IB NAME .flt\c
, when they are there.)roff"});
    options.push_back({{"--bvec"}, "FILE", "the gradient directions, FSL's bvec file (with --bval;\nby default NAME.bvec beside NAME.flt)",
                       takeFile(&CommandLine::bvec),
                       R"roff(The directions of the gradient table, FSL's bvec file, given with
.BR \-\-bval :
along the volumes' axes, with the sign that
.IB NAME .bframe
beside
.IB NAME .bvec
records (see DIFFUSION GRADIENTS).)roff"});
  }
  options.push_back({{"--grad"}, "FILE",
                     exporting ? "the gradient table as MRtrix's file (x y z b per sample,\nscanner coordinates), instead of FSL's"
                               : "the gradient table as MRtrix's file (x y z b per sample,\nscanner coordinates), for NAME.bval and NAME.bvec",
                     takeFile(&CommandLine::grad),
                     std::string(R"roff(The gradient table as MRtrix's file (a line
.I x y z b
per sample, in scanner coordinates))roff") +
                       (exporting ? ", instead of FSL's." : ", written beside the FLT file as FSL's\nfiles.")});
  if (exporting)
    options.push_back({{"--export-grad"}, "FILE", "write the gradient table as MRtrix's file",
                       takeFile(&CommandLine::exportGrad),
                       "Write the gradient table as MRtrix's file, in scanner coordinates."});
  else
    options.push_back({{"--no-grad"}, "", "import the image without its gradient table (a DWI NRRD's\nkeys, or NAME.bval and NAME.bvec beside the image)",
                       [](CommandLine &line, const std::string &) { line.noGrad = true; return std::string(); },
                       R"roff(Import the image without its gradient table: the keys of a DWI NRRD file
and FSL's files beside the image are not read, and no table is written
beside the FLT file.)roff"});
  return options;
}

// The tool's own options come first, both in the help and in the search, so a name it shares with
// a common option would mean the tool's.
std::vector<Option> allOptionsOf(const ToolOptions &tool)
{
  std::vector<Option> options = tool.options;
  for (Option &option : commonOptions())
    options.push_back(std::move(option));
  return options;
}

// The usage line in tools/command.cxx prints this name too, so the variable read and the one named
// to the user stay the same.
const char *const posixExitVariable = "FLT_POSIX_EXIT";

CommandLine parseCommandLine(int argc, char *argv[], const ToolOptions &tool)
{
  CommandLine line;
  // The program's name takes index 0 even when argc is 0, so the file names start at index 1. The
  // entries are pointers into argv and tool.name, not copies, and both must outlive the result.
  line.positionals.push_back(argc > 0 ? argv[0] : tool.name);
  const std::vector<Option> options = allOptionsOf(tool);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i)
  {
    // The order of the tests matters: once "--" was seen, every word is a file name, a second "--"
    // included. "vi -q -- -a.nii out.flt" sets quiet and gives the positionals vi, -a.nii and
    // out.flt.
    if (optionsEnded || !isOption(argv[i]))
      line.positionals.push_back(argv[i]);
    else if (std::strcmp(argv[i], "--") == 0)
      optionsEnded = true;
    else if (!takeOption(argc, argv, i, options, line) && line.error.empty())
      line.error = std::string("unknown option ") + argv[i];
  }
  // Has to wait until the loop is done, when it is known whether an option chose the statuses; if
  // one did, a bad value of the variable is not even warned of. It also runs after a refused
  // option, so that failure ends with the right status too.
  if (!line.exitStatusesChosen)
    line.posixExit = environmentAsksForPosixExit(tool.name);
  return line;
}

std::string helpText(const ToolOptions &tool)
{
  std::string text = tool.summary;
  text += "\nOptions:\n";
  for (const Option &option : allOptionsOf(tool))
    text += helpRow(option);
  return text;
}

// Valid only once parseCommandLine has returned, since the environment is consulted at its end.
int successStatus(const CommandLine &line)
{
  return line.posixExit ? 0 : 1;
}

// Status 1 means failure with posixExit and success without it, so a caller must know which
// convention is in force.
int failureStatus(const CommandLine &line)
{
  return line.posixExit ? 1 : 255;
}

// Names only the first and last of the removed files, in the order the caller lists them: three
// files print as "a.flt … c.flt", a single one as just its name.
void reportRemovedFiles(const char *tool, const char *output, const std::vector<std::string> &removed)
{
  // front and back below need at least one entry.
  if (removed.empty())
    return;
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const auto baseName = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };
  std::cerr << tool << ": removed " << removed.size() << " older file" << (removed.size() == 1 ? "" : "s") << " of "
            << output << ": " << baseName(removed.front());
  if (removed.size() > 1)
    std::cerr << " \u2026 " << baseName(removed.back());
  std::cerr << std::endl;
}

} // namespace tools
