// What volume-export leaves in the output folder: the same files, and the
// same report, whatever the number of threads; and after a failed, killed
// or concurrent run every old output as it was or whole from one run,
// nothing else.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::runExport;

namespace
{
std::string numbered(const std::string &stem, std::uint32_t sample, const std::string &suffix)
{
  char number[16];
  std::snprintf(number, sizeof number, "%03u", sample);
  return stem + number + suffix;
}

// Random bit patterns that no compression shrinks.
std::vector<float> noise(std::size_t count, std::uint32_t seed)
{
  std::mt19937 random(seed);
  std::vector<float> values(count);
  for (float &value : values)
  {
    const std::uint32_t bits = random();
    std::memcpy(&value, &bits, 4);
  }
  return values;
}

std::string withoutFolder(std::string text, const std::string &folder)
{
  return support::replaceAll(text, folder, "FOLDER");
}

// Every file of a folder with its bytes, the folder's name in them (as a
// header that names its data file by path holds it) replaced.
std::vector<std::pair<std::string, std::string>> contentsOf(const std::string &folder)
{
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string &name : support::listFolder(folder))
    files.emplace_back(name, withoutFolder(support::readFile(folder + "/" + name), folder));
  return files;
}

class ExportOutputs : public support::ToolTest
{
protected:
  const std::string input = dir.path("in.flt");
};

class ExportThreads : public ExportOutputs, public testing::WithParamInterface<const char *>
{
};
} // namespace

