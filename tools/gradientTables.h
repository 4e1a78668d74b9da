#ifndef GRADIENTTABLES_H
#define GRADIENTTABLES_H

#include "commandLine.h"
#include "gradientTable.h"
#include "outputFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The diffusion gradient table of a run: where it comes from and the files
// that carry it on. In the run it is kept as the FLT file keeps it beside
// itself, in FSL's frame of the volumes' axes (fslTable.h).

struct RunTable
{
  gradients::GradientTable table;
  std::vector<std::string> sources; // the files it was read from
};

// Refuses gradient options that do not go together: --bval without --bvec
// or the other way round, and FSL's files beside --grad. Throws
// gradients::GradientError.
void checkGradientOptions(const CommandLine &line);

// volume-export's table: --bval and --bvec, --grad (taken through the
// direction that the images get), or NAME.bval and NAME.bvec beside the
// FLT file; none when there is none and --export-grad does not ask for
// one. Throws gradients::GradientError when it cannot be read or its
// entries are not the FLT file's samples.
std::optional<RunTable> exportTableOf(const CommandLine &line, const char *fltFile,
                                      const gradients::Matrix3 &direction, std::uint64_t samples);

// The files that volume-export writes for the table with the images: FSL's
// beside a NIfTI output (dwi.nii.gz and its series dwi000.nii.gz, ...:
// dwi.bval, dwi.bvec), MRtrix's for --export-grad. A file that the table
// was read from is left as it is: it holds the table already.
std::vector<CompanionFile> exportTableFiles(const CommandLine &line, const RunTable &table,
                                            const std::string &imageFormat, const gradients::Matrix3 &direction);

// volume-import's table: --grad (taken through the image's direction),
// the DWMRI keys of the image's header, or NAME.bval and NAME.bvec beside
// the image; none when there is none. Throws gradients::GradientError as
// above, itk::ExceptionObject when the image's header cannot be read.
std::optional<RunTable> importTableOf(const CommandLine &line, const char *image, std::uint64_t samples);

// FSL's files of the table beside the FLT file, but those it was read from.
std::vector<CompanionFile> importTableFiles(const RunTable &table, const char *fltFile);

#endif
