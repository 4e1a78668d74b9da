/*
 * Runs the volume-import tool on small images written into the fixture's folder, then checks its
 * exit status, the text of both output streams and the bytes of the FLT file. The expected bytes
 * come from fltFile, whose last argument is true for big-endian, so a conversion is compared whole
 * and not value by value. Success is status 1 and failure 255 throughout. The failure tests also
 * look at what is left on disk: a failed run may neither create the output, nor harm an earlier
 * one, nor leave other files behind.
 */
#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

using support::fltFile;
using support::niftiFile;
using support::ramp;
using support::run;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
// Adds the output name that nearly all the tests share. A test that imports several times writes
// over the same file, so its checks must follow each run directly.
class VolumeImport : public support::ToolTest
{
protected:
  // Built from the base class's dir, which exists by the time this member is initialised. Naming
  // the file does not create it.
  const std::string output = dir.path("out.flt");
};
} // namespace

TEST_F(VolumeImport, PrintsItsUsageWithFewerThanTwoArguments)
{
  // One word and two words both fall short of the three needed, counting the program's own name.
  // The in.nii of the second case is never created: the usage line comes before any file is
  // opened.
  for (const std::vector<std::string> &argv :
       {std::vector<std::string>{"../volume-import"}, std::vector<std::string>{"vi", "in.nii"}})
  {
    const auto result = run(importTool, argv);
    EXPECT_EQ(result.status, 255);
    // The first word is echoed as it was given, "../volume-import" or "vi", while the line about
    // --help has the tool's fixed name.
    EXPECT_EQ(result.out, " Usage: " + argv[0] + " itkFilename dwiFileName byteorder('b'|'l').\n volume-import --help "
                          "lists the options; the exit status is 1 on success and 255 on failure, 0 and 1 with "
                          "--posix-exit or FLT_POSIX_EXIT=1.\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(VolumeImport, ConvertsAnImageWithTheExactReport)
{
  const std::string input = dir.path("in.nrrd");
  // The ramp rises by 1 from its start, so each of the 2 x 3 x 4 = 24 voxels has a value of its
  // own and a swapped axis would show in the bytes.
  support::writeImage(input, {2, 3, 4}, ramp(24, 0.5f));

  const auto result = runImport({input, output});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, support::importReportOf2x3x4(input));
  EXPECT_EQ(support::readFile(output), fltFile({2, 3, 4}, ramp(24, 0.5f), true));
}

// Little-endian only when the third argument starts with a lower-case 'l'.
TEST_F(VolumeImport, WritesBigEndianUnlessToldLittle)
{
  const std::string input = dir.path("in.mha");
  support::writeImage(input, {3, 1, 2}, ramp(6, -2.5f));
  // Each case pairs the words after the two file names with whether the result is big-endian. The
  // last one shows that words after the third argument do not disturb the run.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
    {{}, true},     {{"l"}, false},  {{"little"}, false}, {{"b"}, true},
    {{"big"}, true}, {{"L"}, true},   {{"B"}, true},       {{"x"}, true},
    {{""}, true},   {{"l", "extra", "more"}, false}};
  for (const auto &[extra, bigEndian] : cases)
  {
    std::vector<std::string> arguments{input, output};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ASSERT_EQ(runImport(arguments).status, 1);
    EXPECT_EQ(support::readFile(output), fltFile({3, 1, 2}, ramp(6, -2.5f), bigEndian))
      << (extra.empty() ? "(none)" : extra[0]);
  }
}

TEST_F(VolumeImport, ConvertsANiftiFileMadeByAnotherProgram)
{
  std::string floats;
  for (float value : ramp(12, 100.25f))
    floats += support::floatBytes(value, false);
  std::string shorts;
  // Twelve values from -6 to 5, two bytes each, copied as they lie in memory: 24 bytes for the 3 x
  // 2 x 2 voxels.
  for (std::int16_t value = -6; value < 6; ++value)
    shorts.append(reinterpret_cast<const char *>(&value), 2);

  const std::string floatInput = dir.path("float.nii");
  support::writeFile(floatInput, support::niftiHeader({3, 2, 2}, 16, 32) + floats);
  ASSERT_EQ(runImport({floatInput, output}).status, 1);
  EXPECT_EQ(support::readFile(output), fltFile({3, 2, 2}, ramp(12, 100.25f), true));

  // Integer voxels arrive as floats of the same values.
  const std::string shortInput = dir.path("short.nii");
  // The header now declares 16 bits per voxel instead of 32, so the tool has to convert: the
  // expected ramp starts at -6.0 and its voxels take four bytes each.
  support::writeFile(shortInput, support::niftiHeader({3, 2, 2}, 4, 16) + shorts);
  ASSERT_EQ(runImport({shortInput, output, "l"}).status, 1);
  EXPECT_EQ(support::readFile(output), fltFile({3, 2, 2}, ramp(12, -6.0f), false));
}

TEST_F(VolumeImport, ConvertsA2DImageToA3DFileWithThirdSizeOne)
{
  const std::string input = dir.path("plane.nrrd");
  // Only two sizes are given; the expected file has {4, 3, 1}, with the same 12 voxels in the same
  // order.
  support::writeImage(input, {4, 3}, ramp(12));
  ASSERT_EQ(runImport({input, output}).status, 1);
  EXPECT_EQ(support::readFile(output), fltFile({4, 3, 1}, ramp(12), true));
}

// volume-export then volume-import gives the very bytes of the FLT file.
TEST_F(VolumeImport, RoundTripsThroughImageFilesBitExactly)
{
  std::vector<float> values = ramp(60, -3.75f);
  // Below the smallest normal float, about 1.18e-38, so any step that flushes such values to zero
  // is caught.
  values[7] = 1.0e-40f;
  // Equal to 0.0f in a comparison of floats; only the comparison of bytes below notices a lost
  // sign.
  values[8] = -0.0f;
  // Close to the largest float, about 3.4e38, so scaling on the way could overflow.
  values[9] = 3.0e38f;
  for (bool bigEndian : {true, false})
  {
    const std::string original = fltFile({3, 4, 5}, values, bigEndian);
    support::writeFile(dir.path("original.flt"), original);
    for (const std::string suffix : {".nrrd", ".nii", ".nii.gz", ".mha", ".vtk"})
    {
      const std::string image = dir.path("image" + suffix);
      // The export is told no byte order although original.flt changes its order between the
      // rounds. The import has to be told, or the little-endian round would come back big-endian.
      ASSERT_EQ(runExport({dir.path("original.flt"), image}).status, 1);
      ASSERT_EQ(runImport({image, output, bigEndian ? "b" : "l"}).status, 1);
      EXPECT_EQ(support::readFile(output), original) << suffix << (bigEndian ? " big" : " little");
    }
  }
}

TEST_F(VolumeImport, EndsWith255WhenTheOutputCannotBeCreated)
{
  const std::string input = dir.path("in.nrrd");
  support::writeImage(input, {2, 2, 2}, ramp(8));
  // The folder "missing" does not exist, so the file cannot be created whatever the rights of the
  // user.
  const std::string name = dir.path("missing/out.flt");

  const auto result = runImport({input, name});

  // Told before the image is read.
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write " + name + ": No such file or directory\nUnable to open file " + name + "\n");
  EXPECT_EQ(result.out, "");
  // The whole folder is listed, so a leftover temporary file would fail the test too.
  EXPECT_EQ(support::listFolder(dir.path()), std::vector<std::string>{"in.nrrd"});
}

TEST_F(VolumeImport, EndsWith255OnAFullDeviceAndKeepsTheDevice)
{
  const std::string full = dir.path("full");
  if (!support::makeCharacterDevice(full, 1, 7))
    GTEST_SKIP() << "making device nodes needs root";
  const std::string input = dir.path("in.nrrd");
  support::writeImage(input, {2, 2, 2}, ramp(8));

  const auto result = runImport({input, full});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Unable to write file " + full + ": No space left on device\n");
  // The object describes what it tried to write.
  EXPECT_NE(result.out.find(" Size in dim[2]: 2\n"), std::string::npos);
  // Replacing the output by a rename, or deleting it after the failure, would have removed the
  // device node.
  EXPECT_TRUE(support::isCharacterDevice(full));
}

TEST_F(VolumeImport, KeepsAnExistingFileWhenTheDiskIsFull)
{
  const std::string input = dir.path("in.nrrd");
  support::writeImage(input, {64, 64, 4}, ramp(64 * 64 * 4));
  support::writeFile(output, "the previous FLT file");

  // The second argument limits the size of a file the tool may write. The voxels alone need 64 x
  // 64 x 4 x 4 = 65536 bytes, so the write fails part of the way.
  const auto result = runImport({input, output}, 4096);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Unable to write file " + output + ": File too large\n");
  EXPECT_EQ(support::readFile(output), "the previous FLT file");
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"in.nrrd", "out.flt"}));
}

