// volume-import: reads an image file in any format that ITK reads, as a 3D
// float image, and writes it as an FLT file of one sample, big-endian
// unless told to write little-endian.

#include "FltFile.h"
#include "hugePageHeap.h"
#include "itkFltData.h"

#include "itkMacro.h"

#include <exception>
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
} // namespace

int main(int argc, char *argv[])
{
  if (argc < 3)
  {
    std::cout << " Usage: " << (argc > 0 ? argv[0] : "volume-import")
              << " itkFilename dwiFileName byteorder('b'|'l').\n";
    return -1;
  }

  // ITK reads the image twice, once for its sizes and once for its voxels,
  // and each read holds up to two image-sized blocks; the second read
  // reuses the memory of the first.
  prepareHeapForFile(argv[1], 2);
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
