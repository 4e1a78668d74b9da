#ifndef FSLTABLE_H
#define FSLTABLE_H

#include "gradients/gradientTable.h"

#include <string>

// FSL's gradient table, two text files beside the image: NAME.bval, the
// b-values (one line, one per sample), and NAME.bvec, the directions in
// three lines (x, y, z), one column per sample. The directions are given
// in the image's own axes, the first one negated when the image's
// voxel-to-world matrix has a positive determinant (frameChanges.h); the
// FLT file's table is kept the same way beside it.
namespace gradients
{
struct FslFiles
{
  std::string bval;
  std::string bvec;
};

// The files of the table that goes with an image or an FLT file: its name
// without its suffix (a compressed name loses both of its suffixes), and
// .bval and .bvec; dwi.nii.gz and dwi.flt both give dwi.bval, dwi.bvec.
FslFiles fslFilesOf(const std::string &imageName);

// Reads the table, files of at most largestTableFile. The bvec file may
// also give one line of x, y and z per sample, as MRtrix3 and dipy read it
// (three lines of three are FSL's three lines), and "nan" for the
// direction of a sample of b = 0, read as the zero vector. Throws
// GradientError when a file cannot be read or is longer, holds a word that
// is no finite number (but such a "nan") or a b-value below 0, or when the
// bvec file has neither layout or another count of directions than the
// bval file of b-values.
GradientTable readFslTable(const FslFiles &files);

// The texts of the two files: numbers separated by spaces, each line ended.
std::string fslBValText(const GradientTable &table);
std::string fslBVecText(const GradientTable &table);
} // namespace gradients

#endif