TEST_F(VolumeImport, EndsWith255WhenITKCannotReadAndTouchesNoFile)
{
  support::writeFile(dir.path("garbage.nii"), "not an image at all");
  support::writeFile(dir.path("unknown.xyz"), "data");
  support::writeFile(output, "the previous FLT file");
  // Three ways to fail: no file, a known suffix with contents that do not fit it, and a suffix of
  // no known format.
  for (const std::string &input : {dir.path("missing.nii"), dir.path("garbage.nii"), dir.path("unknown.xyz")})
  {
    const auto result = runImport({input, output});
    EXPECT_EQ(result.status, 255) << input;
    // rfind with position 0 tests for a prefix. What follows it is the library's own description
    // and is left open.
    EXPECT_EQ(result.err.rfind("volume-import: ", 0), 0u) << result.err;
    EXPECT_EQ(support::readFile(output), "the previous FLT file");
  }
  // The loop had an output to preserve; here there is none, and the failed run must not create
  // one.
  const auto fresh = runImport({dir.path("missing.nii"), dir.path("new.flt")});
  EXPECT_EQ(fresh.status, 255);
  EXPECT_FALSE(support::fileExists(dir.path("new.flt")));
}

TEST_F(VolumeImport, RefusesAnImageBeyondTheLimitsOfAnFLTFile)
{
  support::writeFile(dir.path("tiny.raw"), std::string(16, '\0'));
  const std::string input = dir.path("huge.nhdr");
  // 2048 x 2048 x 256 is 1073741824 voxels, exactly the first count that is refused. The data file
  // has just 16 bytes, so the expected message also shows that the limits are checked before the
  // length of the data.
  support::writeFile(input, "NRRD0004\ntype: float\ndimension: 3\nsizes: 2048 2048 256\n"
                            "encoding: raw\nendian: little\ndata file: tiny.raw\n\n");

  const auto result = runImport({input, output});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Now we retrieve size information from " + input + "\n");
  EXPECT_EQ(result.err, "The image " + input +
                          " of size [2048, 2048, 256] is beyond the limits of an FLT file (fewer than "
                          "4294967296 voxels along each axis, fewer than 1073741824 voxels per "
                          "volume, fewer than 4294967296 values in all).\n");
  EXPECT_FALSE(support::fileExists(output));
}

