// The gradient table of a diffusion series through both tools: FSL's files
// beside FLT and NIfTI files, MRtrix's tables, Slicer's DWI NRRD files,
// the refusals, and sidecars that land with the images or not at all.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using support::fltFile;
using support::ramp;
using support::run;
using support::runExport;
using support::runImport;

namespace
{
class GradientTools : public support::ToolTest
{
protected:
  // Quiet runs (-q) of the tools.
  static support::RunResult exportWith(std::vector<std::string> arguments)
  {
    arguments.insert(arguments.begin(), "-q");
    return runExport(arguments);
  }
  static support::RunResult importWith(std::vector<std::string> arguments)
  {
    arguments.insert(arguments.begin(), "-q");
    return runImport(arguments);
  }
  // A series of three samples of 3 x 4 x 5 with its table beside it: a
  // b = 0 volume and two shells, in FSL's frame of axes of a positive
  // determinant, the identity's, as its record says.
  void writeSeriesWithTable()
  {
    support::writeFile(flt, fltFile({3, 4, 5, 3}, ramp(180), true));
    support::writeFile(dir.path("dwi.bval"), "0 1000 2000\n");
    support::writeFile(dir.path("dwi.bvec"), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
    support::writeFile(dir.path("dwi.bframe"), "determinant: positive\n");
  }
  // The image in.nii of that series and its table, FSL's files beside it.
  void writeImageWithTable()
  {
    support::writeImage(dir.path("in.nii"), {3, 4, 5, 3}, ramp(180));
    support::writeFile(dir.path("in.bval"), "0 1000 2000\n");
    support::writeFile(dir.path("in.bvec"), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
  }
  // The header of an attached NRRD file, its blank line included.
  static std::string headerOf(const std::string &nrrd)
  {
    return nrrd.substr(0, nrrd.find("\n\n") + 2);
  }

  const std::string flt = dir.path("dwi.flt");
};

// The two comment lines that teem's NrrdIO puts at the top of every NRRD
// header, as it writes them, then the fields of the data set.
const std::string complete = "# Complete NRRD file format specification at:\n"
                             "# http://teem.sourceforge.net/nrrd/format.html\n"
                             "type: float\ndimension: 4\nsizes: 3 4 5 3\n";

// Files made in a test's folder: NAME and its text, or a FIFO for the
// text "<fifo>", a link to /dev/zero for "<zero>", a folder for "<folder>".
using Files = std::vector<std::pair<std::string, std::string>>;

void makeFiles(const support::TempDir &dir, const Files &files)
{
  for (const auto &[name, text] : files)
  {
    const std::string path = dir.path(name);
    if (text == "<fifo>")
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
    else if (text == "<zero>")
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << name;
    else if (text == "<folder>")
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << name;
    else
      support::writeFile(path, text);
  }
}

// A table longer than any: the b-values of a few hundred thousand samples.
const std::string overlongBValues = "0" + std::string(std::size_t{4} << 20, ' ') + "\n";

// Options that name files in the test's folder ("/t.bval"), in it.
std::vector<std::string> inFolder(const support::TempDir &dir, const std::vector<std::string> &options)
{
  std::vector<std::string> arguments;
  for (const std::string &option : options)
    arguments.push_back(option.find('/') == 0 ? dir.path(option.substr(1)) : option);
  return arguments;
}

struct RefusedTable
{
  const char *name;
  std::string bval; // beside the FLT file; nothing when empty
  std::string bvec;
  std::vector<std::string> options;
  std::string err; // D stands for the folder
  Files others = {};
};

const std::string withoutTable = " (--no-grad imports the image without its gradient table)";

// An image of three samples, in.nii, with what lies beside it.
struct RefusedImportTable
{
  const char *name;
  Files files;
  std::vector<std::string> options;
  std::string err; // D stands for the folder
};

class RefusedTables : public GradientTools, public testing::WithParamInterface<RefusedTable>
{
};

class RefusedImportTables : public GradientTools, public testing::WithParamInterface<RefusedImportTable>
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
            (std::vector<std::string>{"dwi.bframe", "dwi.bval", "dwi.bvec", "dwi.flt", "out.nrrd"}));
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

