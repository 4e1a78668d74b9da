#ifndef EXPORTPLAN_H
#define EXPORTPLAN_H

#include "fltfile/FltFile.h"
#include "tools/commandLine.h"
#include "tools/gradientTables.h"
#include "bridge/itkFltData.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tools
{

// What a run of volume-export will write, found by every check of its
// input and its outputs, made in one block before any data is read or any
// file is touched (as a unu verb checks its input before it works).
struct ExportPlan
{
  std::unique_ptr<FltFile> flt;         // open, its header read, its samples left in the file
  bridge::ImageWriteOptions options;            // threads, gzip level and, with --like, the reference's geometry
  std::optional<RunTable> table;        // the diffusion gradient table, if the run has one
  std::vector<outputs::CompanionFile> tableFiles; // the table's files written beside the outputs
  std::vector<std::string> images;      // the names of the images, or of the header views
  std::vector<std::string> olderFiles;  // of earlier exports under the name, removed with the commit

  std::vector<std::string> tableFilePaths() const;
};

// The checks, in the order in which their messages come: the gradient
// options; arguments that look swapped; an output name whose suffix names
// no format written (of images, or of header views with --header-only);
// an FLT file that cannot be opened (and a byte-order word against its
// header, warned of); a 4D image in a format that cannot hold one; an
// output, or a table file, that is one of the input's files; the reference
// image of --like; the gradient table. Returns the plan, or nothing after
// the failed check said why on standard error; throws what the gradient
// table's checks throw.
std::optional<ExportPlan> planExport(const CommandLine &line);

// The FLT file of the command line (its second positional word) opened as
// volume-export opens it, its samples left in the file, in the byte order
// that the command line states (warning of one against the header unless
// quiet); null after saying why it cannot be, on standard error.
std::unique_ptr<FltFile> openFltInput(const CommandLine &line);

} // namespace tools

#endif
