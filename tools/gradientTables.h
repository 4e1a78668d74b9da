#ifndef GRADIENTTABLES_H
#define GRADIENTTABLES_H

#include "tools/commandLine.h"
#include "gradients/frameChanges.h"
#include "gradients/gradientTable.h"
#include "outputs/outputFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tools
{

// The diffusion gradient table of a run: where it comes from and the files
// that carry it on. In the run it is kept as the FLT file keeps it beside
// itself, in FSL's frame of the volumes' axes (fslTable.h) taken with the
// sign of a determinant: the image's on import, the output's on export.

struct RunTable
{
  RunTable(gradients::GradientTable read, std::vector<std::string> readFrom,
           std::optional<gradients::DeterminantSign> sign = std::nullopt)
      : table(std::move(read)), sources(std::move(readFrom)), axesSign(sign)
  {
  }

  gradients::GradientTable table;
  // The files it was read from: FSL's bval and bvec in this order, then
  // their record (NAME.bframe) when there is one; MRtrix's file; or none
  // (an image's header).
  std::vector<std::string> sources;
  // The determinant's sign that FSL's frame of the table belongs to, when
  // known: the image's, the record's beside FSL's files
  // (fslFrameRecord.h) or the one of the output's axes.
  std::optional<gradients::DeterminantSign> axesSign;
  // Whether the directions were taken into the frame of the other sign
  // than the files they were read from, which then are written anew.
  bool mirrored = false;
};

// Refuses gradient options that do not go together: --bval without --bvec
// or the other way round, FSL's files beside --grad, and --grad with
// --no-grad. Throws gradients::GradientError.
void checkGradientOptions(const CommandLine &line);

// volume-export's table: --bval and --bvec, --grad (taken through the
// direction that the images get), or NAME.bval and NAME.bvec beside the
// FLT file; none when there is none and --export-grad does not ask for
// one. It is given in FSL's frame of the images' axes: FSL's files are
// taken with the sign of their record (NAME.bframe), else with the sign
// of the --like reference, else, said in a warning line, as FSL's files of
// a negative determinant, along the volumes' axes. Throws
// gradients::GradientError when it cannot be read (a table file that is no
// regular file is refused unopened, one longer than
// gradients::largestTableFile unread) or its entries are not the FLT
// file's samples.
std::optional<RunTable> exportTableOf(const CommandLine &line, const char *fltFile,
                                      const gradients::Matrix3 &direction, std::uint64_t samples);

// Whether volume-export's output holds the table in its own header: a 4D
// NRRD image (Slicer's DWMRI keys), or a 4D view (--header-only) in NRRD
// or MRtrix's format (dw_scheme). The table of any other output goes into
// FSL's files beside it.
bool outputHoldsTable(const CommandLine &line, const std::string &imageFormat, bool fourDData);

// The files that volume-export writes for the table with the images: FSL's
// files and their record beside an output that does not hold the table
// (dwi.nii.gz and its series dwi000.nii.gz, ...: dwi.bval, dwi.bvec,
// dwi.bframe), MRtrix's for --export-grad. FSL's file that the table was
// read from is left as it is when it holds the table already; any other
// file to write over a file of the table is refused
// (gradients::GradientError: "will not overwrite the input X with the
// output Y").
std::vector<outputs::CompanionFile> exportTableFiles(const CommandLine &line, const RunTable &table, bool outputHoldsTable,
                                            const gradients::Matrix3 &direction);

// volume-import's table: --grad (taken through the image's direction),
// the DWMRI keys of the image's header, or NAME.bval and NAME.bvec beside
// the image; none when there is none, or with --no-grad. Throws
// gradients::GradientError as above, whose text, for the image's own
// table, ends by naming --no-grad; itk::ExceptionObject when the image's
// header cannot be read.
std::optional<RunTable> importTableOf(const CommandLine &line, const char *image, std::uint64_t samples);

// FSL's files of the table and their record beside the FLT file, but those
// it was read from (refused, as above, where they are other files of the
// table).
std::vector<outputs::CompanionFile> importTableFiles(const RunTable &table, const char *fltFile);

// The table files of an earlier import under the FLT file's name (FSL's
// files and their record beside it) that are there, for an import that
// writes no table: the name owns them, so they go with its commit, lest
// the new FLT file seem to carry a table that is not its image's. Never
// the image's own table files (--no-grad beside them), and none beside
// standard output, which has no files beside it.
std::vector<std::string> olderTableFilesOf(const char *fltFile, const char *image);

} // namespace tools

#endif
