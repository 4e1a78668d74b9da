// volume-export: writes every sample of an FLT file as a 3D image file in
// the format that ITK chooses from the output name's suffix, or all samples
// as one 4D image file.

#include "FltFile.h"
#include "command.h"
#include "fileNames.h"
#include "gradientTables.h"
#include "headerViews.h"
#include "hugePageHeap.h"
#include "imageGeometry.h"
#include "imageIOModules.h"
#include "imageStaging.h"
#include "inputChecks.h"
#include "progressBar.h"
#include "itkFltData.h"
#include "usages.h"

#include "itkMacro.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
char statedByteOrder(const CommandLine &line)
{
  if (line.positionals.size() <= 3)
    return 0;
  warnOfUnknownByteOrder("volume-export", line.positionals[3], "the byte order follows the header");
  if (line.positionals[3][0] == 'l' || line.positionals[3][0] == 'b')
    return line.positionals[3][0];
  return 0;
}

// A distance in mm below which no placement matters: far below any voxel,
// and far above what the single precision of a NIfTI sform leaves of an
// oblique rotation at the corners of a large image (micrometres).
constexpr double negligibleShear = 0.01;

// A sheared reference is placed as near as an image's direction allows,
// which the user learns with the distance, to judge whether it matters.
void warnOfShearLeftOut(const std::string &reference, const ImageGeometry &geometry)
{
  if (geometry.shearLeftOut < negligibleShear)
    return;
  std::ostringstream distance;
  distance << std::setprecision(3) << geometry.shearLeftOut;
  std::cerr << "volume-export: the sform of the reference image " << reference
            << " is sheared, which an image's direction cannot hold: the images lie up to " << distance.str()
            << " mm from it at their corner voxels" << std::endl;
}

// The placement that --like copies from the reference image, read from its
// header alone; the reference must have the FLT file's volume sizes.
bool placeLikeReference(const std::string &reference, const std::vector<std::uint32_t> &sizes, bool quiet,
                        ImageWriteOptions &options)
{
  std::array<std::uint64_t, 3> referenceSizes{};
  try
  {
    options.geometry = readHeaderGeometryOf(reference.c_str(), referenceSizes);
  }
  catch (itk::ExceptionObject &error)
  {
    std::cerr << "volume-export: cannot read the reference image " << reference << ": "
              << error.GetDescription() << std::endl;
    return false;
  }
  if (referenceSizes[0] == sizes[0] && referenceSizes[1] == sizes[1] && referenceSizes[2] == sizes[2])
  {
    if (!quiet)
      warnOfShearLeftOut(reference, options.geometry);
    return true;
  }
  std::cerr << "volume-export: the reference image " << reference << " has the sizes ["
            << referenceSizes[0] << ", " << referenceSizes[1] << ", " << referenceSizes[2]
            << "], but the volumes of the FLT file have [" << sizes[0] << ", " << sizes[1] << ", "
            << sizes[2] << "]" << std::endl;
  return false;
}

unsigned threadsOf(const CommandLine &line)
{
  return line.threads > 0 ? line.threads : std::max(1u, std::thread::hardware_concurrency());
}

// The samples of the FLT file, read one at a time as the images are written.
SampleSource samplesOf(const FltFile &flt)
{
  return [&flt](std::uint32_t sample, float *scratch) -> const float * {
    if (flt.ReadSample(sample, scratch) != 1)
      throw std::runtime_error("cannot read sample " + std::to_string(sample) + " of the FLT file");
    return scratch;
  };
}

// The suffixes written, for the messages that refuse an output name.
std::string suffixesWritten()
{
  std::string text;
  for (const std::string &suffix : writableSuffixes())
    text += " " + suffix;
  return text;
}

// MRtrix's own image format is not written, but MRtrix3 reads the FLT file
// in place through a header view, and takes the gradient table in its own
// file.
void pointToHeaderViewsForMRtrix(const char *input, const char *output)
{
  const std::string name = withLowerCaseSuffix(output);
  if (!hasSuffix(name, ".mif"))
    return;
  std::cerr << "volume-export: for MRtrix3, --header-only writes a .mih header that reads the FLT file in place "
            << "(volume-export --header-only --4d " << input << " " << name.substr(0, name.size() - 4)
            << ".mih), and --export-grad FILE the gradient table" << std::endl;
}

