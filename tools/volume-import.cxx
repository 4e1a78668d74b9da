// volume-import: reads an image file in any format that ITK reads, as a 3D
// float image, and writes it as an FLT file of one sample, big-endian
// unless told to write little-endian.

#include "FltFile.h"
#include "itkFltData.h"

#include "itkMacro.h"

#include <exception>
#include <malloc.h>
#include <iostream>
#include <vector>

namespace
{
// The buffers that the bridge appends belong to the tool; they are freed
// on every way out, a failed read included.
struct OwnedVolumes
{
  std::vector<float *> list;
  ~OwnedVolumes()
  {
    for (float *buffer : list)
      delete[] buffer;
  }
};
// ITK reads the image twice, once for its sizes and once for its voxels,
// and each read allocates image-sized blocks. Served from the heap and kept
// there when freed, the blocks of the first read are reused by the second,
// which then spares a page fault per 4 KiB of fresh memory.
void keepFreedMemoryForReuse()
{
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}
} // namespace

int main(int argc, char *argv[])
{
  if (argc < 3)
  {
    std::cout << " Usage: " << (argc > 0 ? argv[0] : "volume-import")
              << " itkFilename dwiFileName byteorder('b'|'l').\n";
    return -1;
  }

  keepFreedMemoryForReuse();
  try
  {
    OwnedVolumes volumes;
    std::vector<std::uint32_t> sizes;
    getSizeFrom3DITKImage(sizes, argv[1]);
    // No sizes: the image is beyond what an FLT file holds, and the bridge
    // has said so.
    if (sizes.empty())
      return -1;
    dump3DITKImageToFlt(volumes.list, sizes, argv[1]);

    FltFile flt;
    const char byteOrder = argc > 3 && argv[3][0] == 'l' ? 'l' : 'b';
    const int written = flt.WriteFile(argv[2], volumes.list, sizes, byteOrder, false);
    flt.PrintHeader();
    flt.CheckData();
    // A caller must be able to tell that no good FLT file was written.
    return written == 1 ? 1 : -1;
  }
  catch (itk::ExceptionObject &error)
  {
    std::cout.flush();
    std::cerr << "volume-import: " << error.GetDescription() << std::endl;
    return -1;
  }
  catch (std::exception &error)
  {
    std::cout.flush();
    std::cerr << "volume-import: " << error.what() << std::endl;
    return -1;
  }
}
