#include "commandLine.h"

#include "removalOnSignals.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace
{
bool isOption(const char *word)
{
  return word[0] == '-' && word[1] != '\0';
}

// Whether the word is the option "--name", alone or as "--name=VALUE".
bool namesValueOption(const std::string &word, const std::string &name)
{
  return word == name || word.compare(0, name.size() + 1, name + "=") == 0;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; a
// missing or empty value is an error.
std::string takeValue(const std::string &name, int argc, char *argv[], int &i, CommandLine &line)
{
  const std::string word = argv[i];
  std::string value;
  if (word.size() > name.size())
    value = word.substr(name.size() + 1);
  else if (i + 1 < argc)
    value = argv[++i];
  if (value.empty() && line.error.empty())
    line.error = "option " + name + " needs a value";
  return value;
}

// A thread count from 1 to 1024, written in decimal digits.
unsigned threadCount(const std::string &value, CommandLine &line)
{
  const bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
  const unsigned count = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
  if ((count < 1 || count > 1024) && line.error.empty())
    line.error = "option --threads needs a number from 1 to 1024, not '" + value + "'";
  return count;
}

// Takes the option at argv[i] (and its value); false when the tool knows
// no such option.
bool takeOption(int argc, char *argv[], int &i, const ToolOptions &tool, CommandLine &line)
{
  const std::string word = argv[i];
  if (word == "-h" || word == "--help")
    line.help = true;
  else if (word == "--version")
    line.version = true;
  else if (word == "-q" || word == "--quiet")
    line.quiet = true;
  else if (word == "--posix-exit")
    line.posixExit = true;
  else if (tool.exportOptions && word == "--4d")
    line.fourD = true;
  else if (tool.exportOptions && namesValueOption(word, "--like"))
    line.like = takeValue("--like", argc, argv, i, line);
  else if (tool.exportOptions && namesValueOption(word, "--threads"))
    line.threads = threadCount(takeValue("--threads", argc, argv, i, line), line);
  else
    return false;
  return true;
}
} // namespace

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
  return line;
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
    std::cout << tool.help;
    return 0;
  }
  if (line.version)
  {
    std::cout << tool.name << " " << FLT_VERSION << std::endl;
    return 0;
  }
  if (line.positionals.size() < 3)
  {
    std::cout << " Usage: " << line.positionals[0] << " " << tool.positionals << ".\n";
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
  keepRemovalHandlers();
  if (silenceProgress)
    std::cout.setstate(std::ios::badbit);
}

bool isStandardOutput(const char *fileName)
{
  struct stat named, standardOutput;
  return stat(fileName, &named) == 0 && fstat(1, &standardOutput) == 0 &&
         named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}
