#ifndef FILEDESCRIPTOR_H
#define FILEDESCRIPTOR_H

#include <cstddef>

namespace descriptors
{

// An open file descriptor that is closed when its owner goes, so that no
// way out of a function, an exception included, leaks one.
class FileDescriptor
{
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor &&other) noexcept;
  FileDescriptor &operator=(FileDescriptor &&other) noexcept;
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int get() const { return m_descriptor; }
  bool isOpen() const { return m_descriptor >= 0; }
  // Closes the descriptor now; 0, or the errno of a failed close, which
  // is where some file systems report a write that never reached them.
  int close();

private:
  int m_descriptor = -1;
};

// Writes every byte to the descriptor, again and again after partial
// writes and interruptions; 0, or the errno of the write that failed (the
// cause itself: a short write leaves errno as it was, so it is asked
// again). A write that makes no progress is a full disk (ENOSPC).
int writeWhole(int descriptor, const char *bytes, std::size_t count);

// An unnamed file for scratch data, which goes when its descriptor is
// closed: in the temporary folder ($TMPDIR, else /tmp), where large data
// belong rather than in memory, or in memory where that folder cannot
// hold one. Not open when neither can be had.
FileDescriptor unnamedTemporaryFile();

} // namespace descriptors

#endif
