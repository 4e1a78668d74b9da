/*
 * Reads the DICOM files that ITK's GDCM IO does not handle correctly, and passes the others on to
 * that IO. The header is parsed once per file name, and a few predicates over it decide who reads
 * the file. ReadImageInformation must run before Read: it checks the layout, tells ITK the image's
 * size and types, and leaves the stored layout in m_Stored, which alone tells Read which path to
 * take. Read then parses the whole file with GDCM, brings the pixel data into the machine's order
 * and writes them, rescaled where needed, into the caller's buffer.
 */
#include "storedvalues/dicomImageIO.h"

#include "storedvalues/standInFactory.h"

#include "gdcmReader.h"
#include "gdcmSequenceOfFragments.h"
#include "gdcmStringFilter.h"
#include "gdcmTrace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace storedvalues
{
namespace
{
const gdcm::Tag pixelDataTag(0x7fe0, 0x0010);
const char *const rtDoseStorage = "1.2.840.10008.5.1.4.1.1.481.2";

// GDCM reports on standard error what it meets as it parses; ITK's IO,
// which reads every file after this one, says it once.
class QuietGdcm
{
public:
  // The trace flags belong to the whole process, so the former ones are kept and put back, also
  // when an exception leaves the scope.
  QuietGdcm()
    : m_Warnings(gdcm::Trace::GetWarningFlag())
    , m_Errors(gdcm::Trace::GetErrorFlag())
  {
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();
  }
  ~QuietGdcm()
  {
    gdcm::Trace::SetWarning(m_Warnings);
    gdcm::Trace::SetError(m_Errors);
  }
  QuietGdcm(const QuietGdcm &) = delete;
  QuietGdcm &operator=(const QuietGdcm &) = delete;

private:
  bool m_Warnings;
  bool m_Errors;
};

// A value as text, without DICOM's padding; empty for one that is missing.
std::string textOf(const gdcm::StringFilter &filter, gdcm::Tag tag)
{
  std::string text = filter.ToString(tag);
  // The length 2 is given because the set holds a NUL, at which a plain C string would end. A text
  // of padding alone finds no last character and is erased whole.
  const auto end = text.find_last_not_of(" \0", std::string::npos, 2);
  text.erase(end == std::string::npos ? 0 : end + 1);
  // An empty text makes the search return npos; min turns that into 0, as erase needs.
  return text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
}

// Takes the number at the start of the text, so a value of several numbers, such as 2\3, gives 2.
// Text that does not start with a number counts as missing.
double numberOf(const gdcm::StringFilter &filter, gdcm::Tag tag, double missing)
{
  const std::string text = textOf(filter, tag);
  if (text.empty())
    return missing;
  char *end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? missing : number;
}

std::uint64_t countOf(const gdcm::StringFilter &filter, gdcm::Tag tag, std::uint64_t missing)
{
  const double number = numberOf(filter, tag, static_cast<double>(missing));
  // The comparison is false for NaN as well as for negative numbers, so both become 0; fractions
  // are cut off.
  return number >= 0 ? static_cast<std::uint64_t>(number) : 0;
}

} // namespace

std::optional<DicomHeader> dicomHeaderOf(const std::string &fileName)
{
  const QuietGdcm quiet;
  gdcm::Reader reader;
  reader.SetFileName(fileName.c_str());
  // Pixel Data is both the tag to stop at and a tag to skip, so its value, often nearly the whole
  // file, is not loaded.
  if (!reader.ReadUpToTag(pixelDataTag, {pixelDataTag}))
    return std::nullopt;
  gdcm::StringFilter filter;
  filter.SetFile(reader.GetFile());
  const gdcm::TransferSyntax syntax = reader.GetFile().GetHeader().GetDataSetTransferSyntax();

  DicomHeader header;
  PixelLayout &layout = header.stored.layout;
  layout.columns = countOf(filter, gdcm::Tag(0x0028, 0x0011), 0);
  layout.rows = countOf(filter, gdcm::Tag(0x0028, 0x0010), 0);
  // Frames and samples default to 1, as do slope 1 and intercept 0 below, which leave values as
  // they are; a missing size or bit depth becomes 0 and is not accepted later.
  layout.frames = countOf(filter, gdcm::Tag(0x0028, 0x0008), 1);
  layout.samples = static_cast<unsigned>(countOf(filter, gdcm::Tag(0x0028, 0x0002), 1));
  layout.bitsAllocated = static_cast<unsigned>(countOf(filter, gdcm::Tag(0x0028, 0x0100), 0));
  header.stored.isSigned = countOf(filter, gdcm::Tag(0x0028, 0x0103), 0) == 1;
  header.stored.planar = countOf(filter, gdcm::Tag(0x0028, 0x0006), 0) == 1;
  header.stored.slope = numberOf(filter, gdcm::Tag(0x0028, 0x1053), 1);
  header.stored.intercept = numberOf(filter, gdcm::Tag(0x0028, 0x1052), 0);
  header.stored.bigEndian = syntax.GetSwapCode() == gdcm::SwapCode::BigEndian;
  header.stored.rle = syntax == gdcm::TransferSyntax::RLELossless;
  header.photometric = textOf(filter, gdcm::Tag(0x0028, 0x0004));
  // A deflated data set is compressed as a whole, its Pixel Data included.
  header.uncompressed = !syntax.IsEncapsulated() && syntax != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian;
  header.rtDoseWithoutFrameCount = textOf(filter, gdcm::Tag(0x0008, 0x0016)) == rtDoseStorage &&
                                   textOf(filter, gdcm::Tag(0x0028, 0x0008)).empty();
  // The reader stops at the start of the Pixel Data's value.
  std::error_code error;
  const std::uint64_t fileSize = std::filesystem::file_size(fileName, error);
  const std::uint64_t position = reader.GetStreamCurrentPosition();
  // The comparison keeps the unsigned subtraction from wrapping. A file of 10000 bytes whose value
  // starts at 1808 holds 8192; when the size cannot be found the count is 0, which makes an
  // uncompressed image count as short.
  header.pixelBytesInFile = !error && fileSize > position ? fileSize - position : 0;
  return header;
}

namespace
{
// The images whose pixel data are decoded here: grey or RGB values, one
// per sample, uncompressed or RLE (never subsampled colour, or palettes,
// which ITK's IO turns into RGB).
bool decodedHere(const DicomHeader &header)
{
  const PixelLayout &layout = header.stored.layout;
  const bool grey = header.photometric == "MONOCHROME1" || header.photometric == "MONOCHROME2";
  return (header.uncompressed || header.stored.rle) && layout.pixelsPerFrame() > 0 &&
         ((grey && layout.samples == 1) || (header.photometric == "RGB" && layout.samples == 3));
}

// Only uncompressed data have a size that follows from the header; the length of RLE data depends
// on their content, so their decoder checks them instead.
bool pixelDataShort(const DicomHeader &header)
{
  return header.uncompressed && header.pixelBytesInFile < header.stored.layout.storedBytes();
}

// The files that ITK's GDCM image IO reads wrong, or cannot read.
bool readHere(const DicomHeader &header)
{
  const StoredPixels &stored = header.stored;
  const PixelLayout &layout = stored.layout;
  // This comes first: a short file with a palette, for instance, still goes to ITK's IO, since
  // nothing here could decode it.
  if (!decodedHere(header))
    return false;
  return header.photometric == "MONOCHROME1" || layout.bitsAllocated == 1 ||
         (stored.bigEndian && layout.bitsAllocated == 32) ||
         (stored.rle && layout.samples > 1 && layout.bitsAllocated > 8) || header.rtDoseWithoutFrameCount ||
         pixelDataShort(header);
}

// Narrower than readHere on purpose of the decoder: a MONOCHROME1 image of 12 allocated bits is
// claimed here but fails this test, so it is refused with a message. Single-bit pixels must have
// one sample.
bool valuesDecoded(const PixelLayout &layout)
{
  const unsigned bits = layout.bitsAllocated;
  return (bits == 1 ? layout.samples == 1 : bits == 8 || bits == 16 || bits == 32) && layout.frames > 0;
}

// Must name the type that writeModalityValues writes for the same StoredPixels, since ITK sizes
// the buffer by it. The default case is four bytes, as valuesDecoded has let only 1, 8, 16 and 32
// bits through.
itk::IOComponentEnum componentTypeOf(const StoredPixels &stored)
{
  using C = itk::IOComponentEnum;
  if (stored.rescaled())
    return C::DOUBLE;
  switch (stored.layout.bytesPerValue())
  {
    case 1:
      return stored.isSigned ? C::CHAR : C::UCHAR;
    case 2:
      return stored.isSigned ? C::SHORT : C::USHORT;
    default:
      return stored.isSigned ? C::INT : C::UINT;
  }
}

[[noreturn]] void refuse(const std::string &message)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, message, ITK_LOCATION);
}

