#ifndef STOREDSAMPLES_H
#define STOREDSAMPLES_H

#include "bridge/pixelComponents.h"
#include "imagechecks/niftiHeader.h"
#include "imagechecks/storedData.h"

#include "itkImageIOBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bridge
{

// Where and how an image file stores its values, told from its header, for
// reading them without ITK's reader: what one stored value is, how the
// values of a pixel become floats (components, byte order, scale), and
// where the values lie. The values lie as the axes run: x fastest, then y,
// z, the further axes and, for NIfTI, the fifth axis, whose indices (a
// vector's components) are the pixel's components for ITK, as are those
// of the last axis of a NRRD file that ITK makes the component axis.
struct StoredSamples
{
  itk::IOComponentEnum component; // of each stored value
  unsigned bytesPerValue;
  PixelComponents components;    // of one stored pixel
  imagechecks::ValueScale scale; // the identity but for NIfTI and Analyze values of one, complex and vector
  bool otherByteOrder;           // stored in the order that this machine does not use
  std::uint64_t voxelsPerVolume;
  std::uint64_t volumes; // along the axes beyond the third, the axis of outer components left out
  // Components of the pixels that the file stores along an axis of their
  // own beyond the others, each a volume after another (NIfTI's fifth
  // axis, a NRRD file's list axis when it is the last); 1 for none.
  std::uint64_t outerComponents;
  // The one file that holds the values: they begin `skip` bytes into its
  // data (inflated bytes, for compressed data), which begin at `offset`.
  imagechecks::StoredData data;

  std::uint64_t pixels() const { return voxelsPerVolume * volumes * outerComponents; }
  std::uint64_t bytesPerPixel() const { return std::uint64_t{components.stored} * bytesPerValue; }
  // Whether the samples follow one another as stored: a volume of pixels
  // after another, each giving components.values samples. Not so for a
  // file whose outer components and further axes both have indices: its
  // samples take the components fastest.
  bool storedInSampleOrder() const { return volumes <= 1 || outerComponents <= 1; }
};

// The NIfTI or Analyze file behind a NIfTI image IO, as the file stores it
// and as nibabel and the NIfTI standard read its values (see
// storedNiftiValues.h); none for a datatype of no component type of ITK's
// (long doubles), axes beyond the fifth, components that ITK would make of
// the fifth axis and the voxel's values both, and data that are not in
// one file.
std::optional<StoredSamples> storedNiftiSamplesOf(itk::ImageIOBase &io);

// The same for NIfTI, Analyze, NRRD and MetaImage files, their values as
// ITK's readers give them; none for any other format, and for what ITK's
// readers take in a way of their own: NRRD files whose component axis
// (which ITK moves to the front) is neither the first nor the last, or is
// the last and holds colours; lines to skip, data at the end of a file (a
// byte skip or a header size of -1), data in several files. The data's
// encoding (raw, compressed, text) is told, not judged.
std::optional<StoredSamples> storedSamplesOf(itk::ImageIOBase &io);

// Turns `pixels` stored pixels into pixels * components.values floats,
// interleaved: bytes put in this machine's order (in `raw` itself),
// converted as ITK converts them, and scaled.
void convertStoredPixels(const StoredSamples &stored, char *raw, std::uint64_t pixels, float *values);

// Throws itk::ExceptionObject: "Could not read the image file FILE: REASON".
[[noreturn]] void failToRead(const std::string &file, const std::string &reason);

} // namespace bridge

#endif
