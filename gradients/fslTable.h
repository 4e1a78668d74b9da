#ifndef FSLTABLE_H
#define FSLTABLE_H

#include "gradientTable.h"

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

// Reads the table. Throws
// GradientError when a file cannot be read, holds a word that is no
// finite number or a b-value below 0, or when the bvec file has other
// than three lines or the two files other column counts.
GradientTable readFslTable(const FslFiles &files);

// The texts of the two files: numbers separated by spaces, each line ended.
std::string fslBValText(const GradientTable &table);
std::string fslBVecText(const GradientTable &table);
} // namespace gradients

#endif
