// How volume-import replaces an existing FLT file, and the replacement
// functions themselves: interrupted runs, symbolic links that others may
// have planted, permission bits and owners, folders and files that the
// user may not write, very long paths, devices and pipes. Every test
// compares the folders' entries before and after.

#include "outputs/fileReplacement.h"
#include "outputs/namedTemporaryFile.h"
#include "outputs/replacementSet.h"
#include "outputs/replacementTarget.h"
#include "support.h"
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using support::fltFile;
using support::listFolder;
using support::ramp;
using support::importTool;
using support::runImport;

namespace
{
const std::string previous = "the previous FLT file";
const std::string linkRefused = "symbolic link owned by neither you nor the owner of its sticky world-writable folder";

struct stat lstatOf(const std::string &path)
{
  struct stat info
  {
  };
  lstat(path.c_str(), &info);
  return info;
}

mode_t modeOf(const std::string &path)
{
  return lstatOf(path).st_mode & 07777;
}

std::string linkText(const std::string &path)
{
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

class FileReplacement : public support::ToolTest
{
protected:
  void SetUp() override
  {
    support::writeImage(input, {2, 3, 4}, ramp(24, 0.5f));
    // Readable by the unprivileged user that some tests run the tool as.
    chmod(dir.path().c_str(), 0755);
    chmod(input.c_str(), 0644);
  }

  support::RunResult importTo(const std::string &output, const support::RunOptions &options = {})
  {
    return runImport({input, output}, options);
  }

  // What volume-import says on standard error when it cannot open the
  // output, before it reads the input.
  static std::string refusal(const std::string &output, const std::string &reason)
  {
    return "Cannot write " + output + ": " + reason + "\nUnable to open file " + output + "\n";
  }

  std::string makeFolder(const std::string &name, mode_t mode)
  {
    const std::string path = dir.path(name);
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
  }

  const std::string input = dir.path("in.nrrd");
  const std::string output = dir.path("out.flt");
  const std::string written = fltFile({2, 3, 4}, ramp(24, 0.5f), true);
};

// -- Interrupted runs ------------------------------------------------------

class KilledImport : public FileReplacement, public testing::WithParamInterface<int>
{
};

// The new file is 32 MiB, so that a kill at a random moment while it is
// written mostly finds it incomplete. Whenever the kill comes, the folder
// holds the old file or the whole new one, with the old file's mode, and
// nothing else (but for the whole new file under its hidden name, which
// SIGKILL between the hidden name and the rename leaves, as documented).
// At least one kill must land mid-write (the import was
// writing into the folder and had not ended when the signal was sent, and
// the signal ended it): after three rounds without, the kill comes as
// soon as the import begins to write.
TEST_P(KilledImport, LeavesTheOldFileOrTheWholeNewOneAndNothingElse)
{
  const int signalNumber = GetParam();
  const std::vector<float> values = ramp(128 * 256 * 256);
  support::writeImage(input, {128, 256, 256}, values);
  const std::string whole = fltFile({128, 256, 256}, values, true);
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> delayMicroseconds(0, 60000);

  int landedMidWrite = 0;
  for (int round = 0; round < 3 || (landedMidWrite == 0 && round < 10); ++round)
  {
    support::writeFile(output, previous);
    chmod(output.c_str(), 0640);

    support::Process import(importTool, {importTool, input, output});
    bool writingWhenKilled = false;
    if (support::waitUntilWritingInto(import.pid(), dir.path(), input))
    {
      std::this_thread::sleep_for(std::chrono::microseconds(round < 3 ? delayMicroseconds(random) : 0));
      writingWhenKilled = support::isWritingInto(import.pid(), dir.path(), input) && !support::hasEnded(import.pid());
      kill(import.pid(), signalNumber);
    }
    const auto result = import.wait();
    landedMidWrite += writingWhenKilled && result.signal == signalNumber;

    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(result.signal == signalNumber || result.status == 1) << result.status << " " << result.err;
    const std::string now = support::readFile(output);
    EXPECT_TRUE(now == previous || now == whole) << now.size() << " bytes";
    std::vector<std::string> names = listFolder(dir.path());
    // SIGKILL in the instant between the hidden name and the rename leaves
    // the whole new file under its hidden name, the old one untouched: the
    // one thing that no process can clean up after.
    if (signalNumber == SIGKILL && names.size() == 3 && names[0].rfind(".flt-", 0) == 0 && now == previous)
    {
      EXPECT_EQ(support::readFile(dir.path(names[0])), whole);
      std::remove(dir.path(names[0]).c_str());
      names.erase(names.begin());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"in.nrrd", "out.flt"}));
    EXPECT_EQ(modeOf(output), 0640u);
  }
  EXPECT_GT(landedMidWrite, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledImport, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

// A child process that makes a named temporary file in the folder, as
// where the file system has no unnamed files, and writes into it; then,
// on each question, answers whether the file is still there. Signals
// sent before a question have been handled when the answer comes.
class NamedFileWriter
{
public:
  NamedFileWriter(const std::string &folder, bool ignoringHangups)
  {
    if (pipe(m_questions) != 0 || pipe(m_answers) != 0)
      return;
    m_pid = fork();
    if (m_pid == 0)
      runChild(folder, ignoringHangups);
    char ready;
    m_started = m_pid > 0 && read(m_answers[0], &ready, 1) == 1;
  }
  ~NamedFileWriter()
  {
    for (int end : {m_questions[0], m_questions[1], m_answers[0], m_answers[1]})
      close(end);
    if (m_pid > 0 && !m_waited)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  bool started() const { return m_started; }
  int pid() const { return m_pid; }
  bool fileStillThere()
  {
    char answer = 0;
    return write(m_questions[1], "?", 1) == 1 && read(m_answers[0], &answer, 1) == 1 && answer == 'y';
  }
  // The signal that ended the child, 0 when none did.
  int waitForSignal()
  {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_waited = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

private:
  [[noreturn]] void runChild(const std::string &folder, bool ignoringHangups)
  {
    try
    {
      if (ignoringHangups)
        signal(SIGHUP, SIG_IGN);
      const descriptors::FileDescriptor folderDescriptor(open(folder.c_str(), O_PATH | O_DIRECTORY));
      const outputs::NamedTemporaryFile file(folderDescriptor.get(), outputs::NamedTemporaryFile::Create{0600});
      if (write(file.descriptor(), "partial", 7) != 7 || write(m_answers[1], "r", 1) != 1)
        _exit(1);
      char question;
      while (read(m_questions[0], &question, 1) == 1)
      {
        const bool there = faccessat(folderDescriptor.get(), file.name().c_str(), F_OK, 0) == 0;
        if (write(m_answers[1], there ? "y" : "n", 1) != 1)
          _exit(1);
      }
    }
    catch (...)
    {
    }
    _exit(1);
  }

  int m_questions[2] = {-1, -1};
  int m_answers[2] = {-1, -1};
  int m_pid = -1;
  bool m_started = false;
  bool m_waited = false;
};

class SignalDuringNamedFile : public testing::TestWithParam<int>
{
};

TEST_P(SignalDuringNamedFile, RemovesTheFile)
{
  const int signalNumber = GetParam();
  support::TempDir dir;
  NamedFileWriter writer(dir.path(), false);
  ASSERT_TRUE(writer.started());
  const auto whileWriting = listFolder(dir.path());

  kill(writer.pid(), signalNumber);

  EXPECT_EQ(writer.waitForSignal(), signalNumber);
  ASSERT_EQ(whileWriting.size(), 1u);
  EXPECT_EQ(whileWriting[0].rfind(".flt-", 0), 0u) << whileWriting[0];
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringNamedFile, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGINT ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

// A process run under nohup keeps ignoring SIGHUP, and keeps its file,
// while it writes; the signal that does end it still removes the file.
TEST(SignalDuringNamedFileIgnoringHangups, KeepsIgnoringSIGHUP)
{
  support::TempDir dir;
  NamedFileWriter writer(dir.path(), true);
  ASSERT_TRUE(writer.started());

  kill(writer.pid(), SIGHUP);
  EXPECT_TRUE(writer.fileStillThere());
  kill(writer.pid(), SIGTERM);

  EXPECT_EQ(writer.waitForSignal(), SIGTERM);
  EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{});
}

// -- Symbolic links --------------------------------------------------------

struct PlantedLink
{
  const char *name;
  const char *outputName; // in the shared folder
  const char *linkName;   // the link planted in the shared folder
  const char *linkText;
};

class PlantedLinks : public FileReplacement, public testing::WithParamInterface<PlantedLink>
{
};

// A link that another user put in a sticky folder that everyone may write
// (/tmp, say) is not followed, neither as the output's own name nor as a
// folder on its way: the private file behind it stays as it was.
TEST_P(PlantedLinks, AreRefusedAndTheFileBehindThemIsUntouched)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "giving a link to another user needs root";
  const PlantedLink &c = GetParam();
  const std::string shared = makeFolder("shared", 01777);
  const std::string secret = makeFolder("private", 0700) + "/secret.flt";
  support::writeFile(secret, "root's own file");
  chmod(secret.c_str(), 0600);
  const std::string link = shared + "/" + c.linkName;
  ASSERT_EQ(symlink(c.linkText, link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), support::nobody, support::nobody), 0);
  const std::string name = shared + "/" + c.outputName;

  const auto result = importTo(name);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, refusal(name, linkRefused));
  EXPECT_EQ(support::readFile(secret), "root's own file");
  EXPECT_EQ(modeOf(secret), 0600u);
  EXPECT_EQ(listFolder(shared), std::vector<std::string>{c.linkName});
  EXPECT_EQ(listFolder(dir.path("private")), std::vector<std::string>{"secret.flt"});
  EXPECT_EQ(linkText(link), c.linkText);
}

INSTANTIATE_TEST_SUITE_P(
  Places, PlantedLinks,
  testing::Values(PlantedLink{"outputName", "out.flt", "out.flt", "../private/secret.flt"},
                  PlantedLink{"folderOnTheWay", "folder/secret.flt", "folder", "../private"}),
  [](const testing::TestParamInfo<PlantedLink> &info) { return std::string(info.param.name); });

struct FollowedLink
{
  const char *name;
  mode_t folderMode;   // of the folder that holds the link
  bool othersOwnFolder; // the folder belongs to nobody
  bool othersOwnLink;   // the link belongs to nobody
};

class FollowedLinks : public FileReplacement, public testing::WithParamInterface<FollowedLink>
{
};

// The links that the kernel's rule lets open follow are followed: the
// file they lead to is replaced and each link still leads to it.
TEST_P(FollowedLinks, ReplaceTheFileTheyLeadTo)
{
  const FollowedLink &c = GetParam();
  if ((c.othersOwnFolder || c.othersOwnLink) && !support::runningAsRoot())
    GTEST_SKIP() << "giving a link or a folder to another user needs root";
  const std::string folder = makeFolder("links", c.folderMode);
  if (c.othersOwnFolder)
  {
    ASSERT_EQ(chown(folder.c_str(), support::nobody, support::nobody), 0);
  }
  const std::string target = makeFolder("data", 0755) + "/target.flt";
  support::writeFile(target, previous);
  const std::string link = folder + "/out.flt";
  ASSERT_EQ(symlink("../data/target.flt", link.c_str()), 0);
  if (c.othersOwnLink)
  {
    ASSERT_EQ(lchown(link.c_str(), support::nobody, support::nobody), 0);
  }

  const auto result = importTo(link);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(target), written);
  EXPECT_EQ(linkText(link), "../data/target.flt");
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"out.flt"});
  EXPECT_EQ(listFolder(dir.path("data")), std::vector<std::string>{"target.flt"});
}

