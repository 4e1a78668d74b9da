#include "tools/gradientTables.h"

#include "filenames/fileNames.h"
#include "imagechecks/filesUnsafeToRead.h"
#include "gradients/frameChanges.h"
#include "gradients/fslFrameRecord.h"
#include "gradients/fslTable.h"
#include "imagechecks/headerText.h"
#include "bridge/imageGeometry.h"
#include "bridge/itkFltData.h"
#include "gradients/mrtrixTable.h"
#include "bridge/numberedSeries.h"
#include "outputs/outputFile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace tools
{

namespace
{
using gradients::GradientError;

// A table file is read whole, so one that is no regular file is refused
// unopened, as image inputs are: a FIFO would block for ever and a device
// such as /dev/zero never end.
void refuseIfNotRegular(const std::string &path)
{
  const std::string kind = imagechecks::nonRegularKindOf(path);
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
void addUnlessInput(std::vector<outputs::CompanionFile> &files, const RunTable &table, const std::string &path,
                    std::string bytes)
{
  for (const std::string &source : table.sources)
    if (filenames::imageUsesFile(path, source))
      throw GradientError("will not overwrite the input " + source + " with the output " + path);
  files.push_back({path, std::move(bytes)});
}

// FSL's files and their record beside a file. One that is the very file
// of FSL's table that it was read from (dwi.bval to dwi.bval: dwi.flt to
// dwi.nii.gz in one folder) holds the table already and is left as it is,
// unless the directions were mirrored: then the bvec file and its record
// are written anew over the files that they were read from.
void addFslFiles(std::vector<outputs::CompanionFile> &files, const RunTable &table, const std::string &beside)
{
  const gradients::FslFiles names = gradients::fslFilesOf(beside);
  const std::string record = gradients::frameRecordBeside(names.bvec);
  const gradients::DeterminantSign sign = table.axesSign.value_or(gradients::DeterminantSign::negative);
  // sources: FSL's bval and bvec, then the record when one was read.
  const bool fromFslFiles = table.sources.size() >= 2;
  const auto readFrom = [&](const std::string &path, std::size_t source) {
    return fromFslFiles && source < table.sources.size() && filenames::imageUsesFile(path, table.sources[source]);
  };
  if (!readFrom(names.bval, 0))
    addUnlessInput(files, table, names.bval, gradients::fslBValText(table.table));
  if (table.mirrored)
  {
    files.push_back({names.bvec, gradients::fslBVecText(table.table)});
    files.push_back({record, gradients::frameRecordText(sign)});
    return;
  }
  if (!readFrom(names.bvec, 1))
    addUnlessInput(files, table, names.bvec, gradients::fslBVecText(table.table));
  if (!readFrom(record, 2))
    addUnlessInput(files, table, record, gradients::frameRecordText(sign));
}

// The sign that the record beside the bvec file of FSL's table holds.
void takeRecordedSign(RunTable &table)
{
  const std::string record = gradients::frameRecordBeside(table.sources.at(1));
  std::error_code error;
  if (!record.empty() && std::filesystem::exists(record, error))
    refuseIfNotRegular(record);
  table.axesSign = gradients::readFrameRecord(record);
  if (table.axesSign)
    table.sources.push_back(record);
}

// A table of FSL's files whose sign nothing gives is the one of a scan of
// a negative determinant, where FSL's frame is the axes' own: the layout
// of most scans that FSL's files come with, and the one that keeps the
// directions along the volumes' axes whatever the output's geometry.
void warnOfUnknownSign(const RunTable &table)
{
  std::cerr << "volume-export: nothing says which frame the directions of " << table.table.origin
            << " are in (no " << gradients::frameRecordBeside(table.sources.at(1))
            << " beside them, no --like): they are taken along the volumes' axes, as FSL gives them for a scan of a "
               "negative determinant"
            << std::endl;
}

// The table in FSL's frame of the output's axes.
void takeToOutputAxes(RunTable &table, const CommandLine &line, const gradients::Matrix3 &direction)
{
  const gradients::DeterminantSign outputSign = gradients::determinantSignOf(direction);
  if (!table.axesSign)
  {
    if (line.like.empty())
      warnOfUnknownSign(table);
    table.axesSign = line.like.empty() ? gradients::DeterminantSign::negative : outputSign;
  }
  if (*table.axesSign == outputSign)
    return;
  table.table = gradients::fslOfOtherSign(table.table);
  table.axesSign = outputSign;
  table.mirrored = true;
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
      if (std::optional<gradients::GradientTable> inHeader = bridge::gradientTableInHeaderOf(image))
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
  {
    table = fslTableOfMrtrixFile(line.grad, direction);
    table->axesSign = gradients::determinantSignOf(direction);
  }
  else
    table = fslTableBeside(fltFile);
  if (table && line.grad.empty())
    takeRecordedSign(*table);
  if (!table && !line.exportGrad.empty())
  {
    const gradients::FslFiles beside = gradients::fslFilesOf(fltFile);
    throw GradientError("option --export-grad needs a gradient table: give one by --bval and --bvec or by --grad, "
                        "or put " + beside.bval + " and " + beside.bvec + " beside " + fltFile);
  }
  if (!table)
    return table;
  gradients::checkSampleCount(table->table, samples, std::string("the FLT file ") + fltFile);
  takeToOutputAxes(*table, line, direction);
  return table;
}

bool outputHoldsTable(const CommandLine &line, const std::string &imageFormat, bool fourDData)
{
  if (!line.fourD)
    return false;
  if (!line.headerOnly)
    return imageFormat == "Nrrd";
  return fourDData && (imageFormat == "Nrrd" || filenames::hasSuffix(filenames::lowerCase(line.positionals[2]), ".mih"));
}

std::vector<outputs::CompanionFile> exportTableFiles(const CommandLine &line, const RunTable &table, bool outputHoldsTable,
                                            const gradients::Matrix3 &direction)
{
  std::vector<outputs::CompanionFile> files;
  if (!outputHoldsTable)
    addFslFiles(files, table, line.positionals[2]);
  if (!line.exportGrad.empty())
    addUnlessInput(files, table, line.exportGrad,
                    gradients::mrtrixTableText(gradients::scannerFromFsl(table.table, direction)));
  return files;
}

namespace
{
// The direction of the image, or of the first file of a numbered series,
// from its header alone: its voxels are read and checked by the import.
gradients::Matrix3 directionOfImage(const char *image, const std::vector<std::string> &series)
{
  std::array<std::uint64_t, 3> sizes{};
  return bridge::readHeaderGeometryOf(series.empty() ? image : series.front().c_str(), sizes).direction;
}
} // namespace

// The table is in FSL's frame of the image's axes, whichever file gave it;
// the image's geometry, not a record beside it, gives the sign.
std::optional<RunTable> importTableOf(const CommandLine &line, const char *image, std::uint64_t samples)
{
  if (line.noGrad)
    return std::nullopt;
  const std::vector<std::string> series = bridge::numberedSeriesOf(image);
  std::optional<RunTable> table;
  if (line.grad.empty())
    table = imagesOwnTable(image, !series.empty(), samples);
  else
  {
    table = fslTableOfMrtrixFile(line.grad, directionOfImage(image, series));
    gradients::checkSampleCount(table->table, samples, std::string("the image ") + image);
  }
  if (table)
    table->axesSign = gradients::determinantSignOf(directionOfImage(image, series));
  return table;
}

std::vector<outputs::CompanionFile> importTableFiles(const RunTable &table, const char *fltFile)
{
  std::vector<outputs::CompanionFile> files;
  addFslFiles(files, table, fltFile);
  return files;
}

namespace
{
// FSL's files and their record beside a file, as addFslFiles names them.
std::vector<std::string> tableFileNamesBeside(const std::string &file)
{
  const gradients::FslFiles names = gradients::fslFilesOf(file);
  return {names.bval, names.bvec, gradients::frameRecordBeside(names.bvec)};
}
} // namespace

std::vector<std::string> olderTableFilesOf(const char *fltFile, const char *image)
{
  std::vector<std::string> older;
  if (outputs::isStandardOutput(fltFile))
    return older;
  const std::vector<std::string> imagesOwn = tableFileNamesBeside(image);
  for (const std::string &file : tableFileNamesBeside(fltFile))
    if (filenames::existsOrIsLink(file) && std::none_of(imagesOwn.begin(), imagesOwn.end(), [&file](const std::string &own) {
          return filenames::isSameFile(file, own);
        }))
      older.push_back(file);
  return older;
}

} // namespace tools
