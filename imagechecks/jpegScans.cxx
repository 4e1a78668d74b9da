#include "imagechecks/jpegScans.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace imagechecks
{

namespace
{
constexpr int startOfImage = 0xd8;
constexpr int endOfImage = 0xd9;
constexpr int startOfScan = 0xda;

const std::string cutShort =
  "its JPEG data end before their end-of-image marker, and ITK's JPEG reader would make up the pixels that they lack";

struct Component
{
  int id;
  unsigned horizontal; // sampling factors
  unsigned vertical;
};

// What a start-of-frame segment tells of the blocks that the scans code.
struct Frame
{
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<Component> components;
  unsigned mostHorizontal = 1;
  unsigned mostVertical = 1;
  bool progressive = false;
  bool bounded = false; // Huffman codes of DCT blocks, not arithmetic codes or lossless data
};

std::uint64_t upTo(std::uint64_t amount, std::uint64_t unit)
{
  return (amount + unit - 1) / unit;
}

bool isStartOfFrame(int marker)
{
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// The code of the next marker: the byte behind an 0xFF and the fill bytes
// (0xFF) after it; EOF at the end. Bytes between segments are passed over,
// as libjpeg passes them (with a warning).
int nextMarker(std::streambuf &in)
{
  int c = in.sbumpc();
  while (c != EOF && c != 0xff)
    c = in.sbumpc();
  while (c == 0xff)
    c = in.sbumpc();
  return c;
}

// A segment's content behind its two bytes of length; none when the file
// ends inside it, or its length is no length.
std::optional<std::vector<unsigned char>> segmentOf(std::streambuf &in)
{
  const int high = in.sbumpc();
  const int low = in.sbumpc();
  if (high == EOF || low == EOF || (high << 8 | low) < 2)
    return std::nullopt;
  std::vector<unsigned char> content(static_cast<std::size_t>((high << 8 | low) - 2));
  const auto length = static_cast<std::streamsize>(content.size());
  if (in.sgetn(reinterpret_cast<char *>(content.data()), length) != length)
    return std::nullopt;
  return content;
}

std::optional<Frame> frameOf(int marker, const std::vector<unsigned char> &segment)
{
  if (segment.size() < 6 || segment.size() < 6 + 3u * segment[5])
    return std::nullopt;
  Frame frame;
  frame.height = segment[1] << 8 | segment[2];
  frame.width = segment[3] << 8 | segment[4];
  frame.progressive = (marker & 3) == 2;
  // 0xc3, 0xc7 are lossless; from 0xc9 on, arithmetic codes.
  frame.bounded = (marker & 3) != 3 && marker < 0xc9;
  for (std::size_t i = 0; i < segment[5]; ++i)
  {
    const unsigned char *c = &segment[6 + 3 * i];
    const Component component{c[0], static_cast<unsigned>(c[1] >> 4), static_cast<unsigned>(c[1] & 15)};
    // libjpeg refuses such sampling itself.
    if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4)
      return std::nullopt;
    frame.mostHorizontal = std::max(frame.mostHorizontal, component.horizontal);
    frame.mostVertical = std::max(frame.mostVertical, component.vertical);
    frame.components.push_back(component);
  }
  return frame;
}

const Component *componentOf(const Frame &frame, int id)
{
  for (const Component &component : frame.components)
    if (component.id == id)
      return &component;
  return nullptr;
}

// The bits that the Huffman codes of the scan take at the very least: a
// scan of one component codes its own blocks, an interleaved one whole
// MCUs, each a code of a DC difference (a bit at least) and, in a
// sequential scan, a code that ends its AC values (another bit).
std::uint64_t leastBitsOf(const Frame &frame, const std::vector<unsigned char> &scan)
{
  const std::size_t count = scan.empty() ? 0 : scan[0];
  if (!frame.bounded || scan.size() < 1 + 2 * count + 3)
    return 0;
  const bool firstDcScan = scan[1 + 2 * count] == 0 && scan[3 + 2 * count] >> 4 == 0;
  if (frame.progressive && !firstDcScan)
    return 0;
  const unsigned bitsPerBlock = frame.progressive ? 1 : 2;
  std::uint64_t blocks = 0;
  for (std::size_t i = 0; i < count; ++i)
  {
    const Component *component = componentOf(frame, scan[1 + 2 * i]);
    if (!component)
      return 0; // libjpeg refuses the scan itself
    if (count == 1)
      blocks = upTo(upTo(frame.width * component->horizontal, frame.mostHorizontal), 8) *
               upTo(upTo(frame.height * component->vertical, frame.mostVertical), 8);
    else
      blocks += std::uint64_t{component->horizontal} * component->vertical *
                upTo(frame.width, 8 * frame.mostHorizontal) * upTo(frame.height, 8 * frame.mostVertical);
  }
  return blocks * bitsPerBlock;
}

// The bytes of coded data behind a scan's header, restart markers and
// stuffed bytes counted as they stand, and the marker that ends them (EOF
// at the file's end).
struct CodedData
{
  std::uint64_t bytes = 0;
  int marker = EOF;
};

CodedData codedDataOf(std::streambuf &in)
{
  CodedData coded;
  for (int c = in.sbumpc(); c != EOF; c = in.sbumpc())
  {
    if (c != 0xff)
    {
      ++coded.bytes;
      continue;
    }
    int next = in.sbumpc();
    while (next == 0xff)
      next = in.sbumpc();
    if (next == EOF)
      return coded;
    if (next != 0 && (next < 0xd0 || next > 0xd7))
    {
      coded.marker = next;
      return coded;
    }
    coded.bytes += 2;
  }
  return coded;
}
} // namespace

std::string jpegScanFault(const std::string &file)
{
  std::ifstream stream(file, std::ios::binary);
  std::streambuf &in = *stream.rdbuf();
  if (!stream || in.sbumpc() != 0xff || in.sbumpc() != startOfImage)
    return "";
  std::optional<Frame> frame;
  bool scanned = false;
  for (int marker = nextMarker(in); marker != endOfImage;)
  {
    if (marker == EOF)
      return scanned ? cutShort : "";
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
    {
      marker = nextMarker(in);
      continue;
    }
    const std::optional<std::vector<unsigned char>> segment = segmentOf(in);
    if (!segment)
      return scanned ? cutShort : "";
    if (isStartOfFrame(marker))
      frame = frameOf(marker, *segment);
    if (marker != startOfScan)
    {
      marker = nextMarker(in);
      continue;
    }
    if (!frame)
      return ""; // libjpeg refuses a scan before a frame itself
    scanned = true;
    const CodedData coded = codedDataOf(in);
    const std::uint64_t leastBytes = upTo(leastBitsOf(*frame, *segment), 8);
    if (coded.bytes < leastBytes)
      return "a scan of its " + std::to_string(frame->width) + " x " + std::to_string(frame->height) +
             " pixels takes at least " + std::to_string(leastBytes) + " bytes of coded data, but holds " +
             std::to_string(coded.bytes) + ", and ITK's JPEG reader would make up the pixels that it lacks";
    marker = coded.marker;
  }
  return "";
}

} // namespace imagechecks
