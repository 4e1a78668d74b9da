/*
 * Writes an output either directly to a stream or as a new file that takes the target's name at
 * commit. Opening inspects the target, the old files to remove and the companions, writes the
 * companions, and sets up m_stream for the caller to fill. Committing flushes that stream, then
 * closes a stream target or hands the new files and removals to a ReplacementSet. The kind in
 * m_target decides the path in both halves. Commit relies on a successful open, because it
 * dereferences m_stream. Internal steps throw ReplacementError, which open and commit turn into
 * false and a text in m_failure.
 */
#include "outputs/outputFile.h"

#include "outputs/fileReplacement.h"
#include "outputs/replacementSet.h"

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace outputs
{

struct OutputFile::Companion
{
  std::string path;
  ReplacementTarget target;
  descriptors::FileDescriptor file; // unnamed, or the named one's
  // Set only when createUnnamedFile gave no open descriptor; finish tests it to choose between
  // adding a name and adding a descriptor.
  std::unique_ptr<NamedTemporaryFile> namedFile;
};

// Only stores its arguments; no file is touched before open.
OutputFile::OutputFile(const char *path, std::vector<CompanionFile> companions,
                       std::vector<std::string> oldFilesToRemove)
    : m_path(path), m_companionFiles(std::move(companions)), m_oldFilesToRemove(std::move(oldFilesToRemove))
{
}

// Defined here, where Companion is complete: the header only declares it, and destroying
// m_companions needs its full definition.
OutputFile::~OutputFile() = default;

bool isStandardOutput(const struct stat &file)
{
  struct stat standardOutput;
  // Inode numbers are unique only within one device, so both must match. If standard output is
  // closed, fstat fails and the answer is false.
  return fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == file.st_dev &&
         standardOutput.st_ino == file.st_ino;
}

bool isStandardOutput(const char *fileName)
{
  struct stat named;
  // stat follows symbolic links, so a link to the file behind standard output counts as that file.
  return stat(fileName, &named) == 0 && isStandardOutput(named);
}

std::string whyOutputCannotBeWritten(const char *path)
{
  try
  {
    // The result is dropped: only whether the inspection throws matters.
    inspectReplacementTarget(path, AcceptedTargets::RegularFilesAndStreams);
    return "";
  }
  catch (const ReplacementError &error)
  {
    return error.what();
  }
}

bool OutputFile::open()
{
  try
  {
    m_target = inspectReplacementTarget(m_path, AcceptedTargets::RegularFilesAndStreams);
    if (m_target.kind == ReplacementTarget::Kind::Stream && !m_companionFiles.empty())
      throw ReplacementError("the file " + m_companionFiles.front().path +
                             " would go with it, and a device or a pipe takes no file beside it");
    // Done before writeCompanions, so an old file that fails inspection stops the run before any
    // new file is made.
    inspectOldFilesToRemove();
    writeCompanions();
    m_stream.emplace(openOutput());
    return true;
  }
  catch (const ReplacementError &error)
  {
    m_failure = error.what();
    return false;
  }
}

bool OutputFile::commit()
{
  try
  {
    finish();
    return true;
  }
  catch (const ReplacementError &error)
  {
    m_failure = error.what();
    return false;
  }
}

int OutputFile::openOutput()
{
  // With "tool out.flt > out.flt" both names lead to one inode, so the bytes go through the
  // shell's descriptor instead of into a replacement.
  if (m_target.kind == ReplacementTarget::Kind::RegularFile && isStandardOutput(m_target.old))
    return openStandardOutput();
  if (m_target.kind == ReplacementTarget::Kind::Stream)
    return openStream();
  return openNewFile();
}

// Written at the offset of standard output and in its mode (O_APPEND for a
// shell's >>), as a stream.
int OutputFile::openStandardOutput()
{
  // From here on finish treats the target as a stream: it closes the descriptor and renames
  // nothing.
  m_target.kind = ReplacementTarget::Kind::Stream;
  // A duplicate shares offset and flags with standard output, yet finish can close it and leave
  // descriptor 1 open.
  m_file = descriptors::FileDescriptor(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!m_file.isOpen())
    throw systemReason(errno);
  return m_file.get();
}

// Opened without O_TRUNC and then compared with what was inspected, so
// that a name swapped meanwhile for a regular file or for a link to
// something else is never written.
int OutputFile::openStream()
{
  // A descriptor link has to be followed to reach its stream; for other names a symbolic link
  // makes openat fail.
  const int noFollow = m_target.nameIsDescriptorLink ? 0 : O_NOFOLLOW;
  m_file = descriptors::FileDescriptor(
    openat(m_target.folderDescriptor(), m_target.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | noFollow));
  if (!m_file.isOpen())
    throw systemReason(errno);
  struct stat opened;
  if (fstat(m_file.get(), &opened) != 0)
    throw systemReason(errno);
  if (opened.st_dev != m_target.old.st_dev || opened.st_ino != m_target.old.st_ino)
    throw ReplacementError("replaced by another file while being opened");
  return m_file.get();
}

int OutputFile::openNewFile()
{
  // A closed descriptor here means falling back to a hidden name; m_file then stays closed and
  // m_namedFile marks the case for finish.
  m_file = createUnnamedFile(m_target);
  if (m_file.isOpen())
    return m_file.get();
  m_namedFile.emplace(m_target.folderDescriptor(), NamedTemporaryFile::Create{creationModeFor(m_target)});
  return m_namedFile->descriptor();
}

// A stream has no files beside it that could be its own; nor has the
// regular file that standard output writes to, which is written as one.
void OutputFile::inspectOldFilesToRemove()
{
  // openOutput has not run yet, so a regular file behind standard output still has its original
  // kind and needs its own test.
  if (m_target.kind == ReplacementTarget::Kind::Stream ||
      (m_target.kind == ReplacementTarget::Kind::RegularFile && isStandardOutput(m_target.old)))
    return;
  for (const std::string &path : m_oldFilesToRemove)
    m_removals.emplace_back(path, inspectNameToRemove(path));
}

// Every target is inspected before the first companion is written.
void OutputFile::writeCompanions()
{
  for (const CompanionFile &file : m_companionFiles)
  {
    try
    {
      // Pushed in the order of m_companionFiles, so that index i below pairs each target with its
      // bytes.
      m_companions.push_back({file.path, inspectReplacementTarget(file.path, AcceptedTargets::RegularFiles), {}, {}});
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + file.path + ": " + error.what());
    }
  }
  for (std::size_t i = 0; i < m_companions.size(); ++i)
  {
    Companion &companion = m_companions[i];
    const std::string &bytes = m_companionFiles[i].bytes;
    try
    {
      companion.file = createUnnamedFile(companion.target);
      int descriptor = companion.file.get();
      if (!companion.file.isOpen())
      {
        companion.namedFile = std::make_unique<NamedTemporaryFile>(
          companion.target.folderDescriptor(), NamedTemporaryFile::Create{creationModeFor(companion.target)});
        descriptor = companion.namedFile->descriptor();
      }
      if (const int error = descriptors::writeWhole(descriptor, bytes.data(), bytes.size()))
        throw systemReason(error);
    }
    catch (const ReplacementError &error)
    {
      throw ReplacementError("cannot write " + companion.path + ": " + error.what());
    }
  }
}

