// A crash inside a library that reads an image ends the tool with its own
// failure status and a message that names the input, not with the signal.

#include "tools/crashGuard.h"
#include "iomodules/imageIOModules.h"
#include "support.h"
#include "tool_fixture.h"

#include "itkImage.h"
#include "itkImageFileWriter.h"

#include <gtest/gtest.h>

#include <csignal>

using support::runImport;

namespace
{
// A JPEG file that libjpeg, inside ITK 5.2's reader, cannot survive: a
// real one cut inside its header.
void writeCutJpeg(const std::string &path)
{
  support::writeFile(path, support::jpegFile(32).substr(0, 100));
}

// Recurses until the stack is gone, long before the depth reaches the
// limit; the array keeps every frame alive.
int overflowStack(int depth, int limit)
{
  if (depth == limit)
    return 0;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return overflowStack(depth + 1, limit) + frame[0];
}
} // namespace

TEST(CrashGuard, EndsTheImportOfACutJpegWithAMessageAndTheFailureStatus)
{
  support::TempDir dir;
  const std::string input = dir.path("cut.jpg");
  writeCutJpeg(input);
  const std::string output = dir.path("out.flt");

  for (bool posix : {false, true})
  {
    std::vector<std::string> arguments{input, output};
    if (posix)
      arguments.push_back("--posix-exit");
    const auto result = runImport(arguments);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, posix ? 1 : 255);
    EXPECT_EQ(result.err, "volume-import: the image reader crashed on " + input + " (SIGSEGV, segmentation fault)\n");
    EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"cut.jpg"});
  }
}

TEST(CrashGuard, EndsEveryKindOfCrashWithItsMessageAndStatus)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    int signal;
    const char *description;
  };
  const Case cases[] = {{SIGSEGV, "SIGSEGV, segmentation fault"},
                        {SIGBUS, "SIGBUS, bus error"},
                        {SIGFPE, "SIGFPE, arithmetic exception"},
                        {SIGILL, "SIGILL, illegal instruction"},
                        {SIGABRT, "SIGABRT, abort"}};
  for (const Case &c : cases)
  {
    for (int status : {255, 1})
    {
      EXPECT_EXIT(
        {
          const tools::CrashGuard guard("tool: reading in.dcm crashed", status);
          std::raise(c.signal);
        },
        testing::ExitedWithCode(status), std::string("^tool: reading in\\.dcm crashed \\(") + c.description + "\\)\n$")
        << c.description;
    }
  }
}

TEST(CrashGuard, ReportsAReaderThatOverflowedItsStack)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      const tools::CrashGuard guard("tool: reading deep.png crashed", 255);
      overflowStack(0, 1 << 30);
    },
    testing::ExitedWithCode(255), "^tool: reading deep\\.png crashed \\(SIGSEGV, segmentation fault\\)\n$");
}

TEST(CrashGuard, GivesTheSignalsBackWhenItGoes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      {
        const tools::CrashGuard guard("tool: reading in.dcm crashed", 255);
      }
      std::raise(SIGABRT);
    },
    testing::KilledBySignal(SIGABRT), "");
}