INSTANTIATE_TEST_SUITE_P(
  Owners, FollowedLinks,
  testing::Values(FollowedLink{"ownLinkInSharedFolder", 01777, false, false},
                  FollowedLink{"folderOwnersLinkInSharedFolder", 01777, true, true},
                  FollowedLink{"othersLinkInFolderWithoutStickyBit", 0777, false, true},
                  FollowedLink{"othersLinkInStickyFolderOthersCannotWrite", 01775, false, true}),
  [](const testing::TestParamInfo<FollowedLink> &info) { return std::string(info.param.name); });

// Links after links, absolute and relative, are followed to the end; a
// link to a missing name creates the file there, as open does.
TEST_F(FileReplacement, FollowsChainsOfLinksAndCreatesTheNameThatADanglingLinkNames)
{
  const std::string data = makeFolder("data", 0755);
  support::writeFile(data + "/target.flt", previous);
  ASSERT_EQ(symlink((data + "/target.flt").c_str(), dir.path("absolute").c_str()), 0);
  ASSERT_EQ(symlink("absolute", dir.path("chain").c_str()), 0);
  ASSERT_EQ(symlink("data/new.flt", dir.path("dangling").c_str()), 0);

  EXPECT_EQ(importTo(dir.path("chain")).status, 1);
  EXPECT_EQ(importTo(dir.path("dangling")).status, 1);

  EXPECT_EQ(support::readFile(data + "/target.flt"), written);
  EXPECT_EQ(support::readFile(data + "/new.flt"), written);
  EXPECT_EQ(linkText(dir.path("chain")), "absolute");
  EXPECT_EQ(linkText(dir.path("dangling")), "data/new.flt");
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"absolute", "chain", "dangling", "data", "in.nrrd"}));
  EXPECT_EQ(listFolder(data), (std::vector<std::string>{"new.flt", "target.flt"}));
}