  // A table without its record belongs to the reference's axes.
  writeSeriesWithTable();
  std::filesystem::remove(dir.path("dwi.bframe"));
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
    const auto result = runExport(arguments);
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(support::readFile(dir.path("out/dwi.bval")), "0 1000 2000\n");
    EXPECT_EQ(support::readFile(dir.path("out/dwi.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
    // MRtrix's scanner coordinates: RAS, the identity's x flipped twice.
    EXPECT_EQ(support::readFile(dir.path("out/g.b")), "0 0 0 0\n1 0 0 1000\n0 -0.6 -0.8 2000\n");

    mkdir(plain.path("out").c_str(), 0755);
    std::vector<std::string> plainArguments{plain.path("dwi.flt"), plain.path("out/dwi.nii.gz")};
    if (fourD)
      plainArguments.insert(plainArguments.begin(), "--4d");
    const auto without = runExport(plainArguments);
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

// A table without its record, and no --like: one line says how it is
// taken, along the volumes' axes (so the identity's x is not negated).
TEST_F(GradientTools, ATableOfUnknownFrameIsTakenAlongTheVolumesAxesWithAWarning)
{
  writeSeriesWithTable();
  std::filesystem::remove(dir.path("dwi.bframe"));
  const auto result = exportWith({"--4d", flt, dir.path("out.nrrd")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "volume-export: nothing says which frame the directions of the gradient table " +
                          dir.path("dwi.bval") + ", " + dir.path("dwi.bvec") + " are in (no " + dir.path("dwi.bframe") +
                          " beside them, no --like): they are taken along the volumes' axes, as FSL gives them for a "
                          "scan of a negative determinant\n");
  EXPECT_NE(headerOf(support::readFile(dir.path("out.nrrd"))).find("DWMRI_gradient_0001:=0.707106781186548 0 0\n"),
            std::string::npos);

  // A record that says something else is refused.
  support::writeFile(dir.path("dwi.bframe"), "determinant: 1\n");
  const auto refused = exportWith({"--4d", flt, dir.path("other.nrrd")});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "volume-export: " + dir.path("dwi.bframe") +
                           " holds 'determinant: 1', not 'determinant: negative' or 'determinant: positive'\n");
  EXPECT_FALSE(support::fileExists(dir.path("other.nrrd")));
}

// dwi.flt to dwi.nii in one folder, where FSL's files are both's: when the
// output's determinant has the other sign, the bvec file and its record
// are written anew together, so that both read the same directions.
TEST_F(GradientTools, SharedTableFilesOfTheOtherSignAreWrittenAnewWithTheirRecord)
{
  writeSeriesWithTable();
  support::writeFile(dir.path("dwi.bframe"), "determinant: negative\n");
  ASSERT_EQ(exportWith({flt, dir.path("dwi.nii")}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("dwi.bval")), "0 1000 2000\n");
  EXPECT_EQ(support::readFile(dir.path("dwi.bvec")), "0 -1 0\n0 0 0.6\n0 0 -0.8\n");
  EXPECT_EQ(support::readFile(dir.path("dwi.bframe")), "determinant: positive\n");
  ASSERT_EQ(exportWith({"--4d", flt, dir.path("out.nrrd")}).status, 1);
  EXPECT_NE(headerOf(support::readFile(dir.path("out.nrrd"))).find("DWMRI_gradient_0001:=0.707106781186548 0 0\n"),
            std::string::npos);
}

// One file per sample in a format that holds no table: FSL's files beside
// the series' name, which the import of the series takes back.
TEST_F(GradientTools, ASeriesOfOneFilePerSampleCarriesItsTable)
{
  writeSeriesWithTable();
  mkdir(dir.path("ser").c_str(), 0755);
  for (const std::string suffix : {".nrrd", ".mha"})
  {
    const auto result = exportWith({flt, dir.path("ser/ser" + suffix)});
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(support::listFolder(dir.path("ser")),
              (std::vector<std::string>{"ser.bframe", "ser.bval", "ser.bvec", "ser000" + suffix, "ser001" + suffix,
                                        "ser002" + suffix}));
    ASSERT_EQ(importWith({dir.path("ser/ser" + suffix), dir.path("back.flt")}).status, 1);
    EXPECT_EQ(support::readFile(dir.path("back.flt")), support::readFile(flt));
    EXPECT_EQ(support::readFile(dir.path("back.bval")), "0 1000 2000\n");
    EXPECT_EQ(support::readFile(dir.path("back.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
    EXPECT_EQ(support::readFile(dir.path("back.bframe")), "determinant: positive\n");
    std::filesystem::remove_all(dir.path("ser"));
    mkdir(dir.path("ser").c_str(), 0755);
  }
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
  support::writeFile(dir.path("t.bframe"), "determinant: negative\n");
  support::writeFile(dir.path("g.b"), "0 0 0 0\n1 0 0 1000\n");
  makeFiles(dir, c.others);
  const std::vector<std::string> before = support::listFolder(dir.path());
  std::vector<std::string> arguments = inFolder(dir, c.options);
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
                 "volume-export: will not overwrite the input D/dwi.flt with the output D/dwi.flt\n"},
    RefusedTable{"exportOverTheInputTable", "", "", {"--bval", "/t.bval", "--bvec", "/t.bvec", "--export-grad", "/t.bval"},
                 "volume-export: will not overwrite the input D/t.bval with the output D/t.bval\n"},
    RefusedTable{"exportOverTheTableBeside", "0 1000 1000\n", "0 1 0\n0 0 1\n0 0 0\n", {"--export-grad", "/dwi.bvec"},
                 "volume-export: will not overwrite the input D/dwi.bvec with the output D/dwi.bvec\n",
                 {{"dwi.bframe", "determinant: negative\n"}}},
    RefusedTable{"fifoBeside", "", "0 1 0\n0 0 1\n0 0 0\n", {},
                 "volume-export: the gradient table D/dwi.bval is a FIFO, not a regular file\n", {{"dwi.bval", "<fifo>"}}},
    RefusedTable{"deviceAsBvec", "", "", {"--bval", "/t.bval", "--bvec", "/zero"},
                 "volume-export: the gradient table D/zero is a character device, not a regular file\n",
                 {{"zero", "<zero>"}}},
    RefusedTable{"fifoAsMrtrixTable", "", "", {"--grad", "/pipe"},
                 "volume-export: the gradient table D/pipe is a FIFO, not a regular file\n", {{"pipe", "<fifo>"}}},
    RefusedTable{"folderAsBval", "", "", {"--bval", "/sub", "--bvec", "/t.bvec"},
                 "volume-export: the gradient table D/sub is a folder, not a regular file\n", {{"sub", "<folder>"}}},
    RefusedTable{"longerThanAnyTable", overlongBValues, "0 1 0\n0 0 1\n0 0 0\n", {},
                 "volume-export: the gradient table D/dwi.bval holds more than 4 MiB, far more than a table of tens "
                 "of thousands of samples\n"}),
  [](const testing::TestParamInfo<RefusedTable> &info) { return info.param.name; });

// A table that the image brings and that cannot be used refuses the import,
// naming the option that imports the image without it; with that option
// the image is imported alone. A table given by --grad is refused as
// given.
TEST_P(RefusedImportTables, RefuseTheImportBeforeAnythingIsWritten)
{
  const RefusedImportTable &c = GetParam();
  support::writeImage(dir.path("in.nii"), {3, 4, 5, 3}, ramp(180));
  support::writeFile(dir.path("g.b"), "0 0 0 0\n1 0 0 1000\n0 1 0 1000\n");
  makeFiles(dir, c.files);
  const std::vector<std::string> before = support::listFolder(dir.path());
  std::vector<std::string> arguments = inFolder(dir, c.options);
  arguments.insert(arguments.end(), {dir.path("in.nii"), dir.path("out.flt")});

  const auto result = importWith(arguments);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, support::replaceAll(c.err, "D/", dir.path() + "/"));
  EXPECT_EQ(support::listFolder(dir.path()), before);
  if (c.err.find(withoutTable) == std::string::npos)
    return;
  arguments.insert(arguments.begin(), "--no-grad");
  const auto without = importWith(arguments);
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err, "");
  std::vector<std::string> after = before;
  after.push_back("out.flt");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(support::listFolder(dir.path()), after);
}

INSTANTIATE_TEST_SUITE_P(
  Import, RefusedImportTables,
  testing::Values(
    RefusedImportTable{"notANumberBeside", {{"in.bval", "0 1000 NaN\n"}, {"in.bvec", "0 1 0\n0 0 1\n0 0 0\n"}}, {},
                       "volume-import: line 1 of D/in.bval holds 'NaN', which is not a finite number" + withoutTable +
                         "\n"},
    RefusedImportTable{"fewerColumnsBeside", {{"in.bval", "0 1000\n"}, {"in.bvec", "0 1\n0 0\n0 0\n"}}, {},
                       "volume-import: the gradient table D/in.bval, D/in.bvec has 2 columns, but the image D/in.nii "
                       "has 3 samples" + withoutTable + "\n"},
    RefusedImportTable{"loneBvecBeside", {{"in.bvec", "0 1 0\n0 0 1\n0 0 0\n"}}, {},
                       "volume-import: the gradient table beside D/in.nii is incomplete: D/in.bvec is there, "
                       "D/in.bval is not" + withoutTable + "\n"},
    RefusedImportTable{"fifoBeside", {{"in.bval", "<fifo>"}, {"in.bvec", "0 1 0\n0 0 1\n0 0 0\n"}}, {},
                       "volume-import: the gradient table D/in.bval is a FIFO, not a regular file" + withoutTable + "\n"},
    RefusedImportTable{"deviceBeside", {{"in.bval", "0 1000 1000\n"}, {"in.bvec", "<zero>"}}, {},
                       "volume-import: the gradient table D/in.bvec is a character device, not a regular file" +
                         withoutTable + "\n"},
    RefusedImportTable{"longerThanAnyTableBeside", {{"in.bval", overlongBValues}, {"in.bvec", "0 1 0\n0 0 1\n0 0 0\n"}},
                       {},
                       "volume-import: the gradient table D/in.bval holds more than 4 MiB, far more than a table of "
                       "tens of thousands of samples" + withoutTable + "\n"},
    RefusedImportTable{"fifoAsMrtrixTable", {{"pipe", "<fifo>"}}, {"--grad", "/pipe"},
                       "volume-import: the gradient table D/pipe is a FIFO, not a regular file\n"},
    RefusedImportTable{"mrtrixTableAndNoTable", {}, {"--grad", "/g.b", "--no-grad"},
                       "volume-import: give the gradient table by --grad or leave it out by --no-grad, not both\n"},
    RefusedImportTable{"fslFileOverTheMrtrixTable", {{"out.bval", "0 0 0 0\n1 0 0 1000\n0 1 0 1000\n"}},
                       {"--grad", "/out.bval"},
                       "volume-import: will not overwrite the input D/out.bval with the output D/out.bval\n"}),
  [](const testing::TestParamInfo<RefusedImportTable> &info) { return info.param.name; });

// dipy reads a bvec file of one line per sample, as dipy's own small_64D
// is, with "nan" for the b = 0 sample's direction; the FLT file's table is
// FSL's three lines.
TEST_F(GradientTools, ImportReadsBvecFilesOfALinePerSample)
{
  support::writeImage(dir.path("in.nii"), {3, 4, 5, 4}, ramp(240));
  support::writeFile(dir.path("in.bval"), "0 1000 2000 1000");
  support::writeFile(dir.path("in.bvec"), "nan nan nan\n1 0 0\n0 0.6 -0.8\n0 1 0\n");
  const auto result = importWith({dir.path("in.nii"), dir.path("out.flt")});
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(support::readFile(dir.path("out.bval")), "0 1000 2000 1000\n");
  EXPECT_EQ(support::readFile(dir.path("out.bvec")), "0 1 0 0\n0 0 0.6 1\n0 0 -0.8 0\n");
}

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

  writeImageWithTable();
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
  const auto imported = runImport({"-q", dir.path("in.nii"), dir.path("out.flt")}, 500);
  EXPECT_EQ(imported.status, 255);
  EXPECT_EQ(imported.err, "Cannot write " + dir.path("out.flt") + ": cannot write " + dir.path("out.bval") +
                            ": File too large\nUnable to open file " + dir.path("out.flt") + "\nEmpty Object!\n");
  EXPECT_EQ(support::readFile(dir.path("out.flt")), "old");
  EXPECT_FALSE(support::fileExists(dir.path("out.bval")));
  EXPECT_FALSE(support::fileExists(dir.path("out.bvec")));
}

// A second import under the name of an earlier one with a table, of an
// image that gives none: the earlier table files go with the new FLT
// file's commit, or, when the run fails, stay with the old FLT file.
struct ImportWithoutTable
{
  const char *name;
  std::vector<std::string> arguments; // "/x" is x in the test's folder
  unsigned long fileSizeLimit;
  int status;
  std::string err; // D stands for the folder
};

class ImportsWithoutTable : public GradientTools, public testing::WithParamInterface<ImportWithoutTable>
{
};

TEST_P(ImportsWithoutTable, TakeTheOlderTableOfTheNameWithTheirCommitOrNothing)
{
  const ImportWithoutTable &c = GetParam();
  writeImageWithTable();
  support::writeImage(dir.path("t1.nii"), {3, 4, 5}, ramp(60));
  ASSERT_EQ(importWith({dir.path("in.nii"), dir.path("out.flt")}).status, 1);
  const std::string oldFlt = support::readFile(dir.path("out.flt"));
  struct stat old;
  ASSERT_EQ(stat(dir.path("out.flt").c_str(), &old), 0);
  const auto result = runImport(inFolder(dir, c.arguments), c.fileSizeLimit);

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, support::replaceAll(c.err, "D/", dir.path() + "/"));
  const bool written = c.status == 1;
  struct stat now;
  ASSERT_EQ(stat(dir.path("out.flt").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino == old.st_ino, !written);
  if (!written)
  {
    EXPECT_EQ(support::readFile(dir.path("out.flt")), oldFlt);
  }
  for (const char *file : {"out.bval", "out.bvec", "out.bframe"})
    EXPECT_EQ(support::fileExists(dir.path(file)), !written) << file;
  // Never the image's own table.
  EXPECT_TRUE(support::fileExists(dir.path("in.bval")));
  EXPECT_TRUE(support::fileExists(dir.path("in.bvec")));
}

const std::string removedTable = "volume-import: removed 3 older files of D/out.flt: out.bval \u2026 out.bframe\n";

INSTANTIATE_TEST_SUITE_P(
  Import, ImportsWithoutTable,
  testing::Values(
    ImportWithoutTable{"imageWithoutTable", {"/t1.nii", "/out.flt"}, 0, 1, removedTable},
    ImportWithoutTable{"tableLeftOut", {"--no-grad", "/in.nii", "/out.flt"}, 0, 1, removedTable},
    ImportWithoutTable{"quietly", {"-q", "/t1.nii", "/out.flt"}, 0, 1, ""},
    ImportWithoutTable{"cutShort", {"-q", "/t1.nii", "/out.flt"}, 200, 255,
                       "Unable to write file D/out.flt: File too large\n"},
    ImportWithoutTable{"unreadableInput", {"-q", "/missing.nii", "/out.flt"}, 0, 255,
                       "volume-import: cannot read D/missing.nii: No such file or directory\n"}),
  [](const testing::TestParamInfo<ImportWithoutTable> &info) { return info.param.name; });

// Table files that an import without a table leaves: those of the file
// that standard output writes to (appended to by >>), which has no files
// beside it, and the image's own, which the FLT file's name shares.
TEST_F(GradientTools, ImportWithoutTableLeavesFilesThatAreNotTheNamesOwn)
{
  writeImageWithTable();
  ASSERT_EQ(importWith({dir.path("in.nii"), dir.path("out.flt")}).status, 1);
  const std::string before = support::readFile(dir.path("out.flt"));
  const int output = open(dir.path("out.flt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(output, 0);
  support::RunOptions options;
  options.standardOutput = output;
  const auto result = runImport({"--no-grad", dir.path("in.nii"), dir.path("out.flt")}, options);
  close(output);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(support::readFile(dir.path("out.flt")), before + before);
  for (const char *file : {"out.bval", "out.bvec", "out.bframe"})
    EXPECT_TRUE(support::fileExists(dir.path(file))) << file;

  const auto own = runImport({"--no-grad", dir.path("in.nii"), dir.path("in.flt")});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "");
  EXPECT_EQ(support::readFile(dir.path("in.bval")), "0 1000 2000\n");
  EXPECT_EQ(support::readFile(dir.path("in.bvec")), "0 1 0\n0 0 0.6\n0 0 -0.8\n");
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
                           " has 4 gradients, but the image " + dir.path("four.nrrd") + " has 3 samples" +
                           withoutTable + "\n");
  EXPECT_FALSE(support::fileExists(dir.path("four.flt")));
  EXPECT_FALSE(support::fileExists(dir.path("four.bval")));

  // A b-value but no gradients: no table to go by, but the image itself.
  const std::string noGradients = header.substr(0, header.find("DWMRI_gradient_0000")) + "\n" + voxels;
  support::writeFile(dir.path("none.nrrd"), noGradients);
  const auto without = importWith({dir.path("none.nrrd"), dir.path("none.flt")});
  EXPECT_EQ(without.status, 255);
  EXPECT_EQ(without.err, "volume-import: " + dir.path("none.nrrd") +
                           " has the key modality:=DWMRI but no gradient directions (DWMRI_gradient_0000, ...)" +
                           withoutTable + "\n");
  EXPECT_FALSE(support::fileExists(dir.path("none.flt")));
  const auto imported = importWith({"--no-grad", dir.path("none.nrrd"), dir.path("none.flt")});
  ASSERT_EQ(imported.status, 1) << imported.err;
  EXPECT_EQ(support::readFile(dir.path("none.flt")), fltFile({2, 3, 4, 3}, ramp(72), true));
  EXPECT_FALSE(support::fileExists(dir.path("none.bval")));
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

namespace
{
using Vector = std::array<double, 3>;
using Axes = std::array<Vector, 3>; // the unit vectors of the three axes, in LPS

// An oblique scan's axes: turned about z, then about x; the first axis
// reversed for a positive determinant.
Axes obliqueAxes(bool positive)
{
  const double cz = std::cos(0.4), sz = std::sin(0.4), cx = std::cos(0.25), sx = std::sin(0.25);
  Axes axes{{{cz, sz * cx, sz * sx}, {-sz, cz * cx, cz * sx}, {0, -sx, cx}}};
  const double determinant = axes[0][0] * (axes[1][1] * axes[2][2] - axes[2][1] * axes[1][2]) -
                             axes[1][0] * (axes[0][1] * axes[2][2] - axes[2][1] * axes[0][2]) +
                             axes[2][0] * (axes[0][1] * axes[1][2] - axes[1][1] * axes[0][2]);
  if ((determinant > 0) != positive)
    axes[0] = {-axes[0][0], -axes[0][1], -axes[0][2]};
  return axes;
}

Vector alongAxes(const Axes &axes, const Vector &world)
{
  Vector along{};
  for (unsigned k = 0; k < 3; ++k)
    along[k] = axes[k][0] * world[0] + axes[k][1] * world[1] + axes[k][2] * world[2];
  return along;
}

std::vector<double> numbersIn(std::string text)
{
  for (char &c : text)
    if (c == '(' || c == ')' || c == ',' || c == ':' || c == '=')
      c = ' ';
  std::istringstream words(text);
  std::vector<double> numbers;
  for (std::string word; words >> word;)
    numbers.push_back(std::atof(word.c_str()));
  return numbers;
}

// The values of every line of the text that begins with the prefix.
std::vector<std::vector<double>> linesOf(const std::string &text, const std::string &prefix)
{
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(numbersIn(line.substr(prefix.size())));
  return lines;
}

Vector unit(const std::vector<double> &v)
{
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return length > 0 ? Vector{v[0] / length, v[1] / length, v[2] / length} : Vector{0, 0, 0};
}

// The axes of a NRRD header's space directions (LPS).
Axes nrrdAxes(const std::string &header)
{
  const std::vector<double> numbers = linesOf(header, "space directions:").at(0);
  Axes axes;
  for (unsigned k = 0; k < 3; ++k)
    axes[k] = unit({numbers[3 * k], numbers[3 * k + 1], numbers[3 * k + 2]});
  return axes;
}

// The world gradients of the source (LPS), one without diffusion weighting.
const std::vector<Vector> sourceGradients{{0, 0, 0}, {-0.065884, -0.169455, 0.983333}, {0.48, 0.6, 0.64}};

struct ObliqueRoute
{
  const char *name;
  bool positive;          // the determinant of the source's axes
  bool like;              // export with --like the source
  std::vector<std::string> options;
  const char *output;
};

class ObliqueRoutes : public GradientTools, public testing::WithParamInterface<ObliqueRoute>
{
protected:
  // The directions that an output gives, along its own axes.
  std::vector<Vector> directionsAlongAxes(const ObliqueRoute &route, const Axes &sourceAxes)
  {
    const std::string out = dir.path(route.output);
    const Axes identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Axes axes = route.like ? sourceAxes : identity;
    std::vector<Vector> directions;
    if (hasEnding(out, ".nhdr") || hasEnding(out, "4d.nrrd"))
    {
      const std::string header = headerOf(support::readFile(out) + "\n\n");
      for (const std::vector<double> &gradient : linesOf(header, "DWMRI_gradient_"))
        directions.push_back(alongAxes(nrrdAxes(header), unit({gradient[1], gradient[2], gradient[3]})));
      return directions;
    }
    if (hasEnding(out, ".mih"))
    {
      for (const std::vector<double> &row : linesOf(support::readFile(out), "dw_scheme:"))
        directions.push_back(alongAxes(axes, unit({-row[0], -row[1], row[2]})));
      return directions;
    }
    // FSL's files beside the output: along its axes, x negated for a
    // positive determinant (the identity's, or the source's).
    const std::vector<std::vector<double>> rows = linesOf(support::readFile(dir.path("out.bvec")), "");
    const bool flipped = route.like ? route.positive : true;
    for (std::size_t j = 0; j < rows.at(0).size(); ++j)
      directions.push_back(unit({flipped ? -rows[0][j] : rows[0][j], rows[1][j], rows[2][j]}));
    return directions;
  }

  static bool hasEnding(const std::string &name, const std::string &ending)
  {
    return name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
  }
};
} // namespace

// A Slicer DWI NRRD of oblique axes imported, then exported with or
// without its geometry, in every form that carries a table: the
// directions along the volumes' axes are the source's.
TEST_P(ObliqueRoutes, KeepTheDirectionsAlongTheVolumesAxes)
{
  const ObliqueRoute &route = GetParam();
  const Axes axes = obliqueAxes(route.positive);
  std::ostringstream header;
  header.precision(17);
  header << "NRRD0005\ntype: float\ndimension: 4\nspace: left-posterior-superior\nsizes: 3 4 5 3\n"
         << "space directions:";
  for (const Vector &axis : axes)
    header << " (" << 2 * axis[0] << "," << 2 * axis[1] << "," << 2 * axis[2] << ")";
  header << " none\nkinds: space space space list\nendian: little\nencoding: raw\nspace origin: (1,2,3)\n"
         << "measurement frame: (1,0,0) (0,1,0) (0,0,1)\nmodality:=DWMRI\nDWMRI_b-value:=1000\n";
  for (std::size_t j = 0; j < sourceGradients.size(); ++j)
    header << "DWMRI_gradient_000" << j << ":=" << sourceGradients[j][0] << " " << sourceGradients[j][1] << " "
           << sourceGradients[j][2] << "\n";
  support::writeFile(dir.path("source.nrrd"), header.str() + "\n" + support::littleEndianBytes(ramp(180)));
  ASSERT_EQ(importWith({dir.path("source.nrrd"), flt}).status, 1);
  EXPECT_EQ(support::readFile(dir.path("dwi.bframe")),
            route.positive ? "determinant: positive\n" : "determinant: negative\n");

  std::vector<std::string> arguments = route.options;
  if (route.like)
    arguments.insert(arguments.end(), {"--like", dir.path("source.nrrd")});
  arguments.insert(arguments.end(), {flt, dir.path(route.output)});
  const auto result = exportWith(arguments);
  ASSERT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");

  const std::vector<Vector> found = directionsAlongAxes(route, axes);
  ASSERT_EQ(found.size(), sourceGradients.size());
  for (std::size_t j = 0; j < found.size(); ++j)
  {
    const Vector expected = alongAxes(axes, unit({sourceGradients[j][0], sourceGradients[j][1], sourceGradients[j][2]}));
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(found[j][k], expected[k], 1e-6) << "gradient " << j << ", component " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Export, ObliqueRoutes,
  testing::Values(ObliqueRoute{"nrrd4dNegative", false, false, {"--4d"}, "out4d.nrrd"},
                  ObliqueRoute{"nrrd4dPositive", true, false, {"--4d"}, "out4d.nrrd"},
                  ObliqueRoute{"nrrd4dPositiveLike", true, true, {"--4d"}, "out4d.nrrd"},
                  ObliqueRoute{"nrrdSamplesNegative", false, false, {}, "out.nrrd"},
                  ObliqueRoute{"nrrdSamplesPositiveLike", true, true, {}, "out.nrrd"},
                  ObliqueRoute{"metaImageSamplesPositive", true, false, {}, "out.mha"},
                  ObliqueRoute{"nifti4dNegative", false, false, {"--4d"}, "out.nii.gz"},
                  ObliqueRoute{"nifti4dPositive", true, false, {"--4d"}, "out.nii.gz"},
                  ObliqueRoute{"nifti4dNegativeLike", false, true, {"--4d"}, "out.nii.gz"},
                  ObliqueRoute{"niftiSamplesPositiveLike", true, true, {}, "out.nii"},
                  ObliqueRoute{"viewNhdrPositive", true, false, {"--4d", "--header-only"}, "view.nhdr"},
                  ObliqueRoute{"viewNhdrNegativeLike", false, true, {"--4d", "--header-only"}, "view.nhdr"},
                  ObliqueRoute{"viewMihPositive", true, false, {"--4d", "--header-only"}, "out.mih"},
                  ObliqueRoute{"viewMihNegativeLike", false, true, {"--4d", "--header-only"}, "out.mih"},
                  ObliqueRoute{"viewMhdSamplesPositive", true, false, {"--header-only"}, "out.mhd"}),
  [](const testing::TestParamInfo<ObliqueRoute> &info) { return info.param.name; });
