/*
 * Turns raw DICOM pixel data into plain arrays of values, without using GDCM or ITK. Uncompressed
 * data and RLE frames take separate paths to the same form: whole bytes per value, in the
 * machine's order, the samples of a pixel side by side. writeModalityValues then takes that form,
 * picks the value type from width and sign, and writes either the values themselves or their
 * rescaled doubles. Failures in RLE data are thrown as PixelDataError, whose texts start with
 * "its" so that a caller can put the file's name before them.
 */
#include "storedvalues/dicomPixels.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace storedvalues
{
namespace
{
constexpr bool machineIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// An RLE fragment begins with 16 little-endian words: the number of
// segments, then the offset of each of up to 15 segments from the
// fragment's start.
constexpr std::size_t rleHeaderBytes = 64;

std::uint32_t littleEndianWord(const std::uint8_t *bytes)
{
  // The last byte is widened before its shift, since 0x80 or more moved up by 24 would not fit a
  // signed int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
}

// Where segment `segment` of a frame puts its bytes: the byte of the value
// of a sample that it holds, counted from the most significant, placed in
// the machine's order.
struct SegmentTarget
{
  std::uint8_t *first; // the byte of the first pixel
  std::size_t stride;  // bytes from one pixel to the next
};

// Segments run through the bytes of sample 0, then of sample 1, and so on. With RGB of 16 bits,
// segment 3 is sample 1 and its less significant byte: on a little-endian machine it starts at
// offset 2 and steps 6 bytes per pixel.
SegmentTarget targetOf(unsigned segment, const PixelLayout &layout, std::uint8_t *pixels)
{
  const unsigned bytes = layout.bytesPerValue();
  const unsigned sample = segment / bytes;
  const unsigned significance = segment % bytes; // 0: the most significant byte
  const unsigned inValue = machineIsLittleEndian ? bytes - 1 - significance : significance;
  return {pixels + sample * bytes + inValue, std::size_t{layout.samples} * bytes};
}

// PackBits, as the RLE transfer syntax uses it: a byte n of 0 to 127 is
// followed by n + 1 literal bytes, one of -127 to -1 by a byte repeated
// 1 - n times, and -128 is nothing. Returns the number of bytes decoded,
// at most `wanted`.
std::uint64_t decodeSegment(const std::uint8_t *code, const std::uint8_t *end, std::uint64_t wanted,
                            SegmentTarget target)
{
  std::uint64_t done = 0;
  const auto put = [&](std::uint8_t byte) { target.first[done++ * target.stride] = byte; };
  while (code < end && done < wanted)
  {
    const auto n = static_cast<std::int8_t>(*code++);
    if (n >= 0)
    {
      // Cut to what the code still holds and to what the frame still needs, so that neither buffer
      // is overrun.
      const std::uint64_t count = std::min<std::uint64_t>(
        {static_cast<std::uint64_t>(n) + 1, static_cast<std::uint64_t>(end - code), wanted - done});
      for (std::uint64_t i = 0; i < count; ++i)
        put(*code++);
    }
    else if (n != -128 && code < end)
    {
      const std::uint8_t byte = *code++;
      // The byte 0xFE is -2 and repeats the next byte 3 times, or fewer when the frame is full.
      const std::uint64_t count = std::min<std::uint64_t>(1 - n, wanted - done);
      for (std::uint64_t i = 0; i < count; ++i)
        put(byte);
    }
  }
  return done;
}
} // namespace

std::uint64_t PixelLayout::storedBytes() const
{
  const std::uint64_t bits = values() * bitsAllocated;
  // Rounded up to whole bytes over the entire image: 100 single-bit values take 13 bytes. Rows and
  // frames are not padded one by one.
  return (bits + 7) / 8;
}

void unpackBits(const std::uint8_t *packed, std::uint64_t count, std::uint8_t *values)
{
  // The first value is the lowest bit of a byte, so value 10 is bit 2 of byte 1.
  for (std::uint64_t i = 0; i < count; ++i)
    values[i] = (packed[i / 8] >> (i % 8)) & 1;
}

// Within each frame, RRGGBB becomes RGBRGB. The bytes inside a value keep their order, so a byte
// swap is still the caller's task. The two buffers must not overlap.
void interleavePlanes(const std::uint8_t *planes, const PixelLayout &layout, std::uint8_t *pixels)
{
  const std::uint64_t bytes = layout.bytesPerValue();
  const std::uint64_t planeBytes = layout.pixelsPerFrame() * bytes;
  const std::uint64_t frameBytes = planeBytes * layout.samples;
  for (std::uint64_t frame = 0; frame < layout.frames; ++frame)
    for (unsigned sample = 0; sample < layout.samples; ++sample)
    {
      const std::uint8_t *plane = planes + frame * frameBytes + sample * planeBytes;
      std::uint8_t *target = pixels + frame * frameBytes + sample * bytes;
      for (std::uint64_t p = 0; p < layout.pixelsPerFrame(); ++p)
        std::copy(plane + p * bytes, plane + (p + 1) * bytes, target + p * layout.samples * bytes);
    }
}

void decodeRleFrame(const std::uint8_t *fragment, std::size_t length, const PixelLayout &layout,
                    std::uint8_t *pixels)
{
  if (length < rleHeaderBytes)
    throw PixelDataError("its RLE fragment of " + std::to_string(length) +
                         " bytes is shorter than the 64 bytes of an RLE header");
  const std::uint32_t segments = littleEndianWord(fragment);
  const unsigned needed = layout.samples * layout.bytesPerValue();
  // One segment is needed for each byte of a pixel: 3 samples of 16 bits need 6.
  if (segments != needed)
    throw PixelDataError("its RLE header gives " + std::to_string(segments) + " segments, but its pixels of " +
                         std::to_string(layout.samples) + " samples of " + std::to_string(layout.bitsAllocated) +
                         " bits need " + std::to_string(needed));
  for (unsigned segment = 0; segment < segments; ++segment)
  {
    const std::uint32_t start = littleEndianWord(fragment + 4 * (segment + 1));
    // The header stores starts only, so a segment ends where the next one begins, and the last one
    // at the end of the fragment.
    const std::uint32_t end = segment + 1 < segments ? littleEndianWord(fragment + 4 * (segment + 2))
                                                     : static_cast<std::uint32_t>(length);
    // Checked before decoding, because both offsets come from the file and become pointers.
    if (start < rleHeaderBytes || start > end || end > length)
      throw PixelDataError("its RLE header places segment " + std::to_string(segment + 1) +
                           " outside its fragment of " + std::to_string(length) + " bytes");
    const std::uint64_t decoded = decodeSegment(fragment + start, fragment + end, layout.pixelsPerFrame(),
                                                targetOf(segment, layout, pixels));
    // Too few bytes would leave pixels unset; bytes beyond the frame are simply not decoded.
    if (decoded < layout.pixelsPerFrame())
      throw PixelDataError("its RLE segment " + std::to_string(segment + 1) + " decodes to " +
                           std::to_string(decoded) + " bytes, but a frame of " +
                           std::to_string(layout.pixelsPerFrame()) + " pixels needs one for each");
  }
}

// The data must hold at least storedBytes() bytes, which the caller checks, as no length is passed
// here.
std::vector<std::uint8_t> valuesOfUncompressedData(const std::uint8_t *data, const StoredPixels &stored)
{
  const PixelLayout &layout = stored.layout;
  const unsigned bytes = layout.bytesPerValue();
  std::vector<std::uint8_t> values(layout.values() * bytes);
  if (layout.bitsAllocated == 1)
    unpackBits(data, layout.values(), values.data());
  else if (stored.planar && layout.samples > 1)
    interleavePlanes(data, layout, values.data());
  else
    std::memcpy(values.data(), data, values.size());
  // True when the two orders differ: big-endian data on a little-endian machine, or the reverse.
  // Values of one byte have no order.
  if (bytes > 1 && stored.bigEndian == machineIsLittleEndian)
    for (std::uint64_t i = 0; i < values.size(); i += bytes)
      std::reverse(values.begin() + i, values.begin() + i + bytes);
  return values;
}

namespace
{
// The buffer holds doubles when the values are rescaled and elements of type Value otherwise. A
// stored 100 with slope 2 and intercept -1000 is written as -800.
template <typename Value>
void writeValues(const std::vector<std::uint8_t> &values, const StoredPixels &stored, void *buffer)
{
  const std::uint64_t count = values.size() / sizeof(Value);
  for (std::uint64_t i = 0; i < count; ++i)
  {
    Value value;
    // Copied rather than read through a cast pointer, as the bytes are not objects of type Value.
    std::memcpy(&value, values.data() + i * sizeof(Value), sizeof(Value));
    if (stored.rescaled())
      static_cast<double *>(buffer)[i] = value * stored.slope + stored.intercept;
    else
      static_cast<Value *>(buffer)[i] = value;
  }
}

template <typename Unsigned, typename Signed>
void writeValuesOfSign(const std::vector<std::uint8_t> &values, const StoredPixels &stored, void *buffer)
{
  if (stored.isSigned)
    writeValues<Signed>(values, stored, buffer);
  else
    writeValues<Unsigned>(values, stored, buffer);
}
} // namespace

// The width chooses the pair of types and the sign one of the two, the same choice that
// componentTypeOf reports to ITK. Single-bit values arrive here already unpacked to a byte each.
void writeModalityValues(const std::vector<std::uint8_t> &values, const StoredPixels &stored, void *buffer)
{
  switch (stored.layout.bytesPerValue())
  {
    case 1:
      return writeValuesOfSign<std::uint8_t, std::int8_t>(values, stored, buffer);
    case 2:
      return writeValuesOfSign<std::uint16_t, std::int16_t>(values, stored, buffer);
    default:
      return writeValuesOfSign<std::uint32_t, std::int32_t>(values, stored, buffer);
  }
}
} // namespace storedvalues