// -- Permission bits and owners ---------------------------------------------

class KeptMode : public FileReplacement, public testing::WithParamInterface<mode_t>
{
};

TEST_P(KeptMode, ReplacedFileKeepsItsPermissionBits)
{
  const mode_t mode = GetParam();
  support::writeFile(output, previous);
  chmod(output.c_str(), mode);
  const mode_t umaskBefore = umask(022);
  const auto result = importTo(output);
  umask(umaskBefore);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(output), written);
  EXPECT_EQ(modeOf(output), mode);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.nrrd", "out.flt"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptMode, testing::Values(0600, 0640, 0755, 0604, 04755, 02750),
                         [](const testing::TestParamInfo<mode_t> &info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "%04o", info.param);
                           return std::string("mode") + name;
                         });

TEST_F(FileReplacement, RootKeepsTheOwnerAndGroupOfAnotherUsersFile)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "replacing another user's file needs root";
  support::writeFile(output, previous);
  chmod(output.c_str(), 0640);
  ASSERT_EQ(chown(output.c_str(), support::nobody, support::nobody), 0);

  const auto result = importTo(output);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(output), written);
  const struct stat info = lstatOf(output);
  EXPECT_EQ(info.st_uid, support::nobody);
  EXPECT_EQ(info.st_gid, support::nobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.nrrd", "out.flt"}));
}