// Any number of threads writes the very files and the very report of one.
TEST_P(ExportThreads, GiveTheFilesAndTheReportOfOne)
{
  const std::string suffix = GetParam();
  support::writeFile(input, fltFile({7, 5, 3, 6}, noise(7 * 5 * 3 * 6, 7), true));
  support::RunResult reference{};
  std::vector<std::pair<std::string, std::string>> referenceFiles;
  for (const std::string threads : {"1", "2", "5"})
  {
    support::TempDir out;
    const auto result = runExport({"--threads", threads, input, out.path("dwi" + suffix)});
    ASSERT_EQ(result.status, 1) << suffix << " " << result.err;
    const std::string report = withoutFolder(result.out, out.path());
    const auto files = contentsOf(out.path());
    if (threads == "1")
    {
      reference = result;
      reference.out = report;
      referenceFiles = files;
      EXPECT_EQ(files.size() % 6, 0u) << suffix;
      continue;
    }
    EXPECT_EQ(report, reference.out) << suffix << " with " << threads << " threads";
    EXPECT_EQ(result.err, reference.err) << suffix << " with " << threads << " threads";
    EXPECT_TRUE(files == referenceFiles) << suffix << " with " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(CheckedFormats, ExportThreads,
                         testing::Values(".nrrd", ".nhdr", ".nii", ".nii.gz", ".hdr", ".hdr.gz", ".mha",
                                         ".mhd", ".vtk", ".gipl", ".gipl.gz", ".mrc", ".tif", ".spr"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param + 1;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Sample 3 of 6 does not fit under the file-size limit, the others do: the
// run fails there, whatever the number of threads, with the same report,
// and leaves every old output as it was and nothing new.
TEST_F(ExportOutputs, AFailureInTheMiddleLeavesTheOldOutputsWithAnyNumberOfThreads)
{
  const std::uint32_t voxels = 32 * 32 * 4;
  std::vector<float> values(6 * voxels, 0.0f);
  const std::vector<float> sample3 = noise(voxels, 3);
  std::copy(sample3.begin(), sample3.end(), values.begin() + 3 * voxels);
  support::writeFile(input, fltFile({32, 32, 4, 6}, values, true));
  // Zeros compressed fit, noise compressed does not.
  const unsigned long limit = 4 * voxels / 2;

  std::string firstReport, firstErrors;
  for (const std::string threads : {"1", "2", "4"})
  {
    support::TempDir out;
    for (std::uint32_t t : {0u, 3u, 4u})
      support::writeFile(out.path(numbered("dwi", t, ".nii.gz")), "old sample " + std::to_string(t));
    const auto before = contentsOf(out.path());

    const auto result = runExport({"--threads", threads, input, out.path("dwi.nii.gz")}, limit);

    EXPECT_EQ(result.status, 255) << threads;
    EXPECT_TRUE(contentsOf(out.path()) == before) << threads;
    const std::string report = withoutFolder(result.out, out.path());
    const std::string errors = withoutFolder(result.err, out.path());
    const std::string lastLine = "Writing flt data into 3D itk-format file: FOLDER/dwi003.nii.gz ...\n";
    ASSERT_GE(report.size(), lastLine.size());
    EXPECT_EQ(report.substr(report.size() - lastLine.size()), lastLine) << threads;
    if (threads == "1")
    {
      firstReport = report;
      firstErrors = errors;
      EXPECT_EQ(errors.rfind("volume-export: ", 0), 0u) << errors;
      continue;
    }
    EXPECT_EQ(report, firstReport) << threads;
    EXPECT_EQ(errors, firstErrors) << threads;
  }
}

// HDF5 and MINC files are staged in a hidden folder beside the targets,
// since their writers open files by name; it goes on success, and on a
// failure, where HDF5 ends the process from inside its library (an abort
// in its writer, a crash in its clean-up at exit after MINC's).
TEST_F(ExportOutputs, WritersOfNamedFilesLeaveOnlyTheirOutputs)
{
  support::writeFile(input, fltFile({32, 32, 4, 3}, noise(3 * 32 * 32 * 4, 11), true));
  const std::vector<std::pair<std::string, std::string>> cases{{".h5", "SIGABRT, abort"},
                                                               {".mnc", "SIGSEGV, segmentation fault"}};
  for (const auto &[suffix, crash] : cases)
  {
    support::TempDir out;
    const auto written = runExport({"-q", input, out.path("dwi" + suffix)});
    EXPECT_EQ(written.status, 1) << suffix << written.err;
    EXPECT_EQ(support::listFolder(out.path()),
              (std::vector<std::string>{numbered("dwi", 0, suffix), numbered("dwi", 1, suffix),
                                        numbered("dwi", 2, suffix)}));

    support::TempDir full;
    support::writeFile(full.path(numbered("dwi", 1, suffix)), "old sample 1");
    const auto failed = runExport({"-q", input, full.path("dwi" + suffix)}, 32 * 32 * 4 * 4 / 2);
    EXPECT_EQ(failed.status, 255) << suffix;
    EXPECT_EQ(failed.out, "") << suffix;
    const std::string lastLine =
      "volume-export: the image writer crashed on " + full.path("dwi" + suffix) + " (" + crash + ")\n";
    ASSERT_GE(failed.err.size(), lastLine.size()) << failed.err;
    EXPECT_EQ(failed.err.substr(failed.err.size() - lastLine.size()), lastLine);
    EXPECT_EQ(support::listFolder(full.path()), std::vector<std::string>{numbered("dwi", 1, suffix)});
    EXPECT_EQ(support::readFile(full.path(numbered("dwi", 1, suffix))), "old sample 1");
  }
}

// Every file of a run stays open until all are put in place: a series of
// more files than a soft limit of 256 descriptors allows is written all
// the same, the tool raising the soft limit within the hard one.
TEST_F(ExportOutputs, WritesASeriesOfMoreFilesThanTheSoftDescriptorLimit)
{
  const std::uint32_t samples = 300;
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * samples + 64)
    GTEST_SKIP() << "the hard limit of open files is below " << 2 * samples + 64;
  support::writeFile(input, fltFile({2, 2, 2, samples}, ramp(8 * samples), true));
  support::TempDir out;

  const auto result = run("/bin/sh", {"sh", "-c", "ulimit -Sn 256 && exec \"$0\" -q \"$1\" \"$2\"", exportTool,
                                      input, out.path("dwi.nrrd")});

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::listFolder(out.path()).size(), samples);
}

// A target in a folder that the user may not write is named in the
// refusal, and nothing is written.
TEST_F(ExportOutputs, NamesATargetInAFolderTheUserMayNotWrite)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "needs root, to run as nobody beside a folder of root's";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  support::writeFile(input, fltFile({2, 2, 2}, ramp(8), true));
  const std::string locked = dir.path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  support::RunOptions unprivileged;
  unprivileged.unprivileged = true;

  const auto result = runExport({"-q", input, locked + "/dwi.nrrd"}, unprivileged);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "volume-export: cannot write " + locked + "/dwi.nrrd: Permission denied\n");
  EXPECT_TRUE(support::listFolder(locked).empty());
}

