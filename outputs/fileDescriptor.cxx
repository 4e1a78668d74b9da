#include "fileDescriptor.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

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
