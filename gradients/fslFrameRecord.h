#ifndef FSLFRAMERECORD_H
#define FSLFRAMERECORD_H

#include "gradients/frameChanges.h"

#include <optional>
#include <string>

// FSL's directions (fslTable.h) are given along an image's axes, the first
// negated when its voxel-to-world matrix has a positive determinant, so
// that the bvec file alone does not say which way its x points once the
// image is gone: beside an FLT file, whose header has no room for it. The
// tools keep the sign with FSL's files in a third file of one line,
// NAME.bframe beside NAME.bvec: "determinant: negative" or "determinant:
// positive". The bval and bvec files stay FSL's own, as FSL, dipy and
// MRtrix3 read them.
namespace gradients
{
// The record beside a bvec file: its name with .bvec replaced by .bframe
// (dwi.bvec: dwi.bframe); empty for a name that does not end in .bvec.
std::string frameRecordBeside(const std::string &bvec);

// The text of the record.
std::string frameRecordText(DeterminantSign sign);

// The sign that the record at the path holds, none when there is no file
// there. Throws GradientError when it cannot be read or holds another
// text ("PATH holds 'TEXT', not 'determinant: negative' or 'determinant:
// positive'").
std::optional<DeterminantSign> readFrameRecord(const std::string &path);
} // namespace gradients

#endif
