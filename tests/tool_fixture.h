#ifndef TESTS_TOOL_FIXTURE_H
#define TESTS_TOOL_FIXTURE_H

// What the tests of the tools share: the tools of the build, a run of one
// with its arguments, and a test in a fresh folder of its own.

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support
{
// The tools of the build (inline: set before the tables of any test file
// that use them).
inline const std::string exportTool = VOLUME_EXPORT_PATH;
inline const std::string importTool = VOLUME_IMPORT_PATH;

// The argument vector of a run of the tool: its path, then the arguments.
std::vector<std::string> toolArgv(const std::string &tool, const std::vector<std::string> &arguments);

// Runs volume-export or volume-import with the arguments and waits for it;
// the options (a file-size limit, Limits or RunOptions) are those of run().
template <typename... Options>
RunResult runExport(const std::vector<std::string> &arguments, const Options &...options)
{
  return run(exportTool, toolArgv(exportTool, arguments), options...);
}
template <typename... Options>
RunResult runImport(const std::vector<std::string> &arguments, const Options &...options)
{
  return run(importTool, toolArgv(importTool, arguments), options...);
}

// A test of the tools, with a fresh folder that goes with it.
class ToolTest : public testing::Test
{
protected:
  TempDir dir;
};
} // namespace support

#endif