// The output name's suffix, in any case, must name a format that writes
// volumes of floats that read back; it is checked before the FLT file is
// read. A name that is a suffix alone is checked as the first sample's
// name (.nii.gz: 000.nii.gz), which a series writes.
bool namesAWritableFormat(const char *input, const char *output)
{
  std::string name = withLowerCaseSuffix(output);
  if (sampleNumberPosition(name) == name.rfind('/') + 1)
    name = sampleName(name, sampleNumberPosition(name), 0);
  const std::string notWritten = whyNotWritable(name);
  if (!notWritten.empty())
  {
    std::cerr << "volume-export: cannot write " << output << ": ITK's writer of its format " << notWritten
              << "; the suffixes written are" << suffixesWritten() << std::endl;
    return false;
  }
  if (!imageFormatOf(name.c_str()).empty())
    return true;
  const std::vector<std::string> suffixes = writableSuffixes();
  if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string &suffix) { return hasSuffix(name, suffix); }))
  {
    // Its module could not be loaded, and the loader has said why.
    std::cerr << "volume-export: the image format of " << output << " is not available" << std::endl;
    return false;
  }
  std::cerr << "volume-export: no image format is written under the suffix of " << output
            << "; the suffixes written are" << suffixesWritten() << std::endl;
  pointToHeaderViewsForMRtrix(input, output);
  return false;
}

// Header views are written in three formats of their own.
bool namesAViewFormat(const char *output)
{
  if (headerviews::isViewName(output))
    return true;
  std::cerr << "volume-export: --header-only writes " << headerviews::viewSuffixes() << " headers, not "
            << output << std::endl;
  return false;
}

// The views of the FLT file under the names of its images, put in place
// together once all are written.
void writeHeaderViews(const CommandLine &line, const FltFile &flt, const std::vector<std::string> &names,
                      ImageStaging &staging, const ImageGeometry &geometry,
                      const gradients::GradientTable *gradientTable)
{
  headerviews::ViewedData dataSet;
  dataSet.fltFile = line.positionals[1];
  dataSet.sizes = flt.getSize();
  dataSet.offset = 4 * (dataSet.sizes.size() + 3);
  dataSet.bigEndian = flt.dataIsBigEndian();
  dataSet.geometry = geometry;
  dataSet.gradientTable = gradientTable;
  headerviews::writeViews(dataSet, names, line.fourD && dataSet.sizes.size() == 4, staging);
  staging.commit();
  for (const std::string &name : names)
    std::cout << "Wrote the header " << name << ", which reads its data from " << dataSet.fltFile << std::endl;
}

// An output that is one of the input's files is refused. A header view is
// its header alone: the data file beside it is never written (a view x.mhd
// may read the FLT file x.raw).
bool overwritesInput(const char *input, const std::vector<std::string> &outputs, bool headersOnly = false)
{
  for (const std::string &output : outputs)
  {
    if (headersOnly ? isSameFile(output, input) : imageUsesFile(output, input))
    {
      std::cerr << "volume-export: will not overwrite the input " << input << " with the output " << output
                << std::endl;
      return true;
    }
  }
  return false;
}

std::uint32_t sampleCountOf(const std::vector<std::uint32_t> &sizes)
{
  return sizes.size() == 4 ? sizes[3] : 1;
}

std::vector<std::string> pathsOf(const std::vector<CompanionFile> &files)
{
  std::vector<std::string> paths;
  for (const CompanionFile &file : files)
    paths.push_back(file.path);
  return paths;
}

// The files of earlier exports under the output name that this run does
// not write (numbered samples beyond its own, a plain name beside a
// series, a series beside a plain name): the name owns them, so they go
// with its commit, so that no reader mixes them into the new data; so do
// the data files beside the headers of views. Never the input.
std::vector<std::string> olderFilesNotRead(const char *output, const std::vector<std::string> &images,
                                           const char *input, bool headersOnly)
{
  std::vector<std::string> older = headersOnly ? olderFilesOfViews(output, images) : olderFilesOf(output, images);
  older.erase(std::remove_if(older.begin(), older.end(),
                             [input](const std::string &file) { return imageUsesFile(file, input); }),
              older.end());
  return older;
}

