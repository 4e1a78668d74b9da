#include "python/exportGeometry.h"

#include "python/consoleCapture.h"
#include "python/mappedFlt.h"
#include "tools/exportPlan.h"

#include <exception>

namespace python
{

ExportGeometry exportGeometryOf(const std::string &fltFile, const std::string &reference,
                                const std::string &byteOrderWord)
{
  // The plan of an export to a 4D NIfTI file beside the FLT file, which no
  // file is written to: only its suffix and its folder count.
  const std::string output = fltFile + ".nii";
  tools::CommandLine line = exportLineOf(fltFile, output, byteOrderWord);
  line.fourD = true;
  line.like = reference;
  ConsoleCapture console;
  std::optional<tools::ExportPlan> plan;
  try
  {
    plan = tools::planExport(line);
  }
  catch (const std::exception &error)
  {
    // As the command frame reports an exception that ends a run.
    const std::string before = console.errors();
    throw Refusal((before.empty() ? "" : before + "\n") + "volume-export: " + error.what());
  }
  if (!plan)
    throw Refusal(console.errors());
  ExportGeometry result;
  result.sizes = plan->flt->getSize();
  result.geometry = plan->options.geometry;
  if (plan->table)
  {
    result.table = plan->table->table;
    result.mirrored = plan->table->mirrored;
  }
  result.warnings = console.errors();
  return result;
}

} // namespace python
