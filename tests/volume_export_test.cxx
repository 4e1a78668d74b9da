/*
 * Runs volume-export as a child process and checks its exit status, both output streams and the
 * images it leaves, read back through ITK. Conversion tests first write a generated FLT file to
 * the fixture's input path, then call runExport, which returns only after the child has ended, so
 * its files can be read at once. The expected statuses are the tool's default ones, 1 for success
 * and 255 for failure.
 */
#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::runExport;

namespace
{
const std::string usageTail = " dwiFileName itkFilename byteorder('b'|'l').\n volume-export --help lists the options; the "
                              "exit status is 1 on success and 255 on failure, 0 and 1 with --posix-exit or "
                              "FLT_POSIX_EXIT=1.\n";

class VolumeExport : public support::ToolTest
{
protected:
  // Built from dir, which is safe because the base class's members are constructed before this
  // one.
  const std::string input = dir.path("in.flt");
};
} // namespace

TEST_F(VolumeExport, PrintsItsUsageWithFewerThanTwoArguments)
{
  // One vector holds argv[0] alone, the other a single argument after it. Calling run directly,
  // not runExport, lets each case choose its own argv[0], which the usage line must echo.
  for (const std::vector<std::string> &argv :
       {std::vector<std::string>{"./bin/volume-export"}, std::vector<std::string>{"ve", "in.flt"}})
  {
    const auto result = run(exportTool, argv);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, " Usage: " + argv[0] + usageTail);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(VolumeExport, ConvertsA3DFileWithTheExactReport)
{
  // Element i holds i + 0.5, so the report's samples at 1, 12 and 23 must read 1.5, 12.5 and 23.5.
  support::writeFile(input, fltFile({2, 3, 4}, ramp(24, 0.5f), true));
  const std::string output = dir.path("out.nrrd");

  const auto result = runExport({input, output});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, " Datatype is float.\n" + support::printedHeaderOf2x3x4() +
                          "The signal at second voxel [1,0,0]:\n1.5 \n"
                          "The signal at position (12):\n12.5 \n"
                          "The signal at last voxel (23):\n23.5 \n"
                          " Set size of the target 3D itk-format file: " +
                          output +
                          " to be: [2, 3, 4]\n"
                          "And the volume would be: 24\n"
                          "Memory allocated for 3D itk-format file: " +
                          output +
                          "\n"
                          "Writing flt data into 3D itk-format file: " +
                          output +
                          " ...\n"
                          "FLT data are successfully transferred\n"
                          "Please take a look at " +
                          output + "\n");
  EXPECT_EQ(support::readImage3D(output).values, ramp(24, 0.5f));
}

// Both byte orders, 3D and 4D, to the two most used formats.
TEST_F(VolumeExport, ConvertsBothByteOrdersTo3DAnd4DImages)
{
  for (bool bigEndian : {true, false})
  {
    for (const std::vector<std::uint32_t> &sizes :
         {std::vector<std::uint32_t>{3, 4, 5}, std::vector<std::uint32_t>{3, 4, 5, 4}})
    {
      for (const std::string suffix : {".nrrd", ".nii"})
      {
        // A new folder for each combination, so that an image left by an earlier one cannot pass
        // for this run's output.
        support::TempDir out;
        // A 3D input counts as one sample; 60 is the 3 x 4 x 5 voxels of each.
        const std::uint32_t samples = sizes.size() == 4 ? sizes[3] : 1;
        support::writeFile(input, fltFile(sizes, ramp(60 * samples, -7.25f), bigEndian));

        const auto result = runExport({input, out.path("dwi" + suffix)});

        ASSERT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err, "");
        for (std::uint32_t t = 0; t < samples; ++t)
        {
          // A series gives one file per sample, dwi000 to dwi003 here; the fixed "00" holds only
          // while there are at most ten samples.
          const std::string name = samples == 1 ? "dwi" + suffix : "dwi00" + std::to_string(t) + suffix;
          const auto image = support::readImage3D(out.path(name));
          EXPECT_EQ(image.sizes, (std::vector<std::uint64_t>{3, 4, 5})) << name;
          // Sample t starts 60 * t elements into the ramp: for t = 2 the first value is -7.25 +
          // 120 = 112.75.
          EXPECT_EQ(image.values, ramp(60, -7.25f + 60.0f * t)) << name;
        }
      }
    }
  }
}

// The third argument states the byte order of the data section; only its
// first character counts, and only a lower-case 'b' or 'l'.
TEST_F(VolumeExport, TakesTheByteOrderFromTheThirdArgument)
{
  const std::vector<float> values{1.5f, -2.0f};
  const bool machineBig = !support::machineIsLittleEndian();
  // Header and values are both in the machine's own order, so naming that order must leave the
  // values alone and naming the other must reverse their bytes.
  support::writeFile(input, fltFile({2, 1, 1}, values, machineBig));
  struct Case
  {
    std::vector<std::string> extra;
    bool reversesValues;
  };
  const std::string other = machineBig ? "l" : "b";
  const std::string own = machineBig ? "b" : "l";
  const Case cases[] = {{{}, false},          {{own}, false},           {{own + "ittle"}, false},
                        {{other}, true},      {{other + "ig"}, true},   {{"L"}, false},
                        {{"B"}, false},       {{"x"}, false},           {{""}, false},
                        {{other, "ignored", "too"}, true}};
  for (const Case &c : cases)
  {
    std::vector<std::string> arguments{input, dir.path("out.nrrd")};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto result = runExport(arguments);
    ASSERT_EQ(result.status, 1);
    // Compared as bits because reversed floats are hardly readable as numbers: 1.5f is 0x3FC00000
    // and becomes 0x0000C03F.
    auto expected = support::bitsOf(values);
    if (c.reversesValues)
      for (auto &bits : expected)
        bits = __builtin_bswap32(bits);
    EXPECT_EQ(support::bitsOf(support::readImage3D(dir.path("out.nrrd")).values), expected)
      << (c.extra.empty() ? "(none)" : c.extra[0]);
  }
}

TEST_F(VolumeExport, RefusesADirectoryAsInput)
{
  // The fixture's own folder serves as the input, so the path exists but cannot be read as a file.
  const auto result = runExport({dir.path(), dir.path("out.nrrd")});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Unable to open file " + dir.path() + "\nErrors occured when trying to open " +
                          dir.path() + "\nvolume-export: cannot read " + dir.path() + ": Is a directory\n");
}

// Failures that ITK raises end the run with status 255 and a message, not
// with an escaped exception.
TEST_F(VolumeExport, EndsWith255WhenITKCannotWrite)
{
  // A 4D input, so the failure arises while a series is being written.
  support::writeFile(input, fltFile({2, 2, 2, 2}, ramp(16), true));
  for (const std::string &name : {dir.path("out.unknownsuffix"), dir.path("missing/out.nrrd"),
                                  dir.path("missing/out.nii"), dir.path("nodot")})
  {
    const auto result = runExport({input, name});
    EXPECT_EQ(result.status, 255) << name;
    EXPECT_NE(result.err.find("volume-export: "), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("successfully"), std::string::npos) << name;
  }
  // Checked after all four names: no partial image may remain, and the folder "missing" must not
  // have been created.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"in.flt"});
}
