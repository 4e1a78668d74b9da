#ifndef FILEBYTES_H
#define FILEBYTES_H

#include "compression/byteSource.h"
#include "descriptors/fileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace compression
{

// The bytes of a file as they are stored, from an offset on and at most
// 'length' of them: the data of an uncompressed image, read straight into
// the reader's memory, in the order stored, with no copy of its own.
// Throws std::runtime_error ("cannot read FILE: REASON") when the file
// cannot be opened or a read fails; a file that ends before 'length'
// bytes simply ends the source early, for the reader to tell.
class FileBytes : public ByteSource
{
public:
  FileBytes(const std::string &file, std::uint64_t offset, std::uint64_t length);
  std::size_t read(char *into, std::size_t bytes) override;

private:
  std::string m_file;
  descriptors::FileDescriptor m_descriptor;
  std::uint64_t m_position;
  std::uint64_t m_left;
};

} // namespace compression

#endif
