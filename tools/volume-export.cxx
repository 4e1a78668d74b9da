// volume-export: writes every sample of an FLT file as a 3D image file in
// the format that ITK chooses from the output name's suffix, or all samples
// as one 4D image file.

#include "FltFile.h"
#include "commandLine.h"
#include "crashGuard.h"
#include "fileNames.h"
#include "headerViews.h"
#include "hugePageHeap.h"
#include "imageGeometry.h"
#include "imageIOModules.h"
#include "imageStaging.h"
#include "itkFltData.h"

#include "itkMacro.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A thread count from 1 to 1024, written in decimal digits.
std::string takeThreadCount(CommandLine &line, const std::string &value)
{
  const bool digits = value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
  line.threads = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
  if (line.threads < 1 || line.threads > 1024)
    return "option --threads needs a number from 1 to 1024, not '" + value + "'";
  return "";
}

std::vector<Option> exportOptions()
{
  std::vector<Option> options{
    {{"--4d"}, "", "write all samples into one 4D image file named itkFilename",
     [](CommandLine &line, const std::string &) { line.fourD = true; return std::string(); }},
    {{"--header-only"}, "", "write, instead of images, a header named itkFilename that\npoints into the FLT file's data: .nhdr, .mhd or .mih",
     [](CommandLine &line, const std::string &) { line.headerOnly = true; return std::string(); }},
    {{"--like"}, "IMAGE", "give every image the spacing, origin and direction of the\nfirst three axes of IMAGE, whose sizes must match",
     [](CommandLine &line, const std::string &value) { line.like = value; return std::string(); }},
    {{"--threads"}, "N", "write up to N samples at once (default: one per core)", takeThreadCount},
  };
  for (Option &option : commonOptions())
    options.push_back(std::move(option));
  return options;
}

const ToolOptions exportTool{
  "volume-export", "dwiFileName itkFilename byteorder('b'|'l')",
  "Usage: volume-export [options] dwiFileName itkFilename [byteorder]\n"
  "\n"
  "Writes every sample of the FLT file dwiFileName as a 3D image file in the format\n"
  "that the suffix of itkFilename chooses (.nrrd, .nii, .nii.gz, .mha, ...); with\n"
  "several samples, each file's name gets the sample number before its suffix\n"
  "(dwi.nrrd: dwi000.nrrd, dwi001.nrrd, ...). byteorder, 'b' or 'l', states the\n"
  "byte order of the FLT file's data; by default it is the header's.\n",
  exportOptions()};

char statedByteOrder(const CommandLine &line)
{
  if (line.positionals.size() > 3 && (line.positionals[3][0] == 'l' || line.positionals[3][0] == 'b'))
    return line.positionals[3][0];
  return 0;
}

// The placement that --like copies from the reference image, read from its
// header; the reference must have the FLT file's volume sizes.
bool placeLikeReference(const std::string &reference, const std::vector<std::uint32_t> &sizes,
                        ImageWriteOptions &options)
{
  std::array<std::uint64_t, 3> referenceSizes{};
  try
  {
    options.geometry = readGeometryOf(reference.c_str(), referenceSizes);
  }
  catch (itk::ExceptionObject &error)
  {
    std::cerr << "volume-export: cannot read the reference image " << reference << ": "
              << error.GetDescription() << std::endl;
    return false;
  }
  if (referenceSizes[0] == sizes[0] && referenceSizes[1] == sizes[1] && referenceSizes[2] == sizes[2])
    return true;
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

// The output name's suffix must name a format that can be written; it is
// checked before the FLT file is read.
bool namesAWritableFormat(const char *output)
{
  if (!imageFormatOf(output).empty())
    return true;
  const std::vector<std::string> suffixes = writableSuffixes();
  std::string name = output;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string &suffix) { return hasSuffix(name, suffix); }))
  {
    // Its module could not be loaded, and the loader has said why.
    std::cerr << "volume-export: the image format of " << output << " is not available" << std::endl;
    return false;
  }
  std::cerr << "volume-export: no image format is written under the suffix of " << output
            << "; the suffixes written are";
  for (const std::string &suffix : suffixes)
    std::cerr << " " << suffix;
  std::cerr << std::endl;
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
                      ImageStaging &staging, const ImageGeometry &geometry)
{
  headerviews::ViewedData dataSet;
  dataSet.fltFile = line.positionals[1];
  dataSet.sizes = flt.getSize();
  dataSet.offset = 4 * (dataSet.sizes.size() + 3);
  dataSet.bigEndian = flt.dataIsBigEndian();
  dataSet.geometry = geometry;
  headerviews::writeViews(dataSet, names, line.fourD && dataSet.sizes.size() == 4, staging);
  staging.commit();
  for (const std::string &name : names)
    std::cout << "Wrote the header " << name << ", which reads its data from " << dataSet.fltFile << std::endl;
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
                << " cannot hold a 4D image (NIfTI, NRRD, MetaImage, GIPL and HDF5 files can)"
                << std::endl;
      return false;
    }
  }
  for (const std::string &image : imageNamesOf(output, sizes, line.fourD))
  {
    if (imageUsesFile(image, input))
    {
      std::cerr << "volume-export: will not overwrite the input " << input << " with the output "
                << image << std::endl;
      return false;
    }
  }
  return line.like.empty() || placeLikeReference(line.like, sizes, options);
}
} // namespace