// A user who may replace root's set-user-ID file (in a folder that user
// may write) makes a file of that user's own, which must not run with
// that user's rights for whoever starts it.
TEST_F(FileReplacement, DropsSetIdBitsWhereTheOwnerCannotBeKept)
{
  if (!support::runningAsRoot())
    GTEST_SKIP() << "a file of another user's needs root";
  const std::string folder = makeFolder("open", 0777);
  const std::string name = folder + "/out.flt";
  support::writeFile(name, previous);
  chmod(name.c_str(), 06777);

  support::RunOptions unprivileged;
  unprivileged.unprivileged = true;
  const auto result = importTo(name, unprivileged);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(support::readFile(name), written);
  const struct stat info = lstatOf(name);
  EXPECT_EQ(info.st_uid, support::nobody);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"out.flt"});
}

// -- Files and folders that the user may not write -------------------------

// As cp does, a file that the user may not write is not replaced; root
// may write every file and replaces it, keeping its mode.
TEST_F(FileReplacement, RefusesAFileTheUserMayNotWrite)
{
  const std::string folder = makeFolder("open", 0777);
  const std::string name = folder + "/out.flt";
  support::writeFile(name, previous);
  chmod(name.c_str(), 0444);
  if (support::runningAsRoot())
  {
    ASSERT_EQ(chown(name.c_str(), support::nobody, support::nobody), 0);
  }
  const ino_t inode = lstatOf(name).st_ino;

  support::RunOptions unprivileged;
  unprivileged.unprivileged = true;
  const auto refused = importTo(name, unprivileged);

  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, refusal(name, "Permission denied"));
  EXPECT_EQ(support::readFile(name), previous);
  EXPECT_EQ(lstatOf(name).st_ino, inode);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"out.flt"});

  if (!support::runningAsRoot())
    return;
  const auto byRoot = importTo(name);
  EXPECT_EQ(byRoot.status, 1) << byRoot.err;
  EXPECT_EQ(support::readFile(name), written);
  EXPECT_EQ(modeOf(name), 0444u);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"out.flt"});
}

