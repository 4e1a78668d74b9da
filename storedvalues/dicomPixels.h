#ifndef DICOMPIXELS_H
#define DICOMPIXELS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The stored pixels of a DICOM image as the standard lays them out, and the
// steps that turn the bytes of its Pixel Data into values in the machine's
// order. Nothing here knows GDCM: the DICOM image IO (dicomImageIO.h) hands
// over bytes.

namespace storedvalues
{
// The layout of a DICOM image's stored values.
struct PixelLayout
{
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t frames = 1;
  unsigned samples = 1;       // per pixel: 1 for grey, 3 for colour
  unsigned bitsAllocated = 8; // 1, 8, 16 or 32

  std::uint64_t pixelsPerFrame() const { return columns * rows; }
  std::uint64_t values() const { return pixelsPerFrame() * frames * samples; }
  // Bytes of one value once unpacked: 1 for single bits.
  unsigned bytesPerValue() const { return bitsAllocated <= 8 ? 1 : bitsAllocated / 8; }
  // Bytes that uncompressed pixel data must hold (single bits packed eight
  // to a byte), without the pad byte that makes an odd length even.
  std::uint64_t storedBytes() const;
};

// What a DICOM header says about its stored values and how they become
// modality values.
struct StoredPixels
{
  PixelLayout layout;
  bool isSigned = false;   // Pixel Representation 1
  bool bigEndian = false;  // explicit VR big-endian transfer syntax
  bool planar = false;     // Planar Configuration 1: each sample's plane of a frame in turn
  bool rle = false;        // RLE Lossless: one fragment per frame
  double slope = 1;
  double intercept = 0;

  // Whether the modality rescale changes the values; ITK then gives them
  // as doubles, as this IO does.
  bool rescaled() const { return slope != 1 || intercept != 0; }
};

// A reason why stored pixels cannot be decoded, in words for a message.
class PixelDataError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Single bits, packed eight to a byte with the first pixel in the lowest
// bit, as one byte each, 0 or 1.
void unpackBits(const std::uint8_t *packed, std::uint64_t count, std::uint8_t *values);

// Pixel data of planar configuration 1 (every sample's plane of a frame
// in turn) as interleaved pixels, frame by frame.
void interleavePlanes(const std::uint8_t *planes, const PixelLayout &layout, std::uint8_t *pixels);

// Decodes one frame of RLE Lossless data (one fragment) into interleaved
// pixels, each value in the machine's byte order: one segment per byte of
// a value, its most significant byte first, sample by sample. Throws
// PixelDataError for a fragment that is not such data.
void decodeRleFrame(const std::uint8_t *fragment, std::size_t length, const PixelLayout &layout,
                    std::uint8_t *pixels);

// The values of uncompressed pixel data, as the file holds them, in the
// machine's order, one value of layout.bytesPerValue() bytes each.
std::vector<std::uint8_t> valuesOfUncompressedData(const std::uint8_t *data, const StoredPixels &stored);

// Writes the values (in the machine's order) into `buffer` as the IO gives
// them: as stored, the bits above Bits Stored included, as pydicom gives
// them; rescaled into doubles where the rescale changes them.
void writeModalityValues(const std::vector<std::uint8_t> &values, const StoredPixels &stored, void *buffer);
} // namespace storedvalues

#endif
