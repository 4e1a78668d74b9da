// A name owns its files: an export under a name replaces everything that
// the name stood for, a numbered series with a gap is refused on import,
// and a plain name beside a series is read with a warning.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using support::fltFile;
using support::ramp;
using support::exportTool;
using support::runExport;

namespace
{
class SeriesNames : public support::ToolTest
{
protected:
  // An FLT file of the given number of samples of 2 x 2 x 2 voxels.
  std::string series(std::uint32_t samples)
  {
    const std::string path = dir.path("in" + std::to_string(samples) + ".flt");
    support::writeFile(path, fltFile({2, 2, 2, samples}, ramp(8 * samples), true));
    return path;
  }
  std::string volume()
  {
    const std::string path = dir.path("volume.flt");
    support::writeFile(path, fltFile({2, 2, 2}, ramp(8), true));
    return path;
  }
  support::RunResult exportTo(const std::string &input, const std::string &name, bool quiet = false)
  {
    std::vector<std::string> arguments{input, out.path(name)};
    if (quiet)
      arguments.insert(arguments.begin(), "-q");
    return runExport(arguments);
  }

  support::TempDir out;
};

struct ReExport
{
  const char *name;
  std::uint32_t first, second; // samples of the two exports; 1 for a 3D volume
  const char *suffix;
  std::vector<std::string> left;
  std::string removed; // what the second export says it removed, or empty
};

class ReExportTable : public SeriesNames, public testing::WithParamInterface<ReExport>
{
};

TEST_P(ReExportTable, LeavesOnlyTheFilesOfTheLastExport)
{
  const ReExport &c = GetParam();
  const auto inputOf = [&](std::uint32_t samples) { return samples == 1 ? volume() : series(samples); };
  ASSERT_EQ(exportTo(inputOf(c.first), std::string("d") + c.suffix, true).status, 1);
  support::writeFile(out.path("unrelated"), "x");

  const auto result = exportTo(inputOf(c.second), std::string("d") + c.suffix);

  EXPECT_EQ(result.status, 1);
  const std::string expected =
    c.removed.empty() ? "" : "volume-export: removed " + c.removed.substr(0, c.removed.find('|')) + " of " +
                               out.path(std::string("d") + c.suffix) + ": " + c.removed.substr(c.removed.find('|') + 1) + "\n";
  EXPECT_EQ(result.err, expected);
  std::vector<std::string> left = c.left;
  left.push_back("unrelated");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(support::listFolder(out.path()), left);
}

INSTANTIATE_TEST_SUITE_P(
  Names, ReExportTable,
  testing::Values(
    ReExport{"longerThenShorter", 5, 3, ".nrrd", {"d000.nrrd", "d001.nrrd", "d002.nrrd"},
             "2 older files|d003.nrrd \u2026 d004.nrrd"},
    ReExport{"shorterThenLonger", 2, 3, ".nrrd", {"d000.nrrd", "d001.nrrd", "d002.nrrd"}, ""},
    ReExport{"volumeOverASeries", 3, 1, ".nii", {"d.nii"}, "3 older files|d000.nii \u2026 d002.nii"},
    ReExport{"seriesOverAVolume", 1, 2, ".nii.gz", {"d000.nii.gz", "d001.nii.gz"}, "1 older file|d.nii.gz"},
    ReExport{"withCompanionFiles", 3, 2, ".nhdr", {"d000.nhdr", "d000.raw", "d001.nhdr", "d001.raw"},
             "2 older files|d002.nhdr \u2026 d002.raw"},
    ReExport{"analyzePairs", 1, 2, ".hdr", {"d000.hdr", "d000.img", "d001.hdr", "d001.img"},
             "2 older files|d.hdr \u2026 d.img"}),
  [](const testing::TestParamInfo<ReExport> &info) { return info.param.name; });

// Only names that the numbering of the name makes are touched.
TEST_F(SeriesNames, LeavesNamesThatAreNotItsNumberingAlone)
{
  const std::vector<std::string> others{"d0001.nrrd", "d12a.nrrd", "dx.nrrd", "d003.nii", "d.nrrd.bak", "e003.nrrd"};
  for (const std::string &name : others)
    support::writeFile(out.path(name), "someone else's");

  EXPECT_EQ(exportTo(series(2), "d.nrrd", true).status, 1);

  std::vector<std::string> left = others;
  left.insert(left.end(), {"d000.nrrd", "d001.nrrd"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(support::listFolder(out.path()), left);
}

// The older files go in the same commit as the new ones: a rename that
// fails while they are removed puts everything back.
TEST_F(SeriesNames, AFailedRemovalLeavesTheOldSetWhole)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(exportTo(series(4), "d.nrrd", true).status, 1);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string &name : support::listFolder(out.path()))
    before.emplace_back(name, support::readFile(out.path(name)));

  // The second removal's rename fails.
  const auto result =
    support::runUnderStrace({"-e", "trace=renameat", "-e", "inject=renameat:error=EACCES:when=2"},
                            {exportTool, "-q", series(2), out.path("d.nrrd")});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "volume-export: cannot remove " + out.path("d003.nrrd") +
                          ": Permission denied\nvolume-export: nothing was written; the files that were there are "
                          "unchanged\n");
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string &name : support::listFolder(out.path()))
    after.emplace_back(name, support::readFile(out.path(name)));
  EXPECT_TRUE(after == before);
}
} // namespace
