// volume-import: reads an image file in any format that ITK reads, as a 3D
// float image, and writes it as an FLT file of one sample, big-endian
// unless told to write little-endian.

#include "FltFile.h"
#include "commandLine.h"
#include "fileNames.h"
#include "hugePageHeap.h"
#include "itkFltData.h"

#include "itkMacro.h"

#include <exception>
#include <iostream>
#include <vector>

namespace
{
const ToolOptions importTool{
  "volume-import", "itkFilename dwiFileName byteorder('b'|'l')",
  "Usage: volume-import [options] itkFilename dwiFileName [byteorder]\n"
  "\n"
  "Reads the image file itkFilename in any format that ITK reads and writes it as\n"
  "the FLT file dwiFileName, big-endian, or little-endian when byteorder begins\n"
  "with 'l'.\n"
  "\n"
  "Options:\n"
  "  -q, --quiet     print nothing on standard output; failures still go to\n"
  "                  standard error\n"
  "  --posix-exit    end with status 0 on success and 1 on failure (by default\n"
  "                  1 on success and 255 on failure)\n"
  "  -h, --help      print this help and end\n"
  "  --version       print the version and end\n"
  "  --              end the options: every later word is a file name\n",
  false};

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
  const CommandLine line = parseCommandLine(argc, argv, importTool);
  const int earlyStatus = statusBeforeRun(line, importTool);
  if (earlyStatus >= 0)
    return earlyStatus;
  const char *input = line.positionals[1];
  const char *output = line.positionals[2];
  // Progress text must not mix with FLT data written to standard output.
  prepareStandardStreams(line.quiet || isStandardOutput(output));
  if (imageUsesFile(input, output))
  {
    std::cerr << "volume-import: will not overwrite the input " << input << " with the output "
              << output << std::endl;
    return failureStatus(line);
  }

  // ITK reads the image twice, once for its sizes and once for its voxels,
  // and each read holds up to two image-sized blocks; the second read
  // reuses the memory of the first.
  prepareHeapForFile(input, 2);
  try
  {
    OwnedVolumes volumes;
    std::vector<std::uint32_t> sizes;
    getSizeFrom3DITKImage(sizes, input);
    // No sizes: the image is beyond what an FLT file holds, and the bridge
    // has said so.
    if (sizes.empty())
      return failureStatus(line);
    dump3DITKImageToFlt(volumes.list, sizes, input);

    FltFile flt;
    const char byteOrder = line.positionals.size() > 3 && line.positionals[3][0] == 'l' ? 'l' : 'b';
    const int written = flt.WriteFile(output, volumes.list, sizes, byteOrder, false);
    flt.PrintHeader();
    flt.CheckData();
    // A caller must be able to tell that no good FLT file was written.
    return written == 1 ? successStatus(line) : failureStatus(line);
  }
  catch (itk::ExceptionObject &error)
  {
    std::cout.flush();
    std::cerr << "volume-import: " << error.GetDescription() << std::endl;
    return failureStatus(line);
  }
  catch (std::exception &error)
  {
    std::cout.flush();
    std::cerr << "volume-import: " << error.what() << std::endl;
    return failureStatus(line);
  }
}
