#include "gradientTables.h"

#include "fileNames.h"
#include "filesUnsafeToRead.h"
#include "frameChanges.h"
#include "fslTable.h"
#include "imageGeometry.h"
#include "itkFltData.h"
#include "mrtrixTable.h"
#include "numberedSeries.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace
{
using gradients::GradientError;

// A table file is read whole, so one that is no regular file is refused
// unopened, as image inputs are: a FIFO would block for ever and a device
// such as /dev/zero never end.
void refuseIfNotRegular(const std::string &path)
{
  const std::string kind = nonRegularKindOf(path);
  if (!kind.empty())
    throw GradientError("the gradient table " + path + " is " + kind + ", not a regular file");
}

RunTable fslTableOfFiles(const gradients::FslFiles &files)
{
  refuseIfNotRegular(files.bval);
  refuseIfNotRegular(files.bvec);
  return RunTable{gradients::readFslTable(files), {files.bval, files.bvec}};
}

// MRtrix's table, in the scanner's RAS coordinates, in FSL's frame of
// volumes of this direction.
RunTable fslTableOfMrtrixFile(const std::string &path, const gradients::Matrix3 &direction)
{
  refuseIfNotRegular(path);
  return RunTable{
    gradients::fslFromWorld(gradients::otherWorldHandedness(gradients::readMrtrixTable(path)), direction), {path}};
}

// The FSL files beside a file, when both are there; a lone one of them is
// refused rather than passed over.
std::optional<RunTable> fslTableBeside(const std::string &file)
{
  const gradients::FslFiles files = gradients::fslFilesOf(file);
  std::error_code error;
  const bool bval = std::filesystem::exists(files.bval, error);
  const bool bvec = std::filesystem::exists(files.bvec, error);
  if (!bval && !bvec)
    return std::nullopt;
  if (!bval || !bvec)
    throw GradientError("the gradient table beside " + file + " is incomplete: " + (bval ? files.bval : files.bvec) +
                        " is there, " + (bval ? files.bvec : files.bval) + " is not");
  return fslTableOfFiles(files);
}

// A table file to write where the run reads one is refused, as an image
// output over the input is.
void addUnlessInput(std::vector<CompanionFile> &files, const RunTable &table, const std::string &path,
                    std::string bytes)
{
  for (const std::string &source : table.sources)
    if (imageUsesFile(path, source))
      throw GradientError("will not overwrite the input " + source + " with the output " + path);
  files.push_back({path, std::move(bytes)});
}

// FSL's files beside a file. One that is the very file of FSL's table that
// it was read from (dwi.bval to dwi.bval: dwi.flt to dwi.nii.gz in one
// folder) holds the table already, and is left as it is.
void addFslFiles(std::vector<CompanionFile> &files, const RunTable &table, const std::string &beside)
{
  const gradients::FslFiles names = gradients::fslFilesOf(beside);
  const bool fromFslFiles = table.sources.size() == 2;
  if (!fromFslFiles || !imageUsesFile(names.bval, table.sources[0]))
    addUnlessInput(files, table, names.bval, gradients::fslBValText(table.table));
  if (!fromFslFiles || !imageUsesFile(names.bvec, table.sources[1]))
    addUnlessInput(files, table, names.bvec, gradients::fslBVecText(table.table));
}

// The table that the image brings, in the keys of its header or in FSL's
// files beside it. One that cannot be used is refused with the way to
// import the image without it.
std::optional<RunTable> imagesOwnTable(const char *image, bool numberedSeries, std::uint64_t samples)
{
  try
  {
    std::optional<RunTable> table;
    if (!numberedSeries)
      if (std::optional<gradients::GradientTable> inHeader = gradientTableInHeaderOf(image))
        table = RunTable{std::move(*inHeader), {}};
    if (!table)
      table = fslTableBeside(image);
    if (table)
      gradients::checkSampleCount(table->table, samples, std::string("the image ") + image);
    return table;
  }
  catch (const GradientError &error)
  {
    throw GradientError(std::string(error.what()) + " (--no-grad imports the image without its gradient table)");
  }
}
} // namespace

void checkGradientOptions(const CommandLine &line)
{
  if (line.bval.empty() != line.bvec.empty())
    throw GradientError("options --bval and --bvec go together: FSL's gradient table is the two files");
  if (!line.bval.empty() && !line.grad.empty())
    throw GradientError("give the gradient table by --bval and --bvec or by --grad, not both");
  if (line.noGrad && !line.grad.empty())
    throw GradientError("give the gradient table by --grad or leave it out by --no-grad, not both");
}

std::optional<RunTable> exportTableOf(const CommandLine &line, const char *fltFile,
                                      const gradients::Matrix3 &direction, std::uint64_t samples)
{
  std::optional<RunTable> table;
  if (!line.bval.empty())
    table = fslTableOfFiles({line.bval, line.bvec});
  else if (!line.grad.empty())
    table = fslTableOfMrtrixFile(line.grad, direction);
  else
    table = fslTableBeside(fltFile);
  if (!table && !line.exportGrad.empty())
  {
    const gradients::FslFiles beside = gradients::fslFilesOf(fltFile);
    throw GradientError("option --export-grad needs a gradient table: give one by --bval and --bvec or by --grad, "
                        "or put " + beside.bval + " and " + beside.bvec + " beside " + fltFile);
  }
  if (table)
    gradients::checkSampleCount(table->table, samples, std::string("the FLT file ") + fltFile);
  return table;
}

std::vector<CompanionFile> exportTableFiles(const CommandLine &line, const RunTable &table,
                                            const std::string &imageFormat, const gradients::Matrix3 &direction)
{
  std::vector<CompanionFile> files;
  if (imageFormat == "Nifti")
    addFslFiles(files, table, line.positionals[2]);
  if (!line.exportGrad.empty())
  {
    const gradients::GradientTable scanner =
      gradients::otherWorldHandedness(gradients::worldFromFsl(table.table, direction));
    addUnlessInput(files, table, line.exportGrad, gradients::mrtrixTableText(scanner));
  }
  return files;
}

std::optional<RunTable> importTableOf(const CommandLine &line, const char *image, std::uint64_t samples)
{
  if (line.noGrad)
    return std::nullopt;
  const std::vector<std::string> series = numberedSeriesOf(image);
  if (line.grad.empty())
    return imagesOwnTable(image, !series.empty(), samples);
  std::array<std::uint64_t, 3> sizes{};
  const ImageGeometry geometry = readGeometryOf(series.empty() ? image : series.front().c_str(), sizes);
  RunTable table = fslTableOfMrtrixFile(line.grad, geometry.direction);
  gradients::checkSampleCount(table.table, samples, std::string("the image ") + image);
  return table;
}

std::vector<CompanionFile> importTableFiles(const RunTable &table, const char *fltFile)
{
  std::vector<CompanionFile> files;
  addFslFiles(files, table, fltFile);
  return files;
}