int main(int argc, char *argv[])
{
  const CommandLine line = parseCommandLine(argc, argv, exportTool);
  const int earlyStatus = statusBeforeRun(line, exportTool);
  if (earlyStatus >= 0)
    return earlyStatus;
  const char *input = line.positionals[1];
  const char *output = line.positionals[2];

  // Some writers end the process inside their libraries on a failure: on
  // a full disk HDF5's C++ writer aborts, and after a failed MINC write
  // HDF5's clean-up at exit crashes. A caller must still get the failure
  // status, and the staging folder goes first, as on any crash: the
  // removal's handlers, installed after the guard, pass a crash on to it.
  // Static, so that it outlives main and the libraries' exit handlers,
  // which are registered later and so run first.
  static const CrashGuard guard("volume-export: the image writer crashed on " + std::string(output),
                                failureStatus(line));
  prepareOutputs(line.quiet);
  try
  {
    if (!(line.headerOnly ? namesAViewFormat(output) : namesAWritableFormat(output)))
      return failureStatus(line);
    FltFile flt(input, statedByteOrder(line), FltFile::Samples::InFile);
    if (!flt.is_open())
    {
      std::cerr << "Errors occured when trying to open " << input << std::endl;
      return failureStatus(line);
    }
    ImageWriteOptions options;
    options.threads = threadsOf(line);
    if (!acceptsRun(line, flt.getSize(), options))
      return failureStatus(line);
    const std::vector<std::string> names = imageNamesOf(output, flt.getSize(), line.fourD);
    if (line.headerOnly)
    {
      // Refuses targets that cannot take a header before anything is printed.
      ImageStaging staging(names, ImageStaging::NamedFilesOnly{});
      flt.PrintHeader();
      flt.CheckData();
      writeHeaderViews(line, flt, names, staging, options.geometry);
      return successStatus(line);
    }
    // Refuses targets that cannot take an image before anything is printed.
    ImageStaging staging(names, formatNeedsNamedFiles(imageFormatOf(output)));
    options.staging = &staging;
    flt.PrintHeader();
    flt.CheckData();
    // What was printed survives a writer that crashes.
    std::cout.flush();

    const std::vector<std::uint32_t> &sizes = flt.getSize();
    // The sample buffers of the writers' threads, first written by the
    // reads, then come with a page fault per 2 MiB instead of per 4 KiB.
    prepareHeapFor(std::size_t{options.threads} * 4 * sizes[0] * sizes[1] * sizes[2]);
    if (line.fourD && sizes.size() == 4)
      writeSamplesAs4DImage(samplesOf(flt), sizes, output, options);
    else
      writeSamplesAs3DImages(samplesOf(flt), sizes, output, options);
  }
  catch (itk::ExceptionObject &error)
  {
    std::cout.flush();
    std::cerr << "volume-export: " << error.GetDescription() << std::endl;
    return failureStatus(line);
  }
  catch (std::exception &error)
  {
    std::cout.flush();
    std::cerr << "volume-export: " << error.what() << std::endl;
    return failureStatus(line);
  }
  return successStatus(line);
}
