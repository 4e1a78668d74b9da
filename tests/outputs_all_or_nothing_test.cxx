// The outputs of a run are all replaced or none: whatever a writer reports
// on a full disk or under a file-size limit, whatever name it is given,
// whenever a signal comes or a rename fails while the files are put in
// place, and wherever the temporary folder is unusable. Every test
// compares the output folder and the temporary folder before and after.

#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using support::fltFile;
using support::ramp;
using support::run;
using support::exportTool;
using support::importTool;
using support::runExport;
using support::runImport;

namespace
{
using FolderContents = std::vector<std::pair<std::string, std::string>>;

// Every entry of a folder with its bytes (hidden ones included).
FolderContents contentsOf(const std::string &folder)
{
  FolderContents files;
  for (const std::string &name : support::listFolder(folder))
    files.emplace_back(name, support::readFile(folder + "/" + name));
  return files;
}

std::string numbered(const std::string &stem, std::uint32_t sample, const std::string &suffix)
{
  char number[16];
  std::snprintf(number, sizeof number, "%03u", sample);
  return stem + number + suffix;
}

std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string> &second)
{
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A program run with TMPDIR set to the test's own temporary folder, so
// that whatever a run leaves there is seen.
support::RunResult runWithTemporaryFolder(const std::string &temporary, const std::vector<std::string> &command,
                                          const support::RunOptions &options = support::RunOptions())
{
  std::vector<std::string> argv{"env", "TMPDIR=" + temporary};
  argv.insert(argv.end(), command.begin(), command.end());
  return run("/usr/bin/env", argv, options);
}

// strace injects a signal or an error into the n-th call of a system call
// of the program, so that the very moment of the commit is hit each time.
support::RunResult runWithInjection(const std::string &call, const std::string &injection, int when,
                                    const std::vector<std::string> &command)
{
  return support::runUnderStrace(
    {"-e", "trace=" + call, "-e", "inject=" + call + ":" + injection + ":when=" + std::to_string(when)}, command);
}

// A small tmpfs mounted on a folder of the test, for as long as the object
// lives; needs root (and a system that lets the tests mount).
class SmallFileSystem
{
public:
  SmallFileSystem(const std::string &folder, const std::string &options, unsigned long flags = 0)
      : m_folder(folder)
  {
    mkdir(folder.c_str(), 0755);
    m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~SmallFileSystem()
  {
    if (m_mounted)
      umount2(m_folder.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  // Fills what room is left with one file.
  void fill(const std::string &name) const
  {
    const int file = open((m_folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'x');
    while (write(file, block.data(), block.size()) > 0)
    {
    }
    close(file);
  }

private:
  std::string m_folder;
  bool m_mounted = false;
};

class AllOrNothing : public support::ToolTest
{
protected:
  void SetUp() override
  {
    support::writeFile(oldInput, fltFile({4, 3, 2, samples}, ramp(24 * samples), true));
    support::writeFile(newInput, fltFile({4, 3, 2, samples}, ramp(24 * samples, 1000.0f), true));
    mkdir(out.c_str(), 0755);
    mkdir(temporary.c_str(), 0700);
  }

  // The old outputs under the name.
  void exportOld(const std::string &name)
  {
    const auto result = runExport({"-q", oldInput, out + "/" + name});
    ASSERT_EQ(result.status, 1) << name << ": " << result.err;
  }

  // What an export of the new input gives under the name, in a folder of
  // its own.
  FolderContents newOutputs(const std::string &name)
  {
    support::TempDir fresh;
    runExport({"-q", newInput, fresh.path(name)});
    return contentsOf(fresh.path());
  }

  void expectNothingLeftInTemporaryFolder() { EXPECT_EQ(support::listFolder(temporary), std::vector<std::string>{}); }

  static const std::uint32_t samples = 6;
  const std::string oldInput = dir.path("old.flt");
  const std::string newInput = dir.path("new.flt");
  const std::string out = dir.path("out");
  const std::string temporary = dir.path("tmp");
};

// Every format that can be written, with its companion files.
const char *const writableSuffixes[] = {".nii", ".nii.gz", ".hdr", ".hdr.gz", ".img", ".mha", ".mhd", ".nrrd", ".nhdr",
                                        ".gipl", ".gipl.gz", ".vtk", ".spr", ".mrc", ".tif", ".h5", ".mnc"};

std::string testNameOf(const testing::TestParamInfo<const char *> &info)
{
  std::string name = info.param + 1;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

class FullDisk : public AllOrNothing, public testing::WithParamInterface<const char *>
{
};

// Under a file-size limit of 0 nothing can be written: the writers of
// several formats report nothing and leave empty files, which must never
// take the place of the old outputs.
TEST_P(FullDisk, UnderAFileSizeLimitOfZeroKeepsEveryOldOutput)
{
  const std::string name = std::string("d") + GetParam();
  exportOld(name);
  const FolderContents before = contentsOf(out);

  const auto result = runWithTemporaryFolder(
    temporary, {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" -q \"$1\" \"$2\"", exportTool, newInput, out + "/" + name});

  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(contentsOf(out) == before);
  expectNothingLeftInTemporaryFolder();
}

// On a file system that is full, every old output stays, the run fails
// and says so; the temporary folder has room, so the new files are made
// beside their targets.
TEST_P(FullDisk, OnAFullFileSystemKeepsEveryOldOutput)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "mounting a small file system needs root";
  SmallFileSystem small(out, "size=512k");
  if (!small.mounted())
    GTEST_SKIP() << "this system does not let the tests mount";
  const std::string name = std::string("d") + GetParam();
  exportOld(name);
  const FolderContents before = contentsOf(out);
  small.fill("fill");

  const auto result = runWithTemporaryFolder(temporary, {exportTool, "-q", newInput, out + "/" + name});

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("volume-export: "), std::string::npos) << result.err;
  remove((out + "/fill").c_str());
  EXPECT_TRUE(contentsOf(out) == before);
  expectNothingLeftInTemporaryFolder();
}

INSTANTIATE_TEST_SUITE_P(WritableFormats, FullDisk, testing::ValuesIn(writableSuffixes), testNameOf);

// Under a file-size limit part way through the largest file (1 %, 50 %,
// 99.9 %), the writers of several formats stop where the limit is and
// report nothing; the files are measured against their headers, and the
// old outputs stay, for one 4D image and for a series. Uncompressed
// formats, whose files the limit cuts at a known point; Stimulate's data
// file is measured against the header that names it.
class FileSizeLimit : public AllOrNothing, public testing::WithParamInterface<const char *>
{
};

std::size_t largestFileOf(const FolderContents &files)
{
  std::size_t largest = 0;
  for (const auto &file : files)
    largest = std::max(largest, file.second.size());
  return largest;
}

TEST_P(FileSizeLimit, PartWayKeepsEveryOldOutput)
{
  const std::string name = std::string("d") + GetParam();
  for (const bool fourD : {true, false})
  {
    support::TempDir folder;
    std::vector<std::string> command{exportTool, "-q"};
    if (fourD)
      command.push_back("--4d");
    ASSERT_EQ(run(exportTool, concatenated(command, {oldInput, folder.path(name)})).status, 1);
    const FolderContents before = contentsOf(folder.path());
    const std::size_t largest = largestFileOf(before);
    for (const std::size_t limit : {std::max<std::size_t>(largest / 100, 1), largest / 2, largest * 999 / 1000})
    {
      SCOPED_TRACE((fourD ? "--4d, limit " : "a series, limit ") + std::to_string(limit));
      support::RunOptions options;
      options.limits.fileSize = limit;

      const auto result = runWithTemporaryFolder(temporary, concatenated(command, {newInput, folder.path(name)}),
                                                 options);

      EXPECT_EQ(result.status, 255) << result.err;
      EXPECT_TRUE(contentsOf(folder.path()) == before);
      expectNothingLeftInTemporaryFolder();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UncompressedFormats, FileSizeLimit, testing::Values(".spr", ".nii", ".nhdr"),
                         testNameOf);

// ITK's NIfTI writer writes another name than the one it is given when the
// name holds two suffixes of its family; the empty file staged under the
// given name never replaces the old one, and the run says that the suffix
// is doubled, for a 3D image as for a 4D one.
TEST_F(AllOrNothing, RefusesNamesWithTwoSuffixesOfTheNiftiFamily)
{
  const std::string single = dir.path("single.flt");
  support::writeFile(single, fltFile({4, 3, 2}, ramp(24), true));
  struct Doubled
  {
    const char *name;
    const char *suffix;
  };
  for (const Doubled &doubled : {Doubled{"scan.nii.nii", ".nii.nii"}, Doubled{"scan.hdr.nii", ".hdr.nii"},
                                 Doubled{"scan.img.nii", ".img.nii"}, Doubled{"scan.nii.gz.nii", ".nii.gz.nii"},
                                 Doubled{"scan.nii.hdr", ".nii.hdr"}, Doubled{"scan.img.hdr", ".img.hdr"},
                                 Doubled{"scan.hdr.hdr", ".hdr.hdr"}, Doubled{"scan.nii.nii.gz", ".nii.nii.gz"},
                                 Doubled{"scan.hdr.nii.gz", ".hdr.nii.gz"}, Doubled{"scan.nii.img", ".nii.img"},
                                 Doubled{"scan.NII.nii", ".NII.nii"}})
    for (const std::vector<std::string> &input : {std::vector<std::string>{single},
                                                  std::vector<std::string>{"--4d", newInput}})
    {
      SCOPED_TRACE(doubled.name + (input.size() == 2 ? std::string(" --4d") : std::string()));
      support::TempDir folder;
      support::writeFile(folder.path(doubled.name), "the good old image");
      const FolderContents before = contentsOf(folder.path());

      const auto result = runWithTemporaryFolder(
        temporary, concatenated(concatenated({exportTool, "-q"}, input), {folder.path(doubled.name)}));

      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.err, "volume-export: Could not write the image file " + folder.path(doubled.name) +
                              ": the suffix of its name is doubled (" + doubled.suffix +
                              "), and the NIfTI writer writes such a name under another one\n");
      EXPECT_TRUE(contentsOf(folder.path()) == before);
      expectNothingLeftInTemporaryFolder();
    }
}

// A signal that ends a run while its files are put in place waits until
// all of them are: the run ends by the signal with the whole new set in
// place and nothing else left, whichever rename it comes at.
TEST_F(AllOrNothing, ASignalDuringTheCommitWaitsUntilTheNewSetIsInPlace)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  const FolderContents allNew = newOutputs("d.nii");
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    for (std::uint32_t rename = 1; rename <= samples; ++rename)
    {
      SCOPED_TRACE("signal " + std::to_string(signalNumber) + " at rename " + std::to_string(rename));
      exportOld("d.nii");
      const auto result = runWithInjection("renameat2", "signal=" + std::to_string(signalNumber), rename,
                                           {"/usr/bin/env", "TMPDIR=" + temporary, exportTool, "-q", newInput, out + "/d.nii"});
      EXPECT_EQ(result.signal, signalNumber) << result.status << " " << result.err;
      EXPECT_TRUE(contentsOf(out) == allNew);
      expectNothingLeftInTemporaryFolder();
    }
}

// A rename that fails while the files are put in place undoes those made
// before it: the old set stands whole, and the run fails naming the file.
TEST_F(AllOrNothing, ARenameThatFailsPutsTheOldSetBack)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  exportOld("d.nii");
  const FolderContents before = contentsOf(out);
  for (std::uint32_t rename = 1; rename <= samples; ++rename)
  {
    SCOPED_TRACE("failing rename " + std::to_string(rename));
    const auto result = runWithInjection("renameat2", "error=EPERM", rename,
                                         {"/usr/bin/env", "TMPDIR=" + temporary, exportTool, "-q", newInput, out + "/d.nii"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "volume-export: cannot put " + out + "/" + numbered("d", rename - 1, ".nii") +
                            " in place: Operation not permitted\nvolume-export: nothing was written; the files "
                            "that were there are unchanged\n");
    EXPECT_TRUE(contentsOf(out) == before);
    expectNothingLeftInTemporaryFolder();
  }
}

// An import or a 4D export that a signal ends at any step of putting its
// one file in place leaves the old file or the whole new one, and no
// hidden file beside it. A step that a run does not take sees no signal,
// and the run ends well; the signal must end some of each tool's runs.
TEST_F(AllOrNothing, ASignalAtAnyStepOfTheLastRenameLeavesNoHiddenFile)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  const std::string image = dir.path("image.nii");
  ASSERT_EQ(runExport({"-q", "--4d", newInput, image}).status, 1);
  struct Case
  {
    std::string tool, input, output;
  };
  const std::vector<Case> cases{{importTool, image, "out.flt"}, {exportTool, newInput, "four.nii"}};
  for (const Case &c : cases)
  {
    int endedBySignal = 0;
    for (const char *call : {"mkdirat", "linkat", "renameat2", "unlinkat"})
      for (int when = 1; when <= 2; ++when)
      {
        SCOPED_TRACE(c.output + " " + call + " " + std::to_string(when));
        support::TempDir folder;
        const std::string output = folder.path(c.output);
        support::writeFile(output, "the old file");
        std::vector<std::string> command{"/usr/bin/env", "TMPDIR=" + temporary, c.tool, "-q"};
        if (c.tool == exportTool)
          command.push_back("--4d");
        command.insert(command.end(), {c.input, output});
        const auto result = runWithInjection(call, "signal=TERM", when, command);
        EXPECT_TRUE(result.signal == SIGTERM || result.status == 1) << result.status << " " << result.err;
        endedBySignal += result.signal == SIGTERM;
        EXPECT_EQ(support::listFolder(folder.path()), std::vector<std::string>{c.output});
        const std::string now = support::readFile(output);
        EXPECT_TRUE(now == "the old file" || now.size() > 100) << now.size();
        expectNothingLeftInTemporaryFolder();
      }
    EXPECT_GT(endedBySignal, 0) << c.output;
  }
}

// A name that no longer holds the file put there once the files are in
// place (another user swapped it, in a folder where everyone may rename)
// fails the import, naming the file: the swap is simulated by a rename
// that reports success without renaming, so that the name keeps its old
// file. Alone (a plain rename), with the earlier table files of its name
// that go with it (an exchange), and with the files of a gradient table
// (an exchange each), at each of their renames.
TEST_F(AllOrNothing, AnImportWhoseNameNoLongerHoldsItsFileFails)
{
  if (!support::straceCanTrace())
    GTEST_SKIP() << "strace cannot trace here";
  const std::string image = dir.path("image.nii");
  ASSERT_EQ(runExport({"-q", "--4d", newInput, image}).status, 1);
  struct Case
  {
    bool withTable;
    bool oldTableFiles;
    const char *call;
    int when;
    const char *swapped;
  };
  for (const Case &c : {Case{false, false, "renameat", 1, "out.flt"}, Case{false, true, "renameat2", 1, "out.flt"},
                        Case{true, true, "renameat2", 1, "out.flt"}, Case{true, true, "renameat2", 2, "out.bval"},
                        Case{true, true, "renameat2", 3, "out.bvec"}})
  {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.when));
    support::TempDir folder;
    support::writeFile(folder.path("in.nii"), support::readFile(image));
    if (c.withTable)
    {
      support::writeFile(folder.path("in.bval"), "0 1000 1000 1000 2000 2000\n");
      support::writeFile(folder.path("in.bvec"), "0 1 0 0 1 0\n0 0 1 0 0 1\n0 0 0 1 0 0\n");
    }
    for (const char *name : {"out.flt", "out.bval", "out.bvec"})
      if (c.oldTableFiles || std::string(name) == "out.flt")
        support::writeFile(folder.path(name), "the old file");

    const auto result = runWithInjection(c.call, "retval=0", c.when,
                                         {importTool, "-q", folder.path("in.nii"), folder.path("out.flt")});

    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Unable to write file " + folder.path("out.flt") + ": " + folder.path(c.swapped) +
                            " no longer holds the file written: another process replaced it\n");
    EXPECT_EQ(support::readFile(folder.path(c.swapped)), "the old file");
  }
}

