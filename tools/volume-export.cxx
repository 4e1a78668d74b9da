// volume-export: writes every sample of an FLT file as a 3D image file in
// the format that ITK chooses from the output name's suffix, or all samples
// as one 4D image file.

#include "tools/command.h"
#include "tools/exportPlan.h"
#include "headerviews/headerViews.h"
#include "tools/hugePageHeap.h"
#include "iomodules/imageIOModules.h"
#include "outputs/imageStaging.h"
#include "tools/progressBar.h"
#include "tools/toolMains.h"
#include "tools/usages.h"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools
{
namespace
{
// The samples of the FLT file, read one at a time as the images are written.
bridge::SampleSource samplesOf(const FltFile &flt)
{
  return [&flt](std::uint32_t sample, float *scratch) -> const float * {
    if (flt.ReadSample(sample, scratch) != 1)
      throw std::runtime_error("cannot read sample " + std::to_string(sample) + " of the FLT file");
    return scratch;
  };
}

// The views of the FLT file under the names of its images, put in place
// together once all are written.
void writeHeaderViews(const CommandLine &line, const ExportPlan &plan, outputs::ImageStaging &staging)
{
  headerviews::ViewedData dataSet;
  dataSet.fltFile = line.positionals[1];
  dataSet.sizes = plan.flt->getSize();
  dataSet.offset = 4 * (dataSet.sizes.size() + 3);
  dataSet.bigEndian = plan.flt->dataIsBigEndian();
  dataSet.geometry = plan.options.geometry;
  dataSet.gradientTable = plan.table ? &plan.table->table : nullptr;
  headerviews::writeViews(dataSet, plan.images, line.fourD && dataSet.sizes.size() == 4, staging);
  staging.commit();
  for (const std::string &name : plan.images)
    std::cout << "Wrote the header " << name << ", which reads its data from " << dataSet.fltFile << std::endl;
}

// The images of the FLT file's samples, put in place together once all
// are written, with progress and a note for a failure after samples were
// done.
void writeImages(Run &run, ExportPlan &plan, outputs::ImageStaging &staging)
{
  const std::vector<std::uint32_t> &sizes = plan.flt->getSize();
  bridge::ImageWriteOptions &options = plan.options;
  options.staging = &staging;
  options.gradientTable = plan.table ? &plan.table->table : nullptr;
  ProgressBar progress("volume-export: " + std::string(run.output), run.line.quiet);
  options.progress = [&](std::uint32_t done, std::uint32_t total) {
    // Once samples were done, some may have been reported as transferred,
    // though none is kept after a failure.
    run.failureNote = "nothing was written; the files that were there are unchanged";
    progress.update(done, total, "samples");
  };
  // The sample buffers of the writers' threads, first written by the
  // reads, then come with a page fault per 2 MiB instead of per 4 KiB.
  prepareHeapFor(std::size_t{options.threads} * 4 * sizes[0] * sizes[1] * sizes[2]);
  if (run.line.fourD && sizes.size() == 4)
    bridge::writeSamplesAs4DImage(samplesOf(*plan.flt), sizes, run.output, options);
  else
    bridge::writeSamplesAs3DImages(samplesOf(*plan.flt), sizes, run.output, options);
}

// Refuses targets that cannot take an image, and older files of the name
// that cannot be removed, before anything is printed. Header views are
// staged as named files, the gradient table's files with them; images as
// their format needs.
void stageOutputs(const CommandLine &line, const ExportPlan &plan, std::optional<outputs::ImageStaging> &staging)
{
  if (line.headerOnly)
  {
    std::vector<std::string> files = plan.images;
    for (const std::string &path : plan.tableFilePaths())
      files.push_back(path);
    staging.emplace(files, outputs::ImageStaging::NamedFilesOnly{}, plan.olderFiles);
  }
  else
    staging.emplace(plan.images, iomodules::formatNeedsNamedFiles(iomodules::imageFormatOf(line.positionals[2])), plan.olderFiles,
                    plan.tableFilePaths());
  for (const outputs::CompanionFile &file : plan.tableFiles)
    staging->writeFile(file.path, file.bytes);
}

// Checks everything first (exportPlan.h), then writes the images or the
// header views, the same way but for the writing itself.
bool run(Run &run)
{
  std::optional<ExportPlan> plan = planExport(run.line);
  if (!plan)
    return false;
  std::optional<outputs::ImageStaging> staging;
  stageOutputs(run.line, *plan, staging);
  plan->flt->PrintHeader();
  plan->flt->CheckData();
  // What was printed survives a writer that crashes.
  std::cout.flush();
  if (run.line.headerOnly)
    writeHeaderViews(run.line, *plan, *staging);
  else
    writeImages(run, *plan, *staging);
  if (!run.line.quiet)
    reportRemovedFiles("volume-export", run.output, plan->olderFiles);
  return true;
}
} // namespace
} // namespace tools

int tools::volumeExportMain(int argc, char *argv[])
{
  return tools::runCommand(argc, argv, tools::exportUsage(), tools::run);
}
