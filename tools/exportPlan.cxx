#include "tools/exportPlan.h"

#include "filenames/fileNames.h"
#include "headerviews/headerViews.h"
#include "iomodules/imageIOModules.h"
#include "tools/inputChecks.h"

#include "itkMacro.h"

#include <algorithm>
#include <array>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

namespace tools
{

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
void warnOfShearLeftOut(const std::string &reference, const bridge::ImageGeometry &geometry)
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
                        bridge::ImageWriteOptions &options)
{
  std::array<std::uint64_t, 3> referenceSizes{};
  try
  {
    options.geometry = bridge::readHeaderGeometryOf(reference.c_str(), referenceSizes);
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

// The suffixes written, for the messages that refuse an output name.
std::string suffixesWritten()
{
  std::string text;
  for (const std::string &suffix : iomodules::writableSuffixes())
    text += " " + suffix;
  return text;
}

// MRtrix's own image format is not written, but MRtrix3 reads the FLT file
// in place through a header view, and takes the gradient table in its own
// file.
void pointToHeaderViewsForMRtrix(const char *input, const char *output)
{
  const std::string name = filenames::withLowerCaseSuffix(output);
  if (!filenames::hasSuffix(name, ".mif"))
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
  std::string name = filenames::withLowerCaseSuffix(output);
  if (filenames::sampleNumberPosition(name) == name.rfind('/') + 1)
    name = filenames::sampleName(name, filenames::sampleNumberPosition(name), 0);
  const std::string notWritten = iomodules::whyNotWritable(name);
  if (!notWritten.empty())
  {
    std::cerr << "volume-export: cannot write " << output << ": ITK's writer of its format " << notWritten
              << "; the suffixes written are" << suffixesWritten() << std::endl;
    return false;
  }
  if (!iomodules::imageFormatOf(name.c_str()).empty())
    return true;
  const std::vector<std::string> suffixes = iomodules::writableSuffixes();
  if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string &suffix) { return filenames::hasSuffix(name, suffix); }))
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

// An output that is one of the input's files is refused. A header view is
// its header alone: the data file beside it is never written (a view x.mhd
// may read the FLT file x.raw).
bool overwritesInput(const char *input, const std::vector<std::string> &outputs, bool headersOnly = false)
{
  for (const std::string &output : outputs)
  {
    if (headersOnly ? filenames::isSameFile(output, input) : filenames::imageUsesFile(output, input))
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

// The files of earlier exports under the output name that this run does
// not write (numbered samples beyond its own, a plain name beside a
// series, a series beside a plain name): the name owns them, so they go
// with its commit, so that no reader mixes them into the new data; so do
// the data files beside the headers of views. Never the input.
std::vector<std::string> olderFilesNotRead(const char *output, const std::vector<std::string> &images,
                                           const char *input, bool headersOnly)
{
  std::vector<std::string> older = headersOnly ? filenames::olderFilesOfViews(output, images) : filenames::olderFilesOf(output, images);
  older.erase(std::remove_if(older.begin(), older.end(),
                             [input](const std::string &file) { return filenames::imageUsesFile(file, input); }),
              older.end());
  return older;
}

// The checks that need the FLT file's sizes: a 4D image in a format that
// cannot hold one, an output that is one of the input's files, and the
// reference image of --like, whose placement goes into the options.
bool acceptsRun(const CommandLine &line, const std::vector<std::uint32_t> &sizes, bridge::ImageWriteOptions &options)
{
  const char *input = line.positionals[1];
  const char *output = line.positionals[2];
  if (line.fourD && sizes.size() == 4 && !line.headerOnly)
  {
    const std::string format = iomodules::imageFormatOf(output);
    if (!format.empty() && !iomodules::formatHolds4DImages(format))
    {
      std::cerr << "volume-export: the " << format << " format of " << output
                << " cannot hold a 4D image (NIfTI, Analyze, NRRD, MetaImage, GIPL, HDF5 and Stimulate files can)"
                << std::endl;
      return false;
    }
  }
  if (overwritesInput(input, bridge::imageNamesOf(output, sizes, line.fourD), line.headerOnly))
    return false;
  return line.like.empty() || placeLikeReference(line.like, sizes, line.quiet, options);
}

} // namespace

std::unique_ptr<FltFile> openFltInput(const CommandLine &line)
{
  const char *input = line.positionals[1];
  const char byteOrder = statedByteOrder(line);
  auto flt = std::make_unique<FltFile>(input, byteOrder, FltFile::Samples::InFile);
  if (!flt->is_open())
  {
    std::cerr << "Errors occured when trying to open " << input << std::endl;
    explainNotAnFltFile(input);
    return nullptr;
  }
  if (byteOrder && !line.quiet)
    warnOfByteOrderAgainstHeader("volume-export", line.positionals[3], input, flt->dataIsBigEndian(),
                                 flt->headerIsBigEndian());
  return flt;
}

std::vector<std::string> ExportPlan::tableFilePaths() const
{
  std::vector<std::string> paths;
  for (const outputs::CompanionFile &file : tableFiles)
    paths.push_back(file.path);
  return paths;
}

std::optional<ExportPlan> planExport(const CommandLine &line)
{
  const char *input = line.positionals[1];
  const char *output = line.positionals[2];
  checkGradientOptions(line);
  if (argumentsLookSwapped(input, output) ||
      !(line.headerOnly ? namesAViewFormat(output) : namesAWritableFormat(input, output)))
    return std::nullopt;
  ExportPlan plan;
  plan.flt = openFltInput(line);
  if (!plan.flt)
    return std::nullopt;
  const std::vector<std::uint32_t> &sizes = plan.flt->getSize();
  plan.options.threads = threadsOf(line);
  plan.options.gzipLevel = line.gzipLevel;
  if (!acceptsRun(line, sizes, plan.options))
    return std::nullopt;
  const gradients::Matrix3 &direction = plan.options.geometry.direction;
  plan.table = exportTableOf(line, input, direction, sampleCountOf(sizes));
  const bool tableInOutput = outputHoldsTable(line, iomodules::imageFormatOf(output), sizes.size() == 4);
  if (plan.table)
    plan.tableFiles = exportTableFiles(line, *plan.table, tableInOutput, direction);
  if (overwritesInput(input, plan.tableFilePaths()))
    return std::nullopt;
  plan.images = bridge::imageNamesOf(output, sizes, line.fourD);
  plan.olderFiles = olderFilesNotRead(output, plan.images, input, line.headerOnly);
  return plan;
}

} // namespace tools
