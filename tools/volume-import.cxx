// volume-import: reads an image file in any format that ITK reads, or the
// numbered series of image files that volume-export writes, and writes it
// as an FLT file, big-endian unless told to write little-endian: a 3D file
// for one volume, a 4D file for several samples (further axes, components
// of pixels that are not colours, files of a series).

#include "fltfile/FltFile.h"
#include "tools/command.h"
#include "tools/crashGuard.h"
#include "filenames/fileNames.h"
#include "tools/gradientTables.h"
#include "tools/inputChecks.h"
#include "tools/hugePageHeap.h"
#include "bridge/itkFltData.h"
#include "bridge/numberedSeries.h"
#include "bridge/sampleStream.h"
#include "tools/progressBar.h"
#include "tools/toolMains.h"
#include "bridge/unwrittenVoxels.h"
#include "tools/usages.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tools
{
namespace
{
// Whether the output is one of the files that the run reads: the image's,
// or those of the numbered series that stands for its name.
bool inputUsesFile(const char *input, const char *output)
{
  std::vector<std::string> images = bridge::numberedSeriesOf(input);
  if (images.empty())
    images.emplace_back(input);
  return std::any_of(images.begin(), images.end(),
                     [output](const std::string &image) { return filenames::imageUsesFile(image, output); });
}

// What the run reads of the input: its samples in one block, or, for an
// input read a sample at a time (importStreams.h), their stream.
struct ReadInput
{
  std::vector<std::uint32_t> sizes;
  bridge::VolumesInOneBlock volumes;
  std::unique_ptr<bridge::SampleStream> stream;
  std::optional<RunTable> table;
  // A sample that the stream could not give: the input was refused as it
  // was read (compressed data are checked as they are inflated).
  bool refused = false;
};

// Reads the image, or the numbered series, into one block, or opens its
// stream (itkFltData.h's readITKImageToFlt). Its gradient table is read
// and checked between its header and its voxels. False when the image was
// refused before its voxels were read, the bridge having said why.
bool readInput(const CommandLine &line, ReadInput &read, ProgressBar &progress)
{
  const char *input = line.positionals[1];
  return bridge::readITKImageToFlt(
    read.sizes, read.volumes, input,
    [&](const std::vector<std::uint32_t> &readSizes) {
      read.table = importTableOf(line, input, readSizes.size() == 4 ? readSizes[3] : 1);
    },
    [&](std::uint32_t done, std::uint32_t total) { progress.update(done, total, "samples"); }, &read.stream,
    // Read whole, the voxels take floats of up to twice the bytes of the
    // file (16-bit values), for which the heap is prepared before they are
    // read. Read a sample at a time (compressed data inflated as they are
    // read), they take a sample, and the heap stays as it is.
    [input] { prepareHeapForFile(input, 2); });
}

// Writes the FLT file from the block, or from the stream as its samples
// come, the progress counting the samples written.
int writeFltFile(FltFile &flt, const Run &run, ReadInput &read, char byteOrder, ProgressBar &progress,
                 const std::vector<std::string> &olderFiles)
{
  std::vector<outputs::CompanionFile> tableFiles =
    read.table ? importTableFiles(*read.table, run.output) : std::vector<outputs::CompanionFile>();
  if (!read.stream)
    return flt.WriteFile(run.output, read.volumes.samples, read.sizes, byteOrder, false, std::move(tableFiles),
                         olderFiles);
  const std::uint32_t samples = read.sizes.size() == 4 ? read.sizes[3] : 1;
  return flt.WriteSamples(
    run.output,
    [&](std::uint32_t sample) {
      const float *values = read.stream->next();
      read.refused = !values;
      progress.update(sample + 1, samples, "samples");
      return values;
    },
    read.sizes, byteOrder, std::move(tableFiles), olderFiles);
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
  const std::optional<double> share = bridge::writtenVoxelShareOf(input);
  if (!share || *share >= 0.5)
    return;
  std::cout.flush();
  std::cerr << "volume-import: " << input << " holds data for " << writtenShareText(*share)
            << " of its voxels; the rest are HDF5's fill value" << std::endl;
}

// Refuses an output that the run reads and an input that cannot be
// imported, then reads the image, whole or a sample at a time as it
// writes the FLT file.
bool run(Run &run)
{
  const CommandLine &line = run.line;
  if (inputUsesFile(run.input, run.output))
  {
    std::cerr << "volume-import: will not overwrite the input " << run.input << " with the output " << run.output
              << std::endl;
    return false;
  }
  if (!isReadableImageInput(run.input) || !acceptsNumberedSeries(run.input) || !canWriteFltFile(run.output))
    return false;
  if (line.positionals.size() > 3)
    warnOfUnknownByteOrder("volume-import", line.positionals[3], "writing big-endian");

  checkGradientOptions(line);
  ReadInput read;
  FltFile flt;
  const char byteOrder = line.positionals.size() > 3 && line.positionals[3][0] == 'l' ? 'l' : 'b';
  std::vector<std::string> olderFiles;
  int written;
  {
    // No FLT file is put in place before the guard goes: a crash of the
    // reader while a sample is read leaves none. The progress is cleared
    // once the samples are written, before anything else is said.
    const CrashGuard guard("volume-import: the image reader crashed on " + std::string(run.input),
                           failureStatus(line));
    ProgressBar progress("volume-import: " + std::string(run.input), line.quiet);
    if (!readInput(line, read, progress))
      return false;
    if (!read.table)
      olderFiles = olderTableFilesOf(run.output, run.input);
    warnOfUnwrittenVoxels(run.input);
    written = writeFltFile(flt, run, read, byteOrder, progress, olderFiles);
  }
  // An input refused as it was read ends the run there, as one refused
  // before: the header of the FLT file that was not written says nothing.
  if (read.refused)
    return false;
  if (written == 1 && !line.quiet)
    reportRemovedFiles("volume-import", run.output, olderFiles);
  flt.PrintHeader();
  flt.CheckData();
  // A caller must be able to tell that no good FLT file was written.
  return written == 1;
}
} // namespace
} // namespace tools

int tools::volumeImportMain(int argc, char *argv[])
{
  return tools::runCommand(argc, argv, tools::importUsage(), tools::run);
}