// GDCM reads the Pixel Data of a big-endian file whose value
// representation is OW as 16-bit words and swaps each into the machine's
// order; this puts the file's bytes back, whatever the size of a value.
void undoWordSwap(std::vector<std::uint8_t> &bytes)
{
  // On a little-endian machine the file's bytes 01 02 03 04 arrive as 02 01 04 03, and swapping
  // each pair restores them. The order within a whole value is settled later, in
  // valuesOfUncompressedData.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    std::swap(bytes[i], bytes[i + 1]);
}

std::vector<std::uint8_t> valuesOfRleData(const gdcm::DataElement &pixelData, const PixelLayout &layout)
{
  const gdcm::SequenceOfFragments *fragments = pixelData.GetSequenceOfFragments();
  // The loop below uses the frame's number as the fragment's index, so the two counts must agree.
  if (!fragments || fragments->GetNumberOfFragments() != layout.frames)
    throw PixelDataError("its RLE pixel data do not hold one fragment for each of its " +
                         std::to_string(layout.frames) + " frames");
  const std::uint64_t frameBytes = layout.pixelsPerFrame() * layout.samples * layout.bytesPerValue();
  std::vector<std::uint8_t> values(frameBytes * layout.frames);
  for (std::uint64_t frame = 0; frame < layout.frames; ++frame)
  {
    const gdcm::ByteValue *fragment = fragments->GetFragment(frame).GetByteValue();
    if (!fragment)
      throw PixelDataError("its RLE fragment " + std::to_string(frame + 1) + " is empty");
    decodeRleFrame(reinterpret_cast<const std::uint8_t *>(fragment->GetPointer()), fragment->GetLength(), layout,
                   values.data() + frame * frameBytes);
  }
  return values;
}