TEST_F(ExportOutputs, KeepsTheModeOfAReplacedImage)
{
  support::writeFile(input, fltFile({2, 2, 2, 2}, ramp(16), true));
  for (mode_t mode : {0600u, 0640u, 0755u})
  {
    const std::string output = dir.path(numbered("dwi", 1, ".nii"));
    support::writeFile(output, "old");
    ASSERT_EQ(chmod(output.c_str(), mode), 0);
    ASSERT_EQ(runExport({"-q", input, dir.path("dwi.nii")}).status, 1);
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(support::readImage3D(output).values, ramp(8, 8.0f));
  }
}

// A link of one's own is followed: the link stays and shows the new image.
TEST_F(ExportOutputs, ReplacesTheFileBehindALinkOfOnesOwn)
{
  support::writeFile(input, fltFile({2, 2, 2}, ramp(8, 3.0f), true));
  ASSERT_EQ(mkdir(dir.path("elsewhere").c_str(), 0755), 0);
  support::writeFile(dir.path("elsewhere/real.nrrd"), "old");
  ASSERT_EQ(symlink("elsewhere/real.nrrd", dir.path("out.nrrd").c_str()), 0);

  ASSERT_EQ(runExport({"-q", input, dir.path("out.nrrd")}).status, 1);

  struct stat info;
  ASSERT_EQ(lstat(dir.path("out.nrrd").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(support::readImage3D(dir.path("elsewhere/real.nrrd")).values, ramp(8, 3.0f));
}

struct UnusableTarget
{
  const char *name;
  std::function<void(const support::TempDir &)> prepare;
  std::string reason;
};

// A target that cannot take an image is refused before anything is
// written, whichever sample it belongs to.
TEST_F(ExportOutputs, RefusesUpFrontATargetThatCannotTakeAnImage)
{
  support::writeFile(input, fltFile({2, 2, 2, 3}, ramp(24), true));
  const std::vector<UnusableTarget> targets{
    {"folder", [](const support::TempDir &d) { mkdir(d.path("dwi002.nii").c_str(), 0755); }, "Is a directory"},
    {"missingFolder", [](const support::TempDir &) {}, ""},
    {"device", [](const support::TempDir &d) { support::makeCharacterDevice(d.path("dwi002.nii"), 1, 3); },
     "not a regular file"}};
  for (const UnusableTarget &target : targets)
  {
    support::TempDir out;
    target.prepare(out);
    if (std::string(target.name) == "device" && !support::isCharacterDevice(out.path("dwi002.nii")))
      continue; // making device nodes needs root
    support::writeFile(out.path("dwi000.nii"), "old");
    const auto before = contentsOf(out.path());
    const std::string output = std::string(target.name) == "missingFolder" ? out.path("none/dwi.nii") : out.path("dwi.nii");

    const auto result = runExport({input, output});

    EXPECT_EQ(result.status, 255) << target.name;
    EXPECT_EQ(result.out, " Datatype is float.\n") << target.name;
    EXPECT_EQ(result.err.rfind("volume-export: cannot write ", 0), 0u) << target.name << ": " << result.err;
    EXPECT_NE(result.err.find(target.reason), std::string::npos) << target.name << ": " << result.err;
    EXPECT_TRUE(contentsOf(out.path()) == before) << target.name;
  }
}

// Killed at any moment, an export leaves each output either as it was or
// whole from the run, and nothing else. At least one kill must land
// mid-write (the export was writing into the output folder and had not
// ended when the signal was sent, and the signal ended it): after twelve
// trials at random moments without, the kill comes as soon as the export
// begins to write.
TEST_F(ExportOutputs, AKilledRunLeavesOldOrWholeOutputsAndNothingElse)
{
  const std::uint32_t samples = 12;
  const std::uint32_t voxels = 64 * 64 * 16;
  support::writeFile(input, fltFile({64, 64, 16, samples}, ramp(samples * voxels), true));
  std::mt19937 random(20261216);
  int landedMidWrite = 0;
  for (int trial = 0; trial < 12 || (landedMidWrite == 0 && trial < 24); ++trial)
  {
    SCOPED_TRACE("trial " + std::to_string(trial));
    support::TempDir out;
    support::TempDir temporary;
    for (std::uint32_t t = 0; t < samples; t += 2)
      support::writeFile(out.path(numbered("dwi", t, ".nii.gz")), "old");
    const int signal = trial % 2 == 0 ? SIGKILL : SIGTERM;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
      setenv("TMPDIR", temporary.path().c_str(), 1);
      execl(exportTool.c_str(), exportTool.c_str(), "-q", input.c_str(), out.path("dwi.nii.gz").c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    if (trial < 12)
      usleep(static_cast<useconds_t>(random() % 1500000));
    else
      support::waitUntilWritingInto(pid, out.path(), input);
    const bool writingWhenKilled = support::isWritingInto(pid, out.path(), input) && !support::hasEnded(pid);
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    landedMidWrite += writingWhenKilled && WIFSIGNALED(status) && WTERMSIG(status) == signal;

    for (const std::string &name : support::listFolder(out.path()))
    {
      const std::string path = out.path(name);
      ASSERT_EQ(name.size(), std::string("dwi000.nii.gz").size()) << name;
      const std::uint32_t t = static_cast<std::uint32_t>(std::stoul(name.substr(3, 3)));
      if (support::readFile(path) == "old")
        continue;
      EXPECT_EQ(support::readImage3D(path).values, ramp(voxels, float(t * voxels))) << name;
    }
    // What the run kept in the temporary folder goes too, unless SIGKILL
    // gave it no chance.
    if (signal == SIGTERM)
    {
      EXPECT_TRUE(support::listFolder(temporary.path()).empty());
    }
  }
  EXPECT_GT(landedMidWrite, 0);
}

// Two runs into the same names at once: every file whole, from one of them.
TEST_F(ExportOutputs, ConcurrentRunsLeaveEveryFileWholeFromOneOfThem)
{
  const std::uint32_t samples = 8;
  const std::uint32_t voxels = 32 * 32 * 16;
  support::writeFile(dir.path("a.flt"), fltFile({32, 32, 16, samples}, ramp(samples * voxels), true));
  support::writeFile(dir.path("b.flt"), fltFile({32, 32, 16, samples}, ramp(samples * voxels, 0.5f), true));
  support::TempDir out;
  std::vector<pid_t> runs;
  for (const std::string flt : {"a.flt", "b.flt"})
  {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
      execl(exportTool.c_str(), exportTool.c_str(), "-q", dir.path(flt).c_str(), out.path("dwi.nii.gz").c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    runs.push_back(pid);
  }
  for (pid_t pid : runs)
  {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
  ASSERT_EQ(support::listFolder(out.path()).size(), samples);
  for (std::uint32_t t = 0; t < samples; ++t)
  {
    const auto values = support::readImage3D(out.path(numbered("dwi", t, ".nii.gz"))).values;
    EXPECT_TRUE(values == ramp(voxels, float(t * voxels)) || values == ramp(voxels, t * voxels + 0.5f)) << t;
  }
}
