#ifndef MODULEFORMATHEADERS_H
#define MODULEFORMATHEADERS_H

#include <cstdint>
#include <optional>
#include <string>

namespace imagechecks
{

// The fields of the headers of BMP and MRC files that tell where the pixels
// lie, read as ITK's readers (in loadable modules) read them; their sizes
// and pixel types are ITK's own, from the image IO.

struct BmpLayout
{
  std::int64_t pixelOffset = 0; // bfOffBits
  unsigned depth = 0;           // bits per pixel
  std::uint32_t compression = 0; // biCompression; 0 (BI_RGB) in the short header of OS/2 files
  // biSizeImage, sign-extended as ITK's reader takes it: the bytes of RLE
  // codes that it reads.
  std::uint64_t codeBytes = 0;
};

// None when the file is too short for its header.
std::optional<BmpLayout> readBmpLayout(const std::string &file);

// Where the voxels of an MRC file begin: behind its 1024-byte header and
// the extended header whose length the header gives, in the byte order
// that ITK's MRC reader tells from the header. None when the file holds no
// such header.
std::optional<std::uint64_t> mrcVoxelOffset(const std::string &file);

} // namespace imagechecks

#endif
