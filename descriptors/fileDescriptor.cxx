/*
 * Owns descriptors, with -1 standing for none, writes whole buffers through them and makes scratch
 * files that have no name. Moving and closing both leave -1 behind, so that a descriptor has one
 * owner and is closed once.
 */
#include "descriptors/fileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace descriptors
{

FileDescriptor::~FileDescriptor()
{
  close();
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
  : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
  // Without this check a move onto itself would close the descriptor and lose it.
  if (this != &other)
  {
    close();
    m_descriptor = std::exchange(other.m_descriptor, -1);
  }
  return *this;
}

int FileDescriptor::close()
{
  if (m_descriptor < 0)
    return 0;
  // Linux releases the descriptor even when close fails, so it is never
  // closed twice.
  const int result = ::close(std::exchange(m_descriptor, -1));
  return result == 0 ? 0 : errno;
}

FileDescriptor unnamedTemporaryFile()
{
  const char *folder = std::getenv("TMPDIR");
  FileDescriptor file(open(folder && *folder ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // O_TMPFILE fails where the folder is missing or its file system does not support it; the data
  // then live in memory.
  if (!file.isOpen())
    file = FileDescriptor(memfd_create("scratch", MFD_CLOEXEC));
  return file;
}

int writeWhole(int descriptor, const char *bytes, std::size_t count)
{
  while (count > 0)
  {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    if (written == 0)
      return ENOSPC;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

} // namespace descriptors
