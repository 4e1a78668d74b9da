#ifndef MRTRIXTABLE_H
#define MRTRIXTABLE_H

#include "gradients/gradientTable.h"

#include <string>

// MRtrix's gradient file: one line per sample, "x y z b", the direction in
// the scanner's RAS coordinates (frameChanges.h turns it into the world's
// LPS and back); lines that begin with '#' are comments.
namespace gradients
{
// Reads the file, of at most largestTableFile. Throws GradientError when
// it cannot be read or is longer, or a line holds other than four finite
// numbers or a b-value below 0.
GradientTable readMrtrixTable(const std::string &path);

// The text of the file.
std::string mrtrixTableText(const GradientTable &table);

// The table as the header of an MRtrix image gives it: a line
// "dw_scheme: x,y,z,b" per sample, in the same coordinates.
std::string mrtrixHeaderSchemeText(const GradientTable &table);
} // namespace gradients

#endif
