#include "outputFile.h"

#include "fileReplacement.h"
#include "replacementSet.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

bool OutputFile::open()
{
  try
  {
    m_target = inspectReplacementTarget(m_path, AcceptedTargets::RegularFilesAndStreams);
    const bool direct = m_target.kind == ReplacementTarget::Kind::Stream;
    m_stream.emplace(direct ? openStream() : openNewFile());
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

// Opened without O_TRUNC and then compared with what was inspected, so
// that a name swapped meanwhile for a regular file or for a link to
// something else is never written.
int OutputFile::openStream()
{
  const int noFollow = m_target.nameIsDescriptorLink ? 0 : O_NOFOLLOW;
  m_file = FileDescriptor(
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
  m_file = createUnnamedFile(m_target);
  if (m_file.isOpen())
    return m_file.get();
  m_namedFile.emplace(m_target.folderDescriptor(), NamedTemporaryFile::Create{creationModeFor(m_target)});
  return m_namedFile->descriptor();
}

void OutputFile::finish()
{
  m_stream->flush();
  if (m_stream->error() != 0)
    throw systemReason(m_stream->error());
  if (m_target.kind == ReplacementTarget::Kind::Stream)
  {
    if (const int error = m_file.close())
      throw systemReason(error);
    return;
  }
  ReplacementSet replacement;
  if (m_namedFile)
    replacement.addNamedFile(m_target.folderDescriptor(), m_namedFile->name(), m_target, m_path);
  else
    replacement.addUnnamedFile(m_file.get(), m_target, m_path);
  // A named new file leaves its name to the old file, which goes with it.
  replacement.commit();
}
