// volume-export: writes every sample of an FLT file as a 3D image file in
// the format that ITK chooses from the output name's suffix.

#include "FltFile.h"
#include "hugePageHeap.h"
#include "itkFltData.h"

#include "itkMacro.h"

#include <exception>
#include <iostream>
#include <vector>

int main(int argc, char *argv[])
{
  if (argc < 3)
  {
    std::cout << " Usage: " << (argc > 0 ? argv[0] : "volume-export")
              << " dwiFileName itkFilename byteorder('b'|'l').\n";
    return -1;
  }
  char byteOrder = 0;
  if (argc > 3 && (argv[3][0] == 'l' || argv[3][0] == 'b'))
    byteOrder = argv[3][0];

  prepareHeapForFile(argv[1], 1);
  try
  {
    FltFile flt(argv[1], byteOrder);
    if (!flt.is_open())
    {
      std::cerr << "Errors occured when trying to open " << argv[1] << std::endl;
      return -1;
    }
    flt.PrintHeader();
    flt.CheckData();

    std::vector<float *> volumes;
    std::vector<std::uint32_t> sizes;
    volumes = flt.getData();
    sizes = flt.getSize();
    dumpFltTo3DITKImage(volumes, sizes, argv[2]);
  }
  catch (itk::ExceptionObject &error)
  {
    std::cout.flush();
    std::cerr << "volume-export: " << error.GetDescription() << std::endl;
    return -1;
  }
  catch (std::exception &error)
  {
    std::cout.flush();
    std::cerr << "volume-export: " << error.what() << std::endl;
    return -1;
  }
  return 1;
}
