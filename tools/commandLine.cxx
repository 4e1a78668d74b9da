#include "tools/commandLine.h"

#include "outputs/removalOnSignals.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace
{
bool isOption(const char *word)
{
  return word[0] == '-' && word[1] != '\0';
}

// The option that the word names, alone or, for one with a value, as
// "--name=VALUE"; null when the tool knows none.
const Option *optionNamed(const std::string &word, const ToolOptions &tool, std::string &attachedValue,
                          bool &valueAttached)
{
  for (const Option &option : tool.options)
    for (const std::string &name : option.names)
    {
      if (word == name)
        return &option;
      if (!option.valueName.empty() && word.compare(0, name.size() + 1, name + "=") == 0)
      {
        attachedValue = word.substr(name.size() + 1);
        valueAttached = true;
        return &option;
      }
    }
  return nullptr;
}

// Takes the option at argv[i] (and its value, given as "--name VALUE" or
// "--name=VALUE"; a missing or empty value is an error); false when the
// tool knows no such option.
bool takeOption(int argc, char *argv[], int &i, const ToolOptions &tool, CommandLine &line)
{
  std::string value;
  bool valueAttached = false;
  const Option *option = optionNamed(argv[i], tool, value, valueAttached);
  if (!option)
    return false;
  const std::string name = argv[i];
  if (!option->valueName.empty() && !valueAttached && i + 1 < argc)
    value = argv[++i];
  std::string error;
  if (!option->valueName.empty() && value.empty())
    error = "option " + name.substr(0, name.find('=')) + " needs a value";
  else
    error = option->take(line, value);
  if (!error.empty() && line.error.empty())
    line.error = error;
  return true;
}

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
  const std::string indent(18, ' ');
  std::string row = "  " + names;
  row += row.size() < indent.size() ? std::string(indent.size() - row.size(), ' ') : "\n" + indent;
  for (const char character : option.help)
    row += character == '\n' ? "\n" + indent : std::string(1, character);
  return row + "\n";
}
} // namespace

std::vector<Option> commonOptions()
{
  return {
    {{"-q", "--quiet"}, "", "print nothing on standard output; failures still go to\nstandard error",
     [](CommandLine &line, const std::string &) { line.quiet = true; return std::string(); }},
    {{"--posix-exit"}, "",
     "end with status 0 on success and 1 on failure, as with\nFLT_POSIX_EXIT=1 in the environment (without either: 1 on\n"
     "success and 255 on failure)",
     [](CommandLine &line, const std::string &) { return chooseExitStatuses(line, true); }},
    {{"--legacy-exit"}, "",
     "end with status 1 on success and 255 on failure, whatever\nFLT_POSIX_EXIT says (of the two options, the last counts)",
     [](CommandLine &line, const std::string &) { return chooseExitStatuses(line, false); }},
    {{"-h", "--help"}, "", "print this help and end",
     [](CommandLine &line, const std::string &) { line.help = true; return std::string(); }},
    {{"--version"}, "", "print the version and end",
     [](CommandLine &line, const std::string &) { line.version = true; return std::string(); }},
  };
}

std::vector<Option> gradientOptions(bool exporting)
{
  std::vector<Option> options;
  if (exporting)
  {
    options.push_back({{"--bval"}, "FILE", "the b-values of the samples, FSL's bval file (with --bvec;\nby default NAME.bval beside NAME.flt)",
                       [](CommandLine &line, const std::string &value) { line.bval = value; return std::string(); }});
    options.push_back({{"--bvec"}, "FILE", "the gradient directions, FSL's bvec file (with --bval;\nby default NAME.bvec beside NAME.flt)",
                       [](CommandLine &line, const std::string &value) { line.bvec = value; return std::string(); }});
  }
  options.push_back({{"--grad"}, "FILE",
                     exporting ? "the gradient table as MRtrix's file (x y z b per sample,\nscanner coordinates), instead of FSL's"
                               : "the gradient table as MRtrix's file (x y z b per sample,\nscanner coordinates), for NAME.bval and NAME.bvec",
                     [](CommandLine &line, const std::string &value) { line.grad = value; return std::string(); }});
  if (exporting)
    options.push_back({{"--export-grad"}, "FILE", "write the gradient table as MRtrix's file",
                       [](CommandLine &line, const std::string &value) { line.exportGrad = value; return std::string(); }});
  else
    options.push_back({{"--no-grad"}, "", "import the image without its gradient table (a DWI NRRD's\nkeys, or NAME.bval and NAME.bvec beside the image)",
                       [](CommandLine &line, const std::string &) { line.noGrad = true; return std::string(); }});
  return options;
}

const char *const posixExitVariable = "FLT_POSIX_EXIT";

CommandLine parseCommandLine(int argc, char *argv[], const ToolOptions &tool)
{
  CommandLine line;
  line.positionals.push_back(argc > 0 ? argv[0] : tool.name);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i)
  {
    if (optionsEnded || !isOption(argv[i]))
      line.positionals.push_back(argv[i]);
    else if (std::strcmp(argv[i], "--") == 0)
      optionsEnded = true;
    else if (!takeOption(argc, argv, i, tool, line) && line.error.empty())
      line.error = std::string("unknown option ") + argv[i];
  }
  if (!line.exitStatusesChosen)
    line.posixExit = environmentAsksForPosixExit(tool.name);
  return line;
}

std::string helpText(const ToolOptions &tool)
{
  std::string text = tool.summary;
  text += "\nOptions:\n";
  for (const Option &option : tool.options)
    text += helpRow(option);
  return text + "  --              end the options: every later word is a file name\n";
}

int successStatus(const CommandLine &line)
{
  return line.posixExit ? 0 : 1;
}

int failureStatus(const CommandLine &line)
{
  return line.posixExit ? 1 : 255;
}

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

bool isStandardOutput(const char *fileName)
{
  struct stat named, standardOutput;
  return stat(fileName, &named) == 0 && fstat(1, &standardOutput) == 0 &&
         named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}

void reportRemovedFiles(const char *tool, const char *output, const std::vector<std::string> &removed)
{
  if (removed.empty())
    return;
  const auto baseName = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };
  std::cerr << tool << ": removed " << removed.size() << " older file" << (removed.size() == 1 ? "" : "s") << " of "
            << output << ": " << baseName(removed.front());
  if (removed.size() > 1)
    std::cerr << " \u2026 " << baseName(removed.back());
  std::cerr << std::endl;
}