// Where no new file can be made beside the old one, the old one is not
// rewritten in place either: the run fails and says why.
TEST_F(FileReplacement, RefusesAFolderTheUserMayNotWriteAndKeepsTheOldFile)
{
  const std::string folder = makeFolder("locked", 0755);
  const std::string name = folder + "/out.flt";
  support::writeFile(name, previous);
  chmod(name.c_str(), 0666);
  chmod(folder.c_str(), 0555);
  const ino_t inode = lstatOf(name).st_ino;

  support::RunOptions unprivileged;
  unprivileged.unprivileged = true;
  const auto result = importTo(name, unprivileged);

  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, refusal(name, "Permission denied"));
  EXPECT_EQ(support::readFile(name), previous);
  EXPECT_EQ(lstatOf(name).st_ino, inode);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{"out.flt"});
  chmod(folder.c_str(), 0755);
}

// -- Long paths ------------------------------------------------------------

// A path of PATH_MAX - 1 bytes, the longest that the system takes, made
// of nested folders, with a short final name: no path of a new file
// beside the old one would fit, yet the new file, named in the folder
// itself, does, and the old file is replaced, not rewritten in place.
TEST_F(FileReplacement, WritesAndReplacesAFileWhosePathIsOneByteShortOfPathMax)
{
  const std::string leaf = "out.flt";
  const std::size_t folderLength = PATH_MAX - 1 - 1 - leaf.size();
  std::string folder = dir.path();
  while (folder.size() < folderLength)
  {
    const std::size_t remaining = folderLength - folder.size();
    folder += "/" + std::string(remaining - 1 > 250 ? 200 : remaining - 1, 'd');
  }
  std::filesystem::create_directories(folder);
  const std::string name = folder + "/" + leaf;
  ASSERT_EQ(name.size(), std::size_t{PATH_MAX - 1});

  const auto created = importTo(name);
  EXPECT_EQ(created.status, 1) << created.err;
  EXPECT_EQ(support::readFile(name), written);

  support::writeFile(name, previous);
  const ino_t oldInode = lstatOf(name).st_ino;
  const auto replaced = importTo(name);
  EXPECT_EQ(replaced.status, 1) << replaced.err;
  EXPECT_EQ(support::readFile(name), written);
  EXPECT_NE(lstatOf(name).st_ino, oldInode);
  EXPECT_EQ(listFolder(folder), std::vector<std::string>{leaf});
}

// -- Devices and pipes -----------------------------------------------------

TEST_F(FileReplacement, WritesDevNullDirectly)
{
  const auto result = importTo("/dev/null");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(support::isCharacterDevice("/dev/null"));
}

TEST_F(FileReplacement, WritesIntoAFifoDirectly)
{
  const std::string fifo = dir.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    received = support::readFile(fifo);
    readerDone = true;
  });

  const auto result = importTo(fifo);
  // Should the tool never have opened the pipe, the reader waits for a
  // writer: one that writes nothing lets it go.
  while (!readerDone)
  {
    const descriptors::FileDescriptor writer(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    sched_yield();
  }
  reader.join();

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received, written);
  EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.nrrd", "pipe"}));
}

