// Corrupt and hostile input and output through the tools themselves: each
// run ends with the right status and message, leaves no file written or
// half-written where it failed, and damages no existing output where it is
// refused before writing.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using support::fltBytes;
using support::fltFile;
using support::ramp;
using support::run;
using support::runExport;
using support::runImport;

namespace
{
const std::string previous = "an image written earlier";
const std::string beyondLimits = " ERROR: Won't read a data set beyond the limits of the FLT format (fewer "
                                 "than 1073741824 voxels per volume, fewer than 4294967296 values in "
                                 "all).\n";

// A broken FLT file, or none at all, and what volume-export says of it.
struct HostileFlt
{
  const char *name;
  std::optional<std::string> bytes; // none: no input file at all
  std::string out; // what the reader says on standard output
  std::string err; // what the reader says on standard error, before the tool's line
  std::string explanation = ""; // what the tool says after its line: why the file is no FLT file
};

std::vector<HostileFlt> hostileFltFiles()
{
  std::vector<HostileFlt> cases{
    {"missing", std::nullopt, "", "Unable to open file FILE\n",
     "volume-export: cannot read FILE: No such file or directory\n"},
    {"empty", "", "", " ERROR: The file ends inside the header.\n"},
    {"dataType0", fltBytes({3, 1, 1, 1, 0, 1}, {1.0f}, true), " ERROR: Won't read data type 0.\n", ""},
    {"dataType8", fltBytes({3, 1, 1, 1, 8, 1}, {1.0f}, true), " ERROR: Won't read data type 8.\n", ""},
    {"dimensionCount7", fltBytes({7, 1, 1, 1, 4, 1}, {1.0f}, true), "",
     " ERROR: Can't read non-4D or non-3D data set.\n",
     "volume-export: FILE is not an FLT file: its header says 7 dimensions\n"},
    {"headerCutShort", fltBytes({3, 1, 1}, {}, true), "", " ERROR: The file ends inside the header.\n"},
    {"dataCutShort", fltFile({2, 2, 2, 2}, ramp(15), true), " Datatype is float.\n",
     " ERROR: File FILE is too short: its header asks for 92 bytes, but the file holds 88 bytes.\n"},
    {"productBeyond32Bits", fltFile({1024, 1024, 1, 4096}, {}, true), " Datatype is float.\n", beyondLimits},
    {"volumeBeyond2To30", fltFile({4096, 4096, 256}, {}, true), " Datatype is float.\n", beyondLimits},
    {"terabytesInATinyFile", fltFile({65536, 65536, 65536, 65536}, {}, true), " Datatype is float.\n",
     beyondLimits},
    {"gigabytesInATinyFile", fltFile({1024, 1024, 1000, 4}, {}, true), " Datatype is float.\n",
     " ERROR: File FILE is too short: its header asks for 16777216028 bytes, but the file holds 28 "
     "bytes.\n"},
    {"gigabytesOfRoundSizesInATinyFile", fltFile({1000, 1000, 1000, 4}, {}, true), " Datatype is float.\n",
     " ERROR: File FILE is too short: its header asks for 16000000028 bytes, but the file holds 28 "
     "bytes.\n"},
  };
  for (std::uint32_t dimensions : {0u, 2u, 5u, 100u, 101u, 0xffffffffu})
    cases.push_back({"dimensions", fltBytes({dimensions, 2, 2, 2, 2, 4, 16}, ramp(16), true), "",
                     " ERROR: Can't read non-4D or non-3D data set.\n",
                     "volume-export: FILE is not an FLT file: its header says " + std::to_string(dimensions) +
                       " dimensions\n"});
  // Every cut of a small 4D file, inside the header and inside the data.
  const std::string whole = fltFile({2, 1, 1, 2}, {1, 2, 3, 4}, true);
  for (std::size_t length = 1; length < whole.size(); ++length)
  {
    if (length < 28)
      cases.push_back({"headerCut", whole.substr(0, length), "", " ERROR: The file ends inside the header.\n"});
    else
      cases.push_back({"dataCut", whole.substr(0, length), " Datatype is float.\n",
                       " ERROR: File FILE is too short: its header asks for 44 bytes, but the file holds " +
                         std::to_string(length) + " bytes.\n"});
  }
  return cases;
}

class HostileInput : public support::ToolTest
{
protected:
  const std::string input = dir.path("in.flt");
  const std::string output = dir.path("out.nrrd");
};

} // namespace

