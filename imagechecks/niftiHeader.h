#ifndef NIFTIHEADER_H
#define NIFTIHEADER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace imagechecks
{

// The fields of a NIfTI-1 or Analyze 7.5 header that tell where the
// voxels are and how many bytes the file stores for each value, read as
// the NIfTI library reads them. These are the file's own: for scaled
// integers (scl_slope, scl_inter) ITK reports float voxels, which the file
// does not store. And the codes of the qform and the sform, and the
// sform, from which ITK's NIfTI reader takes the image's orientation. And what SPM's Analyze files scale their voxels
// with.
struct NiftiHeader
{
  bool isNifti = false;    // "n+1" or "ni1" (any version digit); an Analyze header otherwise
  bool singleFile = false; // "n+1": header and voxels in one .nii file
  bool otherByteOrder = false; // written in the byte order that this machine does not use
  std::array<std::int16_t, 8> dim{}; // dim[0] axes, then their sizes
  std::int16_t datatype = 0;
  float voxOffset = 0;
  float sclSlope = 0; // scl_slope and scl_inter; an Analyze header's funused1 and funused2
  float sclInter = 0;
  float calMax = 0; // cal_max, cal_min, glmax and glmin
  float calMin = 0;
  std::int32_t glMax = 0;
  std::int32_t glMin = 0;
  std::int16_t qformCode = 0;
  std::int16_t sformCode = 0;
  std::array<float, 12> sform{}; // srow_x, srow_y, srow_z
  std::uint8_t xyztUnits = 0;     // the units of space and time
};

// The header of the named header file, plain or gzip-compressed; none
// when the file is too short or its dimension count fits neither byte
// order.
std::optional<NiftiHeader> readNiftiHeader(const std::string &headerFile);

// The bytes that the file stores for one value of the datatype (a complex
// voxel holds two values, a colour three or four); 0 for a datatype
// unknown to the NIfTI library.
unsigned niftiBytesPerValue(std::int16_t datatype);

// Whether ITK's NIfTI reader can take the orientation from the header: a
// NIfTI sform in use must hold finite values whose squares add up to
// finite sums in single precision. On other values ITK's reader aborts
// the process (not a number) or loops for ever (overflow).
bool hasUsableOrientation(const NiftiHeader &header);

// What the stored values are multiplied by and then given, in double
// precision, to become the image's values.
struct ValueScale
{
  double slope = 1;
  double intercept = 0;

  bool isIdentity() const { return slope == 1 && intercept == 0; }
};

// The scale of the values that a NIfTI header gives, as ITK's NIfTI reader
// takes it: the slope, 1 where it is 0 or not finite, and the intercept, 0
// where it is not finite. An Analyze header gives SPM's scale, as SPM2 and
// nibabel (Spm2AnalyzeImage) take it: funused1 as the slope and funused2
// (0 where not finite) as the intercept where funused1 is finite and not
// 0; otherwise, where both ranges are not 0, the one that maps glmin to
// glmax onto cal_min to cal_max; otherwise none. ITK reads Analyze files
// unscaled. ITK 5.2 scales only as many values as there are pixels, so of
// NIfTI pixels of several values (complex, vector, RGB) it scales a part
// and leaves the rest, reads past its buffer (RGB) or writes past the
// caller's (integer vectors).
ValueScale niftiValueScale(const NiftiHeader &header);


// Whether vox_offset tells ITK's NIfTI reader where the voxels are: a
// whole number of bytes within the int into which the NIfTI library turns
// it, behind the header and its four bytes of extension flags in a single
// file. The library reads a single file's voxels from byte 348 for any
// smaller offset, so that the flags become the first voxel and every value
// is shifted by one, and takes offsets that are not numbers or beyond an
// int for negative ones.
bool hasVoxelOffset(const NiftiHeader &header);

// The byte offset of the voxels in their file, for a header that has one;
// a negative offset of a pair puts the voxels at the end of the .img file,
// which is checked the same as voxels right at its start.
std::uint64_t niftiVoxelOffset(const NiftiHeader &header);

// The header file that the NIfTI library reads for an image name (x.img
// gives x.hdr), and the file that holds the voxels (the header file itself
// for a single file, the .img or .img.gz beside it for a pair; the one that
// exists, the one of the header's own compression first).
std::string niftiHeaderFileOf(const std::string &fileName);
std::string niftiDataFileOf(const std::string &headerFile, bool singleFile);

} // namespace imagechecks

#endif
