/*
 * Puts the tool's path ahead of the arguments, since the child's vector includes argv[0].
 */
#include "tool_fixture.h"

namespace support
{
std::vector<std::string> toolArgv(const std::string &tool, const std::vector<std::string> &arguments)
{
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}
} // namespace support
