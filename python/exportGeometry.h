#ifndef EXPORTGEOMETRY_H
#define EXPORTGEOMETRY_H

#include "bridge/imageGeometry.h"
#include "gradients/gradientTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace python
{

// What a 4D NIfTI image exported from an FLT file would be given besides
// its values: the geometry that --like copies from the reference image and
// the gradient table that goes with it, in FSL's frame of the image's
// axes, as volume-export --4d --like REFERENCE writes them (its bval and
// bvec files). Found by the tool's own plan of the export, which reads the
// FLT file's header, the reference's header and the table's files, and
// writes nothing.
struct ExportGeometry
{
  std::vector<std::uint32_t> sizes;
  bridge::ImageGeometry geometry; // the default without a reference
  std::optional<gradients::GradientTable> table;
  // Whether the directions were mirrored into the frame of the image's
  // axes (the record beside the table gives the other sign).
  bool mirrored = false;
  // What volume-export warns of on the way, or empty.
  std::string warnings;
};

// reference: the image of --like, or empty for none; byteOrderWord as
// for MappedFlt. Throws Refusal with what volume-export prints.
ExportGeometry exportGeometryOf(const std::string &fltFile, const std::string &reference,
                                const std::string &byteOrderWord);

} // namespace python

#endif