void OutputFile::finish()
{
  // Buffered bytes must reach the file, and any write error must surface, before the file may
  // replace the old one.
  m_stream->flush();
  if (m_stream->error() != 0)
    throw systemReason(m_stream->error());
  if (m_target.kind == ReplacementTarget::Kind::Stream)
  {
    // Closing can report a write error that earlier writes did not, so its result counts as well.
    if (const int error = m_file.close())
      throw systemReason(error);
    return;
  }
  // Its entries keep pointers to the targets passed in, so m_target, m_companions and m_removals
  // must not change until the last check below.
  ReplacementSet replacement;
  if (m_namedFile)
    replacement.addNamedFile(m_target.folderDescriptor(), m_namedFile->name(), m_target, m_path);
  else
    replacement.addUnnamedFile(m_file.get(), m_target, m_path);
  for (const Companion &companion : m_companions)
  {
    if (companion.namedFile)
      replacement.addNamedFile(companion.target.folderDescriptor(), companion.namedFile->name(), companion.target,
                               companion.path);
    else
      replacement.addUnnamedFile(companion.file.get(), companion.target, companion.path);
  }
  for (const auto &[path, target] : m_removals)
    replacement.addRemoval(target, path);
  // A named new file leaves its name to the old file, which goes with it.
  replacement.commit();
  // Compares the device and inode under each target name with those of the file put there; a
  // mismatch makes commit return false but moves nothing back.
  replacement.checkStillInPlace();
}

} // namespace outputs