// /dev/stdout leads through /proc/self/fd/1 to the pipe itself, which has
// no name: the data go into the pipe, among the tool's report.
TEST_F(FileReplacement, WritesToStandardOutputWhenItIsAPipe)
{
  const std::string captured = dir.path("captured");
  const std::string status = dir.path("status");
  const auto shell = support::run(
    "/bin/sh", {"sh", "-c", "{ \"$0\" \"$1\" /dev/stdout; echo $? > \"$3\"; } | cat > \"$2\"", importTool,
                input, captured, status});

  EXPECT_EQ(shell.status, 0);
  EXPECT_EQ(shell.err, "");
  EXPECT_EQ(support::readFile(status), "1\n");
  // The FLT file alone: no progress text is mixed into it.
  EXPECT_EQ(support::readFile(captured), written);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"captured", "in.nrrd", "status"}));
}

// -- The functions for image files -----------------------------------------

std::string inspectionFailure(const std::string &path, outputs::AcceptedTargets accepted)
{
  try
  {
    outputs::inspectReplacementTarget(path, accepted);
  }
  catch (const outputs::ReplacementError &error)
  {
    return error.what();
  }
  return "";
}

// Image files are written by name, so their targets can only be regular
// files and new names; the FLT writer also takes devices and pipes.
TEST_F(FileReplacement, InspectionRefusesWhatCannotBeReplaced)
{
  const std::string fifo = dir.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  support::writeFile(dir.path("plain"), "");
  ASSERT_EQ(symlink("loop", dir.path("loop").c_str()), 0);
  const auto before = listFolder(dir.path());
  struct Case
  {
    std::string path;
    std::string forImages;
    std::string forFlt;
  };
  const Case cases[] = {
    {dir.path(), "Is a directory", "Is a directory"},
    {dir.path() + "/.", "Is a directory", "Is a directory"},
    {"/dev/null", "not a regular file", ""},
    {fifo, "not a regular file", ""},
    {dir.path("missing/out.nrrd"), "No such file or directory", "No such file or directory"},
    {dir.path("plain/out.nrrd"), "Not a directory", "Not a directory"},
    {dir.path("loop"), "Too many levels of symbolic links", "Too many levels of symbolic links"},
    {dir.path("plain"), "", ""},
    {dir.path("new.nrrd"), "", ""},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(inspectionFailure(c.path, outputs::AcceptedTargets::RegularFiles), c.forImages) << c.path;
    EXPECT_EQ(inspectionFailure(c.path, outputs::AcceptedTargets::RegularFilesAndStreams), c.forFlt) << c.path;
  }
  EXPECT_EQ(listFolder(dir.path()), before);
}

// An image that a library wrote by name into a folder beside the target
// takes the target's place with the old file's mode; a link to the
// target stays a link.
TEST_F(FileReplacement, InstallsAFileWrittenInAStagingFolder)
{
  const std::string target = dir.path("image.nrrd");
  support::writeFile(target, "the previous image");
  chmod(target.c_str(), 0640);
  ASSERT_EQ(symlink("image.nrrd", dir.path("link.nrrd").c_str()), 0);
  const std::string staging = makeFolder("staging", 0700);
  support::writeFile(staging + "/image.nrrd", "the new image");

  const outputs::ReplacementTarget inspected = outputs::inspectReplacementTarget(dir.path("link.nrrd"), outputs::AcceptedTargets::RegularFiles);
  EXPECT_EQ(inspected.kind, outputs::ReplacementTarget::Kind::RegularFile);
  EXPECT_EQ(inspected.name, "image.nrrd");
  EXPECT_EQ(inspected.old.st_mode & 07777, 0640u);
  const descriptors::FileDescriptor stagingFolder(open(staging.c_str(), O_PATH | O_DIRECTORY));
  outputs::ReplacementSet replacement;
  replacement.addNamedFile(stagingFolder.get(), "image.nrrd", inspected, target);
  replacement.commit();

  EXPECT_EQ(support::readFile(target), "the new image");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(linkText(dir.path("link.nrrd")), "image.nrrd");
  EXPECT_EQ(listFolder(staging), std::vector<std::string>{});
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"image.nrrd", "in.nrrd", "link.nrrd", "staging"}));
}
} // namespace
