#include "gradientTables.h"

#include "fileNames.h"
#include "frameChanges.h"
#include "fslTable.h"
#include "imageGeometry.h"
#include "itkFltData.h"
#include "mrtrixTable.h"
#include "numberedSeries.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace
{
using gradients::GradientError;

// MRtrix's table, in the scanner's RAS coordinates, in FSL's frame of
// volumes of this direction.
gradients::GradientTable fslTableOfMrtrixFile(const std::string &path, const gradients::Matrix3 &direction)
{
  return gradients::fslFromWorld(gradients::otherWorldHandedness(gradients::readMrtrixTable(path)), direction);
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
  return RunTable{gradients::readFslTable(files), {files.bval, files.bvec}};
}

bool isSource(const RunTable &table, const std::string &path)
{
  return std::any_of(table.sources.begin(), table.sources.end(),
                     [&](const std::string &source) { return imageUsesFile(path, source); });
}

void addUnlessSource(std::vector<CompanionFile> &files, const RunTable &table, const std::string &path,
                     std::string bytes)
{
  if (!isSource(table, path))
    files.push_back({path, std::move(bytes)});
}

void addFslFiles(std::vector<CompanionFile> &files, const RunTable &table, const std::string &beside)
{
  const gradients::FslFiles names = gradients::fslFilesOf(beside);
  addUnlessSource(files, table, names.bval, gradients::fslBValText(table.table));
  addUnlessSource(files, table, names.bvec, gradients::fslBVecText(table.table));
}
} // namespace

void checkGradientOptions(const CommandLine &line)
{
  if (line.bval.empty() != line.bvec.empty())
    throw GradientError("options --bval and --bvec go together: FSL's gradient table is the two files");
  if (!line.bval.empty() && !line.grad.empty())
    throw GradientError("give the gradient table by --bval and --bvec or by --grad, not both");
}

std::optional<RunTable> exportTableOf(const CommandLine &line, const char *fltFile,
                                      const gradients::Matrix3 &direction, std::uint64_t samples)
{
  std::optional<RunTable> table;
  if (!line.bval.empty())
    table = RunTable{gradients::readFslTable({line.bval, line.bvec}), {line.bval, line.bvec}};
  else if (!line.grad.empty())
    table = RunTable{fslTableOfMrtrixFile(line.grad, direction), {line.grad}};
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
    addUnlessSource(files, table, line.exportGrad, gradients::mrtrixTableText(scanner));
  }
  return files;
}

std::optional<RunTable> importTableOf(const CommandLine &line, const char *image, std::uint64_t samples)
{
  const std::vector<std::string> series = numberedSeriesOf(image);
  std::optional<RunTable> table;
  if (!line.grad.empty())
  {
    std::array<std::uint64_t, 3> sizes{};
    const ImageGeometry geometry = readGeometryOf(series.empty() ? image : series.front().c_str(), sizes);
    table = RunTable{fslTableOfMrtrixFile(line.grad, geometry.direction), {line.grad}};
  }
  else if (series.empty())
  {
    if (std::optional<gradients::GradientTable> inHeader = gradientTableInHeaderOf(image))
      table = RunTable{std::move(*inHeader), {}};
  }
  if (!table)
    table = fslTableBeside(image);
  if (table)
    gradients::checkSampleCount(table->table, samples, std::string("the image ") + image);
  return table;
}

std::vector<CompanionFile> importTableFiles(const RunTable &table, const char *fltFile)
{
  std::vector<CompanionFile> files;
  addFslFiles(files, table, fltFile);
  return files;
}
