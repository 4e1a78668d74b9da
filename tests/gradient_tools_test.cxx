// The gradient table of a diffusion series through both tools: FSL's files
// beside FLT and NIfTI files, MRtrix's tables, Slicer's DWI NRRD files,
// the refusals, and sidecars that land with the images or not at all.

#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using support::fltFile;
using support::ramp;
using support::run;

namespace
{
const std::string exportTool = VOLUME_EXPORT_PATH;
const std::string importTool = VOLUME_IMPORT_PATH;

class GradientTools : public testing::Test
{
protected:
  support::RunResult exportWith(const std::vector<std::string> &arguments)
  {
    std::vector<std::string> argv{exportTool, "-q"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(exportTool, argv);
  }
  support::RunResult importWith(const std::vector<std::string> &arguments)
  {
    std::vector<std::string> argv{importTool, "-q"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(importTool, argv);
  }
  // A series of three samples of 3 x 4 x 5 with its table beside it: a
  // b = 0 volume and two shells.
  void writeSeriesWithTable()
  {
    support::writeFile(flt, fltFile({3, 4, 5, 3}, ramp(180), true));
    support::writeFile(dir.path("dwi.bval"), "0 1000 2000\n");
    support::writeFile(dir.path("dwi.bvec"), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
  }
  // The header of an attached NRRD file, its blank line included.
  static std::string headerOf(const std::string &nrrd)
  {
    return nrrd.substr(0, nrrd.find("\n\n") + 2);
  }

  support::TempDir dir;
  const std::string flt = dir.path("dwi.flt");
};

// The two comment lines that teem's NrrdIO puts at the top of every NRRD
// header, as it writes them, then the fields of the data set.
const std::string complete = "# Complete NRRD file format specification at:\n"
                             "# http://teem.sourceforge.net/nrrd/format.html\n"
                             "type: float\ndimension: 4\nsizes: 3 4 5 3\n";

struct RefusedTable
{
  const char *name;
  std::string bval; // beside the FLT file; nothing when empty
  std::string bvec;
  std::vector<std::string> options;
  std::string err; // D stands for the folder
};

class RefusedTables : public GradientTools, public testing::WithParamInterface<RefusedTable>
{
};
} // namespace

// Slicer's DWI NRRD: space axes and a list axis, the directions in the
// world (the identity's x negated by FSL's rule), the gradients scaled by
// the square root of b over the largest b.
TEST_F(GradientTools, FourDNrrdCarriesTheTableAsSlicerWritesIt)
{
  writeSeriesWithTable();
  const auto result = exportWith({"--4d", flt, dir.path("out.nrrd")});
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string nrrd = support::readFile(dir.path("out.nrrd"));
  EXPECT_EQ(headerOf(nrrd), "NRRD0005\n" + complete +
                              "space: left-posterior-superior\n"
                              "space directions: (1,0,0) (0,1,0) (0,0,1) none\n"
                              "kinds: space space space list\n"
                              "space origin: (0,0,0)\n"
                              "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n"
                              "endian: little\nencoding: raw\n"
                              "modality:=DWMRI\nDWMRI_b-value:=2000\n"
                              "DWMRI_gradient_0000:=0 0 0\n"
                              "DWMRI_gradient_0001:=-0.707106781186548 0 0\n"
                              "DWMRI_gradient_0002:=0 0.6 -0.8\n\n");
  // The samples one after another, bit for bit, behind the header.
  EXPECT_EQ(nrrd.substr(headerOf(nrrd).size()), fltFile({3, 4, 5, 3}, ramp(180), false).substr(28));
  EXPECT_EQ(support::listFolder(dir.path()),
            (std::vector<std::string>{"dwi.bval", "dwi.bvec", "dwi.flt", "out.nrrd"}));
}

// Without a table a 4D NRRD file still has its space and its list axis;
// with --like a rotated reference its directions and origin, and the
// gradients turned with it.
TEST_F(GradientTools, FourDNrrdHasItsSpaceWithOrWithoutTableAndReference)
{
  support::writeFile(flt, fltFile({3, 4, 5, 3}, ramp(180), true));
  ASSERT_EQ(exportWith({"--4d", flt, dir.path("plain.nhdr")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("plain.nhdr")), "NRRD0004\n" + complete +
                                                           "space: left-posterior-superior\n"
                                                           "space directions: (1,0,0) (0,1,0) (0,0,1) none\n"
                                                           "kinds: space space space list\n"
                                                           "space origin: (0,0,0)\n"
                                                           "endian: little\nencoding: raw\ndata file: plain.raw\n");
  EXPECT_EQ(support::readFile(dir.path("plain.raw")), fltFile({3, 4, 5, 3}, ramp(180), false).substr(28));

  writeSeriesWithTable();
  support::Geometry rotated;
  rotated.spacing = 2.0;
  rotated.origin = 3.0;
  rotated.rotated = true; // x and y exchanged: a negative determinant, so no axis is flipped
  support::writeImage(dir.path("ref.mha"), {3, 4, 5}, ramp(60), rotated);
  const auto result = exportWith({"--4d", "--like", dir.path("ref.mha"), flt, dir.path("like.nrrd")});
  ASSERT_EQ(result.status, 1) << result.err;
  const std::string header = headerOf(support::readFile(dir.path("like.nrrd")));
  EXPECT_NE(header.find("space directions: (0,2,0) (2,0,0) (0,0,2) none\n"), std::string::npos) << header;
  EXPECT_NE(header.find("space origin: (3,3,3)\n"), std::string::npos) << header;
  EXPECT_NE(header.find("DWMRI_gradient_0001:=0 0.707106781186548 0\nDWMRI_gradient_0002:=0.6 0 -0.8\n"),
            std::string::npos)
    << header;
}

// NIfTI files get FSL's files beside them, under the output name without
// its suffixes (for a series, sample 0's name without its number); the
// progress report is the same as without a table.
TEST_F(GradientTools, NiftiOutputsGetFslFilesAndMrtrixTableOnRequest)
{
  writeSeriesWithTable();
  support::TempDir plain;
  support::writeFile(plain.path("dwi.flt"), fltFile({3, 4, 5, 3}, ramp(180), true));
  for (const bool fourD : {false, true})
  {
    std::vector<std::string> arguments{flt, dir.path("out/dwi.nii.gz"), "--export-grad", dir.path("out/g.b")};
    if (fourD)
      arguments.insert(arguments.begin(), "--4d");
    mkdir(dir.path("out").c_str(), 0755);
    std::vector<std::string> argv{exportTool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = run(exportTool, argv);
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(support::readFile(dir.path("out/dwi.bval")), "0 1000 2000\n");
    EXPECT_EQ(support::readFile(dir.path("out/dwi.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
    // MRtrix's scanner coordinates: RAS, the identity's x flipped twice.
    EXPECT_EQ(support::readFile(dir.path("out/g.b")), "0 0 0 0\n1 0 0 1000\n0 -0.6 -0.8 2000\n");

    mkdir(plain.path("out").c_str(), 0755);
    std::vector<std::string> plainArgv{exportTool, plain.path("dwi.flt"), plain.path("out/dwi.nii.gz")};
    if (fourD)
      plainArgv.insert(plainArgv.begin() + 1, "--4d");
    const auto without = run(exportTool, plainArgv);
    EXPECT_EQ(result.out, support::replaceAll(without.out, plain.path(), dir.path()));
    std::filesystem::remove_all(dir.path("out"));
    std::filesystem::remove_all(plain.path("out"));
  }
}

// The table beside the FLT file stays as it is when the output's own files
// are the same: dwi.flt to dwi.nii.gz in one folder.
TEST_F(GradientTools, TheFilesThatTheTableCameFromAreLeftAsTheyAre)
{
  writeSeriesWithTable();
  support::writeFile(dir.path("dwi.bvec"), "0 1.0 0\n0 0 0.60\n0 0 -0.80\n");
  ASSERT_EQ(exportWith({flt, dir.path("dwi.nii")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("dwi.bvec")), "0 1.0 0\n0 0 0.60\n0 0 -0.80\n");
  ASSERT_EQ(importWith({dir.path("dwi.nii"), dir.path("back.flt")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("back.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
  ASSERT_EQ(importWith({dir.path("dwi.nii"), dir.path("dwi.flt")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("dwi.bvec")), "0 1.0 0\n0 0 0.60\n0 0 -0.80\n");
}

TEST_P(RefusedTables, RefuseTheRunBeforeAnythingIsWritten)
{
  const RefusedTable &c = GetParam();
  support::writeFile(flt, fltFile({3, 4, 5, 3}, ramp(180), true));
  if (!c.bval.empty())
    support::writeFile(dir.path("dwi.bval"), c.bval);
  if (!c.bvec.empty())
    support::writeFile(dir.path("dwi.bvec"), c.bvec);
  support::writeFile(dir.path("t.bval"), "0 1000 1000\n");
  support::writeFile(dir.path("t.bvec"), "0 1 0\n0 0 1\n0 0 0\n");
  support::writeFile(dir.path("g.b"), "0 0 0 0\n1 0 0 1000\n");
  const std::vector<std::string> before = support::listFolder(dir.path());
  std::vector<std::string> arguments;
  for (const std::string &option : c.options)
    arguments.push_back(option.find('/') == 0 ? dir.path(option.substr(1)) : option);
  arguments.insert(arguments.end(), {flt, dir.path("out.nii")});

  const auto result = exportWith(arguments);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, support::replaceAll(c.err, "D/", dir.path() + "/"));
  EXPECT_EQ(support::listFolder(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
  Export, RefusedTables,
  testing::Values(
    RefusedTable{"fewerColumnsThanSamples", "0 1000\n", "0 1\n0 0\n0 0\n", {},
                 "volume-export: the gradient table D/dwi.bval, D/dwi.bvec has 2 columns, but the FLT file "
                 "D/dwi.flt has 3 samples\n"},
    RefusedTable{"notANumber", "0 1000 NaN\n", "0 1 0\n0 0 1\n0 0 0\n", {},
                 "volume-export: line 1 of D/dwi.bval holds 'NaN', which is not a finite number\n"},
    RefusedTable{"loneBval", "0 1000 1000\n", "", {},
                 "volume-export: the gradient table beside D/dwi.flt is incomplete: D/dwi.bval is there, "
                 "D/dwi.bvec is not\n"},
    RefusedTable{"mrtrixRows", "", "", {"--grad", "/g.b"},
                 "volume-export: the gradient table D/g.b has 2 rows, but the FLT file D/dwi.flt has 3 samples\n"},
    RefusedTable{"bvalWithoutBvec", "", "", {"--bval", "/t.bval"},
                 "volume-export: options --bval and --bvec go together: FSL's gradient table is the two files\n"},
    RefusedTable{"fslAndMrtrix", "", "", {"--bval", "/t.bval", "--bvec", "/t.bvec", "--grad", "/g.b"},
                 "volume-export: give the gradient table by --bval and --bvec or by --grad, not both\n"},
    RefusedTable{"exportWithoutTable", "", "", {"--export-grad", "/out.b"},
                 "volume-export: option --export-grad needs a gradient table: give one by --bval and --bvec or "
                 "by --grad, or put D/dwi.bval and D/dwi.bvec beside D/dwi.flt\n"},
    RefusedTable{"exportOverTheInput", "", "", {"--bval", "/t.bval", "--bvec", "/t.bvec", "--export-grad", "/dwi.flt"},
                 "volume-export: will not overwrite the input D/dwi.flt with the output D/dwi.flt\n"}),
  [](const testing::TestParamInfo<RefusedTable> &info) { return info.param.name; });

// A table file that cannot be put in place fails the run: no image, and
// the old outputs as they were.
TEST_F(GradientTools, ATableFileThatCannotBeWrittenKeepsEveryOutputOld)
{
  writeSeriesWithTable();
  support::writeFile(dir.path("out.nii"), "old");
  mkdir(dir.path("out.bvec").c_str(), 0755);
  const auto exported = exportWith({"--4d", flt, dir.path("out.nii")});
  EXPECT_EQ(exported.status, 255);
  EXPECT_EQ(exported.err, "volume-export: cannot write " + dir.path("out.bvec") + ": Is a directory\n");
  EXPECT_EQ(support::readFile(dir.path("out.nii")), "old");
  EXPECT_FALSE(support::fileExists(dir.path("out.bval")));

  support::writeImage(dir.path("in.nii"), {3, 4, 5, 3}, ramp(180));
  support::writeFile(dir.path("in.bval"), "0 1000 2000\n");
  support::writeFile(dir.path("in.bvec"), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
  const auto imported = importWith({dir.path("in.nii"), dir.path("out.flt")});
  EXPECT_EQ(imported.status, 255);
  EXPECT_EQ(imported.err, "Cannot write " + dir.path("out.flt") + ": cannot write " + dir.path("out.bvec") +
                            ": Is a directory\nUnable to open file " + dir.path("out.flt") + "\nEmpty Object!\n");
  EXPECT_FALSE(support::fileExists(dir.path("out.flt")));
  EXPECT_FALSE(support::fileExists(dir.path("out.bval")));
}

// A table file that a file-size limit cuts short fails the run with the
// cause of the failed write, not with whatever errno held before it.
TEST_F(GradientTools, ATableFileCutShortFailsWithTheCauseOfTheFailedWrite)
{
  // Tables longer than the limit, which leaves room for the messages.
  const std::uint32_t samples = 200;
  support::writeImage(dir.path("in.nii"), {1, 1, 1, samples}, ramp(samples));
  std::string bvals = "0", bvecs[3] = {"0", "0", "0"};
  for (std::uint32_t t = 1; t < samples; ++t)
  {
    bvals += " 1000";
    for (int row = 0; row < 3; ++row)
      bvecs[row] += t % 3 == static_cast<std::uint32_t>(row) ? " 1" : " 0";
  }
  support::writeFile(dir.path("in.bval"), bvals + "\n");
  support::writeFile(dir.path("in.bvec"), bvecs[0] + "\n" + bvecs[1] + "\n" + bvecs[2] + "\n");
  support::writeFile(dir.path("out.flt"), "old");
  const auto imported = run(importTool, {importTool, "-q", dir.path("in.nii"), dir.path("out.flt")}, 500);
  EXPECT_EQ(imported.status, 255);
  EXPECT_EQ(imported.err, "Cannot write " + dir.path("out.flt") + ": cannot write " + dir.path("out.bval") +
                            ": File too large\nUnable to open file " + dir.path("out.flt") + "\nEmpty Object!\n");
  EXPECT_EQ(support::readFile(dir.path("out.flt")), "old");
  EXPECT_FALSE(support::fileExists(dir.path("out.bval")));
  EXPECT_FALSE(support::fileExists(dir.path("out.bvec")));
}

// A Slicer DWI NRRD in RAS with a measurement frame: the gradients turned
// into the world (LPS), then into the image's axes, FSL's way.
TEST_F(GradientTools, ImportOfASlicerDwiNrrdWritesFslFilesBesideTheFltFile)
{
  const std::string header = "NRRD0005\ntype: float\ndimension: 4\nspace: right-anterior-superior\n"
                             "sizes: 2 3 4 3\nspace directions: (0,1.5,0) (-2,0,0) (0,0,2.5) none\n"
                             "kinds: space space space list\nendian: little\nencoding: raw\n"
                             "space origin: (1,2,3)\nmeasurement frame: (0,1,0) (1,0,0) (0,0,-1)\n"
                             "modality:=DWMRI\nDWMRI_b-value:=1000\nDWMRI_gradient_0000:=0 0 0\n"
                             "DWMRI_gradient_0001:=1 0 0\nDWMRI_gradient_0002:=0 0.7071067812 0\n";
  const std::string voxels = support::littleEndianBytes(ramp(72));
  support::writeFile(dir.path("dwi.nrrd"), header + "\n" + voxels);
  const auto result = importWith({dir.path("dwi.nrrd"), dir.path("dwi.flt")});
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  // Gradient 1 measures (1,0,0): (0,1,0) in RAS, along the first axis; the
  // direction's determinant is positive, so FSL's first component is -1.
  // Gradient 2 measures y: x in RAS, against the second axis; b = 500.
  EXPECT_EQ(support::readFile(dir.path("dwi.bval")), "0 1000 500\n");
  EXPECT_EQ(support::readFile(dir.path("dwi.bvec")), "0 -1 0\n0 0 -1\n0 0 0\n");

  // Four gradients for three samples.
  support::writeFile(dir.path("four.nrrd"),
                     header + "DWMRI_gradient_0003:=0 0 1\n\n" + voxels);
  const auto refused = importWith({dir.path("four.nrrd"), dir.path("four.flt")});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "volume-import: the gradient table of " + dir.path("four.nrrd") +
                           " has 4 gradients, but the image " + dir.path("four.nrrd") + " has 3 samples\n");
  EXPECT_FALSE(support::fileExists(dir.path("four.flt")));
  EXPECT_FALSE(support::fileExists(dir.path("four.bval")));
}

// MRtrix's table in scanner coordinates, through the image's direction.
TEST_F(GradientTools, ImportTakesAnMrtrixTableForTheFslFiles)
{
  support::writeImage(dir.path("in.nii"), {3, 4, 5, 3}, ramp(180));
  support::writeFile(dir.path("g.b"), "0 0 0 0\n1 0 0 1000\n0 -0.6 -0.8 2000\n");
  const auto result = importWith({"--grad", dir.path("g.b"), dir.path("in.nii"), dir.path("out.flt")});
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(dir.path("out.bval")), "0 1000 2000\n");
  EXPECT_EQ(support::readFile(dir.path("out.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
  support::writeFile(dir.path("g.b"), "1 0 0 1000\n");
  const auto refused = importWith({"--grad", dir.path("g.b"), dir.path("in.nii"), dir.path("short.flt")});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "volume-import: the gradient table " + dir.path("g.b") + " has 1 rows, but the image " +
                           dir.path("in.nii") + " has 3 samples\n");
}

// FSL's files through FLT, a DWI NRRD and back give the table that went in.
TEST_F(GradientTools, FslTableRoundTripsThroughASlicerNrrd)
{
  writeSeriesWithTable();
  support::writeFile(dir.path("dwi.bval"), "0 700 2000\n");
  support::writeFile(dir.path("dwi.bvec"), "0 0.48 0\n0 0.6 0.6\n0 0.64 -0.8\n");
  ASSERT_EQ(exportWith({"--4d", flt, dir.path("dwi.nhdr")}).status, 1);
  ASSERT_EQ(importWith({dir.path("dwi.nhdr"), dir.path("back.flt")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("back.flt")), support::readFile(flt));
  EXPECT_EQ(support::readFile(dir.path("back.bval")), "0 700 2000\n");
  EXPECT_EQ(support::readFile(dir.path("back.bvec")), "0 0.48 0\n0 0.6 0.6\n0 0.64 -0.8\n");
}