// Gives values in the machine's byte order with the samples of a pixel side by side, from either
// encoding. A PixelDataError from here is turned into ITK's exception by Read.
std::vector<std::uint8_t> valuesOfPixelData(const gdcm::DataElement &pixelData, const StoredPixels &stored)
{
  if (stored.rle)
    return valuesOfRleData(pixelData, stored.layout);
  const gdcm::ByteValue *value = pixelData.GetByteValue();
  if (!value || value->GetLength() < stored.layout.storedBytes())
    throw PixelDataError("its pixel data are shorter than its header says");
  // A copy, because the swap below works in place and the data set's own value is read-only.
  std::vector<std::uint8_t> bytes(value->GetPointer(), value->GetPointer() + stored.layout.storedBytes());
  if (stored.bigEndian && pixelData.GetVR() == gdcm::VR::OW)
    undoWordSwap(bytes);
  return valuesOfUncompressedData(bytes.data(), stored);
}
} // namespace

const std::optional<DicomHeader> &DicomImageIO::headerOf(const std::string &fileName)
{
  // A failed parse is kept too, as an empty header, so it is not tried again. The name alone is
  // the key, and the returned reference holds only until a call with another name.
  if (!m_Header || m_Header->first != fileName)
    m_Header.emplace(fileName, dicomHeaderOf(fileName));
  return m_Header->second;
}

bool DicomImageIO::CanReadFile(const char *fileName)
{
  const std::optional<DicomHeader> &header = headerOf(fileName);
  // The order matters: ITK's own check is not reached for a file that is read here.
  return (header && readHere(*header)) || Superclass::CanReadFile(fileName);
}

void DicomImageIO::ReadImageInformation()
{
  // Cleared first and set only on the last line, so that a refusal or a file for ITK's IO never
  // leaves Read with the layout of an earlier file.
  m_Stored.reset();
  const std::optional<DicomHeader> &header = headerOf(m_FileName);
  if (!header || !readHere(*header))
    return Superclass::ReadImageInformation();
  const PixelLayout &layout = header->stored.layout;
  if (!valuesDecoded(layout))
    refuse("The image file " + m_FileName + " cannot be read: its " + std::to_string(layout.columns) + " x " +
           std::to_string(layout.rows) + " pixels of " + std::to_string(layout.samples) + " samples of " +
           std::to_string(layout.bitsAllocated) + " bits in " + std::to_string(layout.frames) +
           " frames are not pixels that it reads");
  // Checked after the layout, so that the sizes in the message are those of a supported pixel
  // format. The difference cannot wrap, as the file holds fewer bytes than needed.
  if (pixelDataShort(*header))
    refuse("The image file " + m_FileName + " is too short: its header asks for " +
           std::to_string(layout.storedBytes()) + " bytes of pixel data, but the file holds " +
           std::to_string(header->pixelBytesInFile) + ", " +
           std::to_string(layout.storedBytes() - header->pixelBytesInFile) + " bytes too few.");

  // The number of dimensions is set before the sizes, because it makes room for them. One frame
  // gives a 2D image.
  SetNumberOfDimensions(layout.frames > 1 ? 3 : 2);
  SetDimensions(0, layout.columns);
  SetDimensions(1, layout.rows);
  if (layout.frames > 1)
    SetDimensions(2, layout.frames);
  SetNumberOfComponents(layout.samples);
  SetPixelType(layout.samples == 3 ? itk::IOPixelEnum::RGB : itk::IOPixelEnum::SCALAR);
  SetComponentType(componentTypeOf(header->stored));
  m_Stored = header->stored;
}

void DicomImageIO::Read(void *buffer)
{
  if (!m_Stored)
    return Superclass::Read(buffer);
  const QuietGdcm quiet;
  gdcm::Reader reader;
  reader.SetFileName(m_FileName.c_str());
  const gdcm::DataSet &dataSet = reader.GetFile().GetDataSet();
  if (!reader.Read() || !dataSet.FindDataElement(pixelDataTag))
    refuse("The image file " + m_FileName + " cannot be read: GDCM finds no pixel data in it");
  try
  {
    // Decoding finishes before the first value is written, so pixel data that are refused leave
    // the buffer untouched.
    writeModalityValues(valuesOfPixelData(dataSet.GetDataElement(pixelDataTag), *m_Stored), *m_Stored, buffer);
  }
  catch (const PixelDataError &error)
  {
    refuse("The image file " + m_FileName + " cannot be read: " + error.what());
  }
}

void registerDicomImageIOFactory()
{
  StandInFactory<DicomImageIO>::registerFor("itkGDCMImageIO",
                                            "GDCM Image IO, with the stored values of the files that it reads wrong");
}
} // namespace storedvalues
