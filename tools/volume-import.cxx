// volume-import: reads an image file in any format that ITK reads, or the
// numbered series of image files that volume-export writes, and writes it
// as an FLT file, big-endian unless told to write little-endian: a 3D file
// for one volume, a 4D file for several samples (further axes, components
// of pixels that are not colours, files of a series).

#include "fltfile/FltFile.h"
#include "tools/commandLine.h"
#include "tools/crashGuard.h"
#include "filenames/fileNames.h"
#include "tools/gradientTables.h"
#include "tools/inputChecks.h"
#include "tools/hugePageHeap.h"
#include "bridge/itkFltData.h"
#include "bridge/numberedSeries.h"
#include "tools/progressBar.h"
#include "bridge/unwrittenVoxels.h"

#include "itkMacro.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
std::vector<Option> importOptions()
{
  std::vector<Option> options = gradientOptions(false);
  for (Option &option : commonOptions())
    options.push_back(std::move(option));
  return options;
}

const ToolOptions importTool{
  "volume-import", "itkFilename dwiFileName byteorder('b'|'l')",
  "Usage: volume-import [options] itkFilename dwiFileName [byteorder]\n"
  "\n"
  "Reads the image file itkFilename in any format that ITK reads and writes it as\n"
  "the FLT file dwiFileName, big-endian, or little-endian when byteorder begins\n"
  "with 'l'. A 4D image, or pixels of several components that are not colours,\n"
  "give a 4D FLT file of several samples. When no file is named itkFilename but\n"
  "the first of the numbered series that volume-export writes for it is (dwi.nrrd:\n"
  "dwi000.nrrd, dwi001.nrrd, ...), the series is read, one sample per file.\n"
  "The image's diffusion gradient table, FSL's NAME.bval and NAME.bvec beside it\n"
  "(dwi.nii.gz: dwi.bval, dwi.bvec) or the keys of a DWI NRRD file, is read and\n"
  "written beside the FLT file (dwiFileName without .flt, and .bval, .bvec).\n",
  importOptions()};

// Whether the output is one of the files that the run reads: the image's,
// or those of the numbered series that stands for its name.
bool inputUsesFile(const char *input, const char *output)
{
  std::vector<std::string> images = numberedSeriesOf(input);
  if (images.empty())
    images.emplace_back(input);
  return std::any_of(images.begin(), images.end(),
                     [output](const std::string &image) { return filenames::imageUsesFile(image, output); });
}

// Reads the image, or the numbered series, into one block
// (itkFltData.h's readITKImageToFlt). Its gradient table is read and
// checked between its header and its voxels. False when the image was
// refused before its voxels were read, the bridge having said why.
bool readInput(const CommandLine &line, std::vector<std::uint32_t> &sizes, VolumesInOneBlock &volumes,
               std::optional<RunTable> &table)
{
  const char *input = line.positionals[1];
  ProgressBar progress("volume-import: " + std::string(input), line.quiet);
  return readITKImageToFlt(
    sizes, volumes, input,
    [&](const std::vector<std::uint32_t> &readSizes) {
      table = importTableOf(line, input, readSizes.size() == 4 ? readSizes[3] : 1);
    },
    [&](std::uint32_t done, std::uint32_t total) { progress.update(done, total, "samples"); });
}

// In whole percents, rounded down, so that a share below a half never
// reads as 50 %, and a share above none never as 0 %.
std::string writtenShareText(double share)
{
  const double percent = std::floor(share * 100);
  return share > 0 && percent == 0 ? "less than 1 %" : "only " + std::to_string(static_cast<int>(percent)) + " %";
}

// HDF5 reads the chunks that were never written as its fill value, so that
// a file of kilobytes can give gigabytes of fill: valid, and converted, but
// said when most of the image is fill.
void warnOfUnwrittenVoxels(const char *input)
{
  const std::optional<double> share = writtenVoxelShareOf(input);
  if (!share || *share >= 0.5)
    return;
  std::cout.flush();
  std::cerr << "volume-import: " << input << " holds data for " << writtenShareText(*share)
            << " of its voxels; the rest are HDF5's fill value" << std::endl;
}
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
  prepareOutputs(line.quiet || isStandardOutput(output));
  if (inputUsesFile(input, output))
  {
    std::cerr << "volume-import: will not overwrite the input " << input << " with the output "
              << output << std::endl;
    return failureStatus(line);
  }
  if (!isReadableImageInput(input) || !acceptsNumberedSeries(input) || !canWriteFltFile(output))
    return failureStatus(line);
  if (line.positionals.size() > 3)
    warnOfUnknownByteOrder("volume-import", line.positionals[3], "writing big-endian");

  // The voxels are read once, as floats that take up to twice the bytes of
  // the file (16-bit values).
  prepareHeapForFile(input, 2);
  try
  {
    checkGradientOptions(line);
    VolumesInOneBlock volumes;
    std::vector<std::uint32_t> sizes;
    std::optional<RunTable> table;
    {
      // No FLT file is written before the guard goes.
      const CrashGuard guard("volume-import: the image reader crashed on " + std::string(input),
                             failureStatus(line));
      if (!readInput(line, sizes, volumes, table))
        return failureStatus(line);
    }
    warnOfUnwrittenVoxels(input);

    FltFile flt;
    const char byteOrder = line.positionals.size() > 3 && line.positionals[3][0] == 'l' ? 'l' : 'b';
    const std::vector<std::string> olderFiles = table ? std::vector<std::string>() : olderTableFilesOf(output, input);
    const int written = flt.WriteFile(output, volumes.samples, sizes, byteOrder, false,
                                      table ? importTableFiles(*table, output) : std::vector<outputs::CompanionFile>(),
                                      olderFiles);
    flt.PrintHeader();
    flt.CheckData();
    if (written == 1 && !line.quiet)
      reportRemovedFiles("volume-import", output, olderFiles);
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