// Each broken file is refused with the reader's words and the tool's, into
// a folder with an earlier output, which stays as it was, and into one
// without, which stays without.
TEST_F(HostileInput, VolumeExportRefusesEveryBrokenFltFileAndKeepsTheOldOutput)
{
  for (const HostileFlt &c : hostileFltFiles())
    for (bool oldOutput : {true, false})
    {
      std::filesystem::remove(input);
      std::filesystem::remove(output);
      std::vector<std::string> before;
      if (c.bytes)
      {
        support::writeFile(input, *c.bytes);
        before.push_back("in.flt");
      }
      if (oldOutput)
      {
        support::writeFile(output, previous);
        before.push_back("out.nrrd");
      }

      const auto result = runExport({input, output});

      const std::string what = std::string(c.name) + " (" + std::to_string(c.bytes ? c.bytes->size() : 0) +
                               " bytes)" + (oldOutput ? " over an old output" : "");
      EXPECT_EQ(result.status, 255) << what;
      EXPECT_EQ(result.out, c.out) << what;
      EXPECT_EQ(result.err, support::replaceAll(c.err + "Errors occured when trying to open FILE\n" + c.explanation,
                                                "FILE", input))
        << what;
      if (oldOutput)
      {
        EXPECT_EQ(support::readFile(output), previous) << what;
      }
      EXPECT_EQ(support::listFolder(dir.path()), before) << what;
    }
}