// A temporary folder that cannot hold the links to the new files does not
// stop a run: the new files are made beside their targets instead.
TEST_F(AllOrNothing, WritesWhereTheTemporaryFolderIsUnusable)
{
  const FolderContents allNew = newOutputs("d.nrrd");
  const std::string plainFile = dir.path("plain");
  support::writeFile(plainFile, "not a folder");
  for (const std::string &unusable : {dir.path("missing"), plainFile, std::string("/proc")})
  {
    SCOPED_TRACE(unusable);
    exportOld("d.nrrd");
    const auto result = runWithTemporaryFolder(unusable, {exportTool, "-q", newInput, out + "/d.nrrd"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(contentsOf(out) == allNew);
  }
  EXPECT_EQ(support::readFile(plainFile), "not a folder");
}

// The same where the temporary folder is full, or mounted so that its
// links cannot be followed.
TEST_F(AllOrNothing, WritesWhereTheTemporaryFolderIsFullOrItsLinksCannotBeFollowed)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "mounting a small file system needs root";
  const FolderContents allNew = newOutputs("d.nrrd");
  // MS_NOSYMFOLLOW, which older C libraries do not name.
  const unsigned long noSymbolicLinksFollowed = 256;
  for (const bool full : {true, false})
  {
    SCOPED_TRACE(full ? "full" : "nosymfollow");
    SmallFileSystem unusable(temporary, "size=64k", full ? 0 : noSymbolicLinksFollowed);
    if (!unusable.mounted())
      GTEST_SKIP() << "this system does not let the tests mount a tmpfs" << (full ? "" : " nosymfollow");
    if (full)
      unusable.fill("fill");
    const auto before = support::listFolder(temporary);
    exportOld("d.nrrd");
    const auto result = runWithTemporaryFolder(temporary, {exportTool, "-q", newInput, out + "/d.nrrd"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(contentsOf(out) == allNew);
    EXPECT_EQ(support::listFolder(temporary), before);
  }
}

// A series of more files than the hard limit of open descriptors lets a
// process hold at once is written all the same.
TEST_F(AllOrNothing, WritesASeriesOfMoreFilesThanTheHardDescriptorLimit)
{
  const std::uint32_t many = 600;
  support::writeFile(newInput, fltFile({2, 2, 2, many}, ramp(8 * many), true));
  for (const char *suffix : {".nii", ".nhdr"})
  {
    support::TempDir folder;
    const auto result = runWithTemporaryFolder(
      temporary, {"/bin/sh", "-c", "ulimit -n 512 && exec \"$0\" -q \"$1\" \"$2\"", exportTool, newInput,
                  folder.path(std::string("d") + suffix)});
    EXPECT_EQ(result.status, 1) << suffix << ": " << result.err;
    EXPECT_EQ(support::listFolder(folder.path()).size(), many * (suffix == std::string(".nhdr") ? 2u : 1u));
    expectNothingLeftInTemporaryFolder();
  }
}

// The access ACL of a replaced file is kept, as its mode is.
TEST_F(AllOrNothing, KeepsTheAclOfAReplacedFile)
{
  // user::rw-, user:nobody:rw-, group::r--, mask::rw-, other::r--
  const unsigned char acl[] = {2, 0, 0, 0, 1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff, 2, 0, 6, 0, 0xfe, 0xff, 0, 0,
                               4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff, 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                               0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};
  const std::string aclValue(reinterpret_cast<const char *>(acl), sizeof acl);
  const std::string image = out + "/image.nrrd";
  const std::string flt = out + "/image.flt";
  support::writeFile(image, "old image");
  support::writeFile(flt, "old flt");
  for (const std::string &file : {image, flt})
    if (setxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0)
      GTEST_SKIP() << "this file system keeps no ACL";

  support::writeFile(oldInput, fltFile({4, 3, 2}, ramp(24), true));
  EXPECT_EQ(runExport({"-q", oldInput, image}).status, 1);
  EXPECT_EQ(runImport({"-q", image, flt}).status, 1);

  for (const std::string &file : {image, flt})
  {
    std::string kept(256, '\0');
    const ssize_t length = getxattr(file.c_str(), "system.posix_acl_access", kept.data(), kept.size());
    ASSERT_GT(length, 0) << file;
    kept.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(kept, aclValue) << file;
    EXPECT_GT(support::readFile(file).size(), 24u) << file;
  }
}

// In a sticky folder a file of another user cannot be replaced, even where
// its mode lets everyone write it: refused before anything is written.
TEST_F(AllOrNothing, RefusesAnotherUsersFileInAStickyFolderBeforeWriting)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "needs root, to run as nobody beside files of root's";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 01777), 0);
  exportOld("d.nii");
  for (const std::string &name : support::listFolder(out))
    chmod((out + "/" + name).c_str(), 0666);
  ASSERT_EQ(chmod(newInput.c_str(), 0644), 0);
  const FolderContents before = contentsOf(out);
  support::RunOptions unprivileged;
  unprivileged.unprivileged = true;

  const auto result = runExport({"-q", newInput, out + "/d.nii"}, unprivileged);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "volume-export: cannot write " + out + "/d000.nii: Operation not permitted\n");
  EXPECT_TRUE(contentsOf(out) == before);
}
} // namespace