// One format to cut short. The two suffixes are equal where header and voxels share a file, and
// differ for pairs such as image.mhd with image.raw.
struct TruncatedImage
{
  const char *suffix;
  const char *dataSuffix; // the file that holds the voxels
};

// Joins the folder and output of VolumeImport with GetParam, which TEST_P needs.
class VolumeImportTruncated : public VolumeImport, public testing::WithParamInterface<TruncatedImage>
{
};

// ITK reads some truncated files without complaint and leaves the end of
// the image unread; none of them may become an FLT file.
TEST_P(VolumeImportTruncated, RefusesAnImageFileCutShort)
{
  const TruncatedImage &c = GetParam();
  const std::string image = dir.path(std::string("image.") + c.suffix);
  const std::string data = dir.path(std::string("image.") + c.dataSuffix);
  support::writeImage(image, {20, 20, 10}, ramp(4000));
  // Each cut is made from this copy, so the cuts do not add up and the file can be restored at the
  // end.
  const std::string whole = support::readFile(data);

  // In bytes, off the end: 1 spoils only the last voxel, 3999 takes 999 whole floats and three
  // bytes of another. Both are far less than the 16000 bytes of voxels, so the header stays
  // intact.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3999}})
  {
    support::writeFile(data, whole.substr(0, whole.size() - cut));

    const auto result = runImport({image, output});

    EXPECT_EQ(result.status, 255) << c.suffix << " cut by " << cut;
    EXPECT_FALSE(support::fileExists(output)) << c.suffix;
    // The message names the file that is short, which for a pair is the data file and not the name
    // given to the tool.
    EXPECT_NE(result.err.find("The image file " + data + " is too short: its header asks for "),
              std::string::npos)
      << result.err;
  }
  // The restored file must import, which shows that the cut and not the format caused the
  // refusals. This comes last because it creates the output that the loop expects to be absent.
  support::writeFile(data, whole);
  EXPECT_EQ(runImport({image, output}).status, 1) << c.suffix;
}

// The suffix becomes part of the test's name, so it has to be unique in this list and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
  Formats, VolumeImportTruncated,
  testing::Values(TruncatedImage{"nii", "nii"}, TruncatedImage{"hdr", "img"}, TruncatedImage{"img", "img"},
                  TruncatedImage{"mha", "mha"}, TruncatedImage{"mhd", "raw"}, TruncatedImage{"vtk", "vtk"},
                  TruncatedImage{"gipl", "gipl"}, TruncatedImage{"nrrd", "nrrd"}, TruncatedImage{"nhdr", "raw"}),
  [](const testing::TestParamInfo<TruncatedImage> &info) { return std::string(info.param.suffix); });