// Every check of what the run is asked to do, before any file is written.
bool acceptsRun(const CommandLine &line, const std::vector<std::uint32_t> &sizes, ImageWriteOptions &options)
{
  const char *input = line.positionals[1];
  const char *output = line.positionals[2];
  if (line.fourD && sizes.size() == 4 && !line.headerOnly)
  {
    const std::string format = imageFormatOf(output);
    if (!format.empty() && !formatHolds4DImages(format))
    {
      std::cerr << "volume-export: the " << format << " format of " << output
                << " cannot hold a 4D image (NIfTI, Analyze, NRRD, MetaImage, GIPL, HDF5 and Stimulate files can)"
                << std::endl;
      return false;
    }
  }
  if (overwritesInput(input, imageNamesOf(output, sizes, line.fourD), line.headerOnly))
    return false;
  return line.like.empty() || placeLikeReference(line.like, sizes, line.quiet, options);
}
bool run(Run &run)
{
  const CommandLine &line = run.line;
  const char *input = run.input;
  const char *output = run.output;
  checkGradientOptions(line);
  if (argumentsLookSwapped(input, output) ||
      !(line.headerOnly ? namesAViewFormat(output) : namesAWritableFormat(input, output)))
    return false;
  const char byteOrder = statedByteOrder(line);
  FltFile flt(input, byteOrder, FltFile::Samples::InFile);
  if (!flt.is_open())
  {
    std::cerr << "Errors occured when trying to open " << input << std::endl;
    explainNotAnFltFile(input);
    return false;
  }
  if (byteOrder && !line.quiet)
    warnOfByteOrderAgainstHeader("volume-export", line.positionals[3], input, flt.dataIsBigEndian(),
                                 flt.headerIsBigEndian());
  ImageWriteOptions options;
  options.threads = threadsOf(line);
  options.gzipLevel = line.gzipLevel;
  if (!acceptsRun(line, flt.getSize(), options))
    return false;
  const gradients::Matrix3 &direction = options.geometry.direction;
  const std::optional<RunTable> table = exportTableOf(line, input, direction, sampleCountOf(flt.getSize()));
  const bool tableInOutput = outputHoldsTable(line, imageFormatOf(output), flt.getSize().size() == 4);
  const std::vector<CompanionFile> tableFiles =
    table ? exportTableFiles(line, *table, tableInOutput, direction) : std::vector<CompanionFile>();
  if (overwritesInput(input, pathsOf(tableFiles)))
    return false;
  // Refuses targets that cannot take an image, and older files of the
  // name that cannot be removed, before anything is printed.
  const std::vector<std::string> images = imageNamesOf(output, flt.getSize(), line.fourD);
  const std::vector<std::string> olderFiles = olderFilesNotRead(output, images, input, line.headerOnly);
  if (line.headerOnly)
  {
    // The gradient table's files go with the views.
    std::vector<std::string> files = images;
    for (const CompanionFile &file : tableFiles)
      files.push_back(file.path);
    ImageStaging staging(files, ImageStaging::NamedFilesOnly{}, olderFiles);
    for (const CompanionFile &file : tableFiles)
      staging.writeFile(file.path, file.bytes);
    flt.PrintHeader();
    flt.CheckData();
    writeHeaderViews(line, flt, images, staging, options.geometry, table ? &table->table : nullptr);
    if (!line.quiet)
      reportRemovedFiles("volume-export", output, olderFiles);
    return true;
  }
  ImageStaging staging(images, formatNeedsNamedFiles(imageFormatOf(output)), olderFiles, pathsOf(tableFiles));
  for (const CompanionFile &file : tableFiles)
    staging.writeFile(file.path, file.bytes);
  options.staging = &staging;
  options.gradientTable = table ? &table->table : nullptr;
  flt.PrintHeader();
  flt.CheckData();
  // What was printed survives a writer that crashes.
  std::cout.flush();

  ProgressBar progress("volume-export: " + std::string(output), line.quiet);
  options.progress = [&](std::uint32_t done, std::uint32_t total) {
    // Once samples were done, some may have been reported as
    // transferred, though none is kept after a failure.
    run.failureNote = "nothing was written; the files that were there are unchanged";
    progress.update(done, total, "samples");
  };
  const std::vector<std::uint32_t> &sizes = flt.getSize();
  // The sample buffers of the writers' threads, first written by the
  // reads, then come with a page fault per 2 MiB instead of per 4 KiB.
  prepareHeapFor(std::size_t{options.threads} * 4 * sizes[0] * sizes[1] * sizes[2]);
  if (line.fourD && sizes.size() == 4)
    writeSamplesAs4DImage(samplesOf(flt), sizes, output, options);
  else
    writeSamplesAs3DImages(samplesOf(flt), sizes, output, options);
  if (!line.quiet)
    reportRemovedFiles("volume-export", output, olderFiles);
  return true;
}
} // namespace

int main(int argc, char *argv[])
{
  return runCommand(argc, argv, exportUsage(), run);
}