TEST_F(HostileInput, VolumeExportRefusesADirectoryAndAMissingFile)
{
  support::writeFile(output, previous);
  for (const std::string &name : {dir.path(), dir.path("missing.flt")})
  {
    const auto result = runExport({name, output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    const std::string reason = name == dir.path() ? "Is a directory" : "No such file or directory";
    EXPECT_EQ(result.err, "Unable to open file " + name + "\nErrors occured when trying to open " + name +
                            "\nvolume-export: cannot read " + name + ": " + reason + "\n");
    EXPECT_EQ(support::readFile(output), previous);
  }
}

// Odd but readable headers are converted, not refused.
TEST_F(HostileInput, VolumeExportConvertsAnElementCountThatDisagreesWithTheSizes)
{
  support::writeFile(input, fltBytes({3, 2, 2, 1, 4, 12345}, {1, 2, 3, 4}, true));
  const auto result = runExport({input, output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(support::readImage3D(output).values, (std::vector<float>{1, 2, 3, 4}));
}

// ITK writes no image without voxels; the run fails and the old file stays.
TEST_F(HostileInput, VolumeExportFailsOnAVolumeWithoutVoxels)
{
  support::writeFile(input, fltFile({2, 0, 3}, {}, true));
  support::writeFile(output, previous);
  const auto result = runExport({input, output});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err.rfind("coordinate out of range\nposition out of range\nposition out of range\n"
                             "volume-export: ",
                             0),
            0u)
    << result.err;
  EXPECT_EQ(support::readFile(output), previous);
}

struct BadOutput
{
  const char *name;
  const char *outputName; // in the test's folder
  unsigned long fileSizeLimit;
  bool fullDevice;
};

class HostileOutput : public HostileInput, public testing::WithParamInterface<BadOutput>
{
};

// Where the image cannot be written, the run fails and no partial image is
// left behind; a device stays a device.
TEST_P(HostileOutput, VolumeExportFailsAndLeavesNoPartialImage)
{
  const BadOutput &c = GetParam();
  support::writeFile(dir.path("plain"), "");
  const std::string name = dir.path(c.outputName);
  if (c.fullDevice && !support::makeCharacterDevice(name, 1, 7))
    GTEST_SKIP() << "making device nodes needs root";
  // Random values, so that compressed images do not fit under the limit.
  std::vector<float> values(64 * 64 * 8);
  std::uint32_t state = 12345;
  for (float &value : values)
    value = static_cast<float>(state = state * 1664525u + 1013904223u);
  support::writeFile(input, fltFile({64, 64, 8}, values, true));
  const auto before = support::listFolder(dir.path());

  const auto result = runExport({input, name}, c.fileSizeLimit);

  EXPECT_EQ(result.status, 255) << result.err;
  EXPECT_NE(result.err.find("volume-export: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("successfully"), std::string::npos);
  EXPECT_EQ(support::listFolder(dir.path()), before);
  if (c.fullDevice)
  {
    EXPECT_TRUE(support::isCharacterDevice(name));
  }
}

INSTANTIATE_TEST_SUITE_P(
  Places, HostileOutput,
  testing::Values(BadOutput{"missingFolderNrrd", "missing/out.nrrd", 0, false},
                  BadOutput{"missingFolderNifti", "missing/out.nii", 0, false},
                  BadOutput{"parentIsAFile", "plain/out.nii.gz", 0, false},
                  BadOutput{"fullDeviceNrrd", "full.nrrd", 0, true},
                  BadOutput{"fullDeviceNifti", "full.nii", 0, true},
                  BadOutput{"fullDeviceMetaImage", "full.mha", 0, true},
                  BadOutput{"fullDiskNrrd", "out.nrrd", 20000, false},
                  BadOutput{"fullDiskNifti", "out.nii", 20000, false},
                  BadOutput{"fullDiskCompressedNifti", "out.nii.gz", 20000, false},
                  BadOutput{"fullDiskAnalyze", "out.hdr", 20000, false},
                  BadOutput{"fullDiskMetaImage", "out.mha", 20000, false},
                  BadOutput{"fullDiskDetachedMetaImage", "out.mhd", 20000, false},
                  BadOutput{"fullDiskGipl", "out.gipl", 20000, false},
                  BadOutput{"fullDiskVtk", "out.vtk", 20000, false}),
  [](const testing::TestParamInfo<BadOutput> &info) { return std::string(info.param.name); });

TEST_F(HostileInput, VolumeImportFailsOnEveryUnwritablePlaceAndLeavesNoFile)
{
  const std::string image = dir.path("in.nrrd");
  support::writeImage(image, {64, 64, 8}, ramp(64 * 64 * 8));
  support::writeFile(dir.path("plain"), "");
  const std::pair<std::string, std::string> places[] = {
    {dir.path("missing/out.flt"), "No such file or directory"}, {dir.path("plain/out.flt"), "Not a directory"}};
  for (const auto &[name, reason] : places)
  {
    // Told before the image is read.
    const auto result = runImport({image, name});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot write " + name + ": " + reason + "\nUnable to open file " + name + "\n");
  }
  const auto fullDisk = runImport({image, dir.path("out.flt")}, 20000);
  EXPECT_EQ(fullDisk.status, 255);
  EXPECT_EQ(fullDisk.err, "Unable to write file " + dir.path("out.flt") + ": File too large\n");
  EXPECT_EQ(support::listFolder(dir.path()), (std::vector<std::string>{"in.nrrd", "plain"}));
}

// Refused before ITK's readers (HDF5's first) try the folder as a file.
TEST_F(HostileInput, VolumeImportRefusesADirectoryAsInput)
{
  const auto result = runImport({dir.path(), dir.path("out.flt")});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "volume-import: The image file " + dir.path() + " is a folder, not a regular file.\n");
  EXPECT_FALSE(support::fileExists(dir.path("out.flt")));
}
