#include "imagechecks/storedData.h"

#include "imagechecks/bmpRunLengths.h"
#include "filenames/fileNames.h"
#include "imagechecks/jpegScans.h"
#include "imagechecks/metaImageHeader.h"
#include "imagechecks/moduleFormatHeaders.h"
#include "imagechecks/niftiHeader.h"
#include "imagechecks/nrrdHeader.h"

#include "itkGiplImageIO.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "itkNrrdImageIO.h"
#include "itkVTKImageIO.h"

#include <cstdlib>
#include <sstream>

namespace imagechecks
{

namespace
{
constexpr std::uint64_t giplHeaderLength = 256;
constexpr std::uint64_t bioRadHeaderLength = 76;

// The values of the image, every component of every voxel, counted anew:
// ITK's own count wraps round for sizes that no file holds.
std::uint64_t valuesOf(const itk::ImageIOBase &io)
{
  std::uint64_t values = io.GetNumberOfComponents();
  for (unsigned k = 0; k < io.GetNumberOfDimensions(); ++k)
    values = cappedProduct(values, io.GetDimensions(k));
  return values;
}

std::uint64_t bytesOf(const itk::ImageIOBase &io)
{
  return cappedProduct(valuesOf(io), io.GetComponentSize());
}

StoredData inOneFile(const std::string &file, DataEncoding encoding, std::uint64_t amount)
{
  StoredData data;
  data.files = DataFileList::fromNames("", {file});
  data.encoding = encoding;
  data.amountPerFile = amount;
  return data;
}

StoredData unreadable(const std::string &file, const std::string &because)
{
  StoredData data = inOneFile(file, DataEncoding::Unreadable, 0);
  data.unreadableBecause = because;
  return data;
}

// A share of the whole for each file, rounded up: an honest header splits
// its data evenly.
std::uint64_t shareOf(std::uint64_t whole, std::uint64_t files)
{
  return files == 0 ? whole : whole / files + (whole % files != 0);
}

// A number as a person would write it: 2, 0.5, 1e+20.
std::string shortest(float value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

// A compressed single file (.nii.gz, .hdr.gz/.img.gz) holds the header and
// the voxels in one gzip stream; vox_offset counts in its inflated bytes.
StoredData niftiData(const itk::ImageIOBase &io)
{
  const std::string headerFile = niftiHeaderFileOf(io.GetFileName());
  const std::optional<NiftiHeader> header = readNiftiHeader(headerFile);
  if (!header)
    return unreadable(headerFile, "its NIfTI header cannot be read");
  if (!hasVoxelOffset(*header))
    return unreadable(headerFile, "its header gives vox_offset = " + shortest(header->voxOffset) +
                                    ", which is no byte offset of its voxels");
  const std::string dataFile = niftiDataFileOf(headerFile, header->singleFile);
  const unsigned bytesPerValue = niftiBytesPerValue(header->datatype);
  // A datatype unknown here is one that ITK maps on its own: its count holds.
  const std::uint64_t bytes = bytesPerValue ? cappedProduct(valuesOf(io), bytesPerValue) : bytesOf(io);
  const bool compressed = filenames::hasSuffix(dataFile, ".gz");
  StoredData data = inOneFile(dataFile, compressed ? DataEncoding::GzipFile : DataEncoding::Raw, bytes);
  (compressed ? data.skip : data.offset) = niftiVoxelOffset(*header);
  return data;
}

// ITK's MetaImage reader takes CompressedDataSize as a floating-point
// number and allocates that many bytes, whatever it is; a value that is no
// number of bytes is refused. The check of the stream then refuses one that
// reaches beyond the file's end.
std::optional<std::uint64_t> compressedLengthOf(const std::string &text)
{
  const double length = std::strtod(text.c_str(), nullptr);
  if (!(length >= 0 && length < 0x1p63))
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Without CompressedDataSize, ITK's MetaImage reader inflates the data
// file from its first byte to its end, which for LOCAL data is the header:
// such a file holds nothing that it can inflate.
StoredData metaImageStream(const std::string &fileName, StoredData data, const MetaImageHeader &header,
                           std::uint64_t headerSize)
{
  data.encoding = DataEncoding::ZlibStream;
  if (!header.compressedDataSize)
  {
    data.offset = 0;
    data.streamLength = UINT64_MAX;
    return data;
  }
  const std::optional<std::uint64_t> length = compressedLengthOf(*header.compressedDataSize);
  if (!length)
    return unreadable(fileName, "its header gives CompressedDataSize = " + *header.compressedDataSize +
                                  ", which is no number of bytes");
  data.offset = isLocal(header.elementDataFile) ? header.length : headerSize;
  data.streamLength = *length;
  return data;
}

// Text data (BinaryData = False) are numbers that ITK's MetaImage reader
// reads as doubles, one after another. Read into a volume, text data of
// other than three dimensions make it write past the end of its buffer.
StoredData metaImageText(const itk::ImageIOBase &io, StoredData data)
{
  const unsigned dimensions = io.GetNumberOfDimensions();
  if (dimensions != 3)
  {
    const std::string because = "ITK's MetaImage reader writes past its buffer when it reads text data of " +
                                std::to_string(dimensions) + " dimensions as a volume";
    return unreadable(io.GetFileName(), because);
  }
  data.encoding = DataEncoding::StreamNumbers;
  data.numberType = itk::IOComponentEnum::DOUBLE;
  data.amountPerFile = shareOf(valuesOf(io), data.files.size());
  return data;
}

StoredData metaImageData(itk::MetaImageIO &io)
{
  const MetaImageHeader header = readMetaImageHeader(io.GetFileName());
  MetaImage *meta = io.GetMetaImagePointer();
  StoredData data;
  data.files = header.dataFiles;
  if (data.files.size() == 0)
    return unreadable(io.GetFileName(), "its MetaImage header names no data file that can be read");
  data.amountPerFile = shareOf(bytesOf(io), data.files.size());
  // HeaderSize -1 puts the data at the end of the file; checking them from
  // its start asks for the same length.
  const std::uint64_t headerSize =
    meta->HeaderSize() > 0 ? static_cast<std::uint64_t>(meta->HeaderSize()) : 0;
  data.offset = isLocal(header.elementDataFile) ? header.length : headerSize;
  if (meta->CompressedData())
    return metaImageStream(io.GetFileName(), data, header, headerSize);
  if (!meta->BinaryData())
    return metaImageText(io, data);
  return data;
}

DataEncoding nrrdEncoding(const std::string &name)
{
  if (name == "raw")
    return DataEncoding::Raw;
  if (name == "gzip" || name == "gz")
    return DataEncoding::GzipFile;
  if (name == "bzip2" || name == "bz2")
    return DataEncoding::Bzip2File;
  if (name == "ascii" || name == "text" || name == "txt")
    return DataEncoding::Words;
  if (name == "hex")
    return DataEncoding::HexDigits;
  return DataEncoding::Unreadable;
}

// Line skip counts in the file as it is; byte skip too, but in the
// inflated bytes of gzip and bzip2 data, and -1 (raw data only) puts the data at the
// end of the file, which asks for the same length as data right behind
// the skipped lines.
StoredData nrrdData(const itk::ImageIOBase &io)
{
  const std::optional<NrrdHeader> header = readNrrdHeader(io.GetFileName());
  if (!header)
    return unreadable(io.GetFileName(), "its NRRD header cannot be read");
  StoredData data;
  data.files = header->dataFiles;
  data.encoding = nrrdEncoding(header->encoding);
  if (data.files.size() == 0)
    return unreadable(io.GetFileName(), "its NRRD header names no data file that can be read");
  if (data.encoding == DataEncoding::Unreadable)
    return unreadable(io.GetFileName(),
                      "ITK's NRRD reader does not read data in the " + header->encoding + " encoding");
  data.offset = header->dataOffset;
  data.linesToSkip = header->lineSkip;
  data.skip = header->byteSkip > 0 ? static_cast<std::uint64_t>(header->byteSkip) : 0;
  const std::uint64_t files = data.files.size();
  switch (data.encoding)
  {
    case DataEncoding::Words:
      data.amountPerFile = shareOf(valuesOf(io), files);
      break;
    case DataEncoding::HexDigits:
      data.amountPerFile = cappedProduct(2, shareOf(bytesOf(io), files));
      break;
    default:
      data.amountPerFile = shareOf(bytesOf(io), files);
      break;
  }
  return data;
}

StoredData vtkData(itk::VTKImageIO &io)
{
  const bool text = io.GetFileType() == itk::IOFileEnum::ASCII;
  StoredData data = text ? inOneFile(io.GetFileName(), DataEncoding::StreamNumbers, valuesOf(io))
                         : inOneFile(io.GetFileName(), DataEncoding::Raw, bytesOf(io));
  data.offset = static_cast<std::uint64_t>(io.GetHeaderSize());
  data.numberType = io.GetComponentType();
  return data;
}

// ITK's BMP reader reads RLE8 codes of 8-bit pixels, as many bytes of them
// as the header gives, and looks 24-bit ones up in a palette that such a
// file has not; it reads an uncompressed file (32-bit pixels whatever the
// compression) row by row, each row padded to four bytes.
StoredData bmpData(const itk::ImageIOBase &io)
{
  const std::string &file = io.GetFileName();
  const std::optional<BmpLayout> bmp = readBmpLayout(file);
  if (!bmp)
    return unreadable(file, "its BMP header cannot be read");
  if (bmp->pixelOffset < 0)
    return unreadable(file, "its header gives bfOffBits = " + std::to_string(bmp->pixelOffset) +
                              ", which is no byte offset of its pixels");
  const std::uint64_t width = io.GetDimensions(0);
  const std::uint64_t height = io.GetNumberOfDimensions() > 1 ? io.GetDimensions(1) : 1;
  const auto offset = static_cast<std::uint64_t>(bmp->pixelOffset);
  const bool runLengths = bmp->compression == 1 && bmp->depth != 32;
  if (runLengths && bmp->depth != 8)
    return unreadable(file, "its " + std::to_string(bmp->depth) +
                              "-bit pixels are RLE8 codes, which ITK's BMP reader looks up in a palette "
                              "that such a file has not");
  const std::string fault = runLengths ? runLengthFault(file, offset, bmp->codeBytes, width, height) : "";
  if (!fault.empty())
    return unreadable(file, fault);
  const std::uint64_t rowBytes = cappedProduct(width, bmp->depth) / 8;
  const std::uint64_t paddedRowBytes = cappedProduct(shareOf(rowBytes, 4), 4);
  const std::uint64_t rows = height == 0 ? 0 : cappedSum(cappedProduct(paddedRowBytes, height - 1), rowBytes);
  StoredData data = inOneFile(file, DataEncoding::Raw, runLengths ? bmp->codeBytes : rows);
  data.offset = offset;
  return data;
}

// ITK's MRC and BioRad readers read the voxels from behind the header;
// the MRC reader has read its extended header with the header.
StoredData behindHeader(const itk::ImageIOBase &io, std::uint64_t headerLength)
{
  StoredData data = inOneFile(io.GetFileName(), DataEncoding::Raw, bytesOf(io));
  data.offset = headerLength;
  return data;
}

StoredData mrcData(const itk::ImageIOBase &io)
{
  const std::optional<std::uint64_t> offset = mrcVoxelOffset(io.GetFileName());
  return offset ? behindHeader(io, *offset) : unreadable(io.GetFileName(), "its MRC header cannot be read");
}

StoredData giplData(const itk::ImageIOBase &io)
{
  const bool compressed = filenames::hasSuffix(io.GetFileName(), ".gz");
  StoredData data =
    inOneFile(io.GetFileName(), compressed ? DataEncoding::GzipFile : DataEncoding::Raw, bytesOf(io));
  (compressed ? data.skip : data.offset) = giplHeaderLength;
  return data;
}

// A JPEG file's coded data are no bytes that a length could be asked of;
// only data that cannot hold the pixels are told.
std::optional<StoredData> jpegData(const itk::ImageIOBase &io)
{
  const std::string fault = jpegScanFault(io.GetFileName());
  if (fault.empty())
    return std::nullopt;
  return unreadable(io.GetFileName(), fault);
}
} // namespace

std::uint64_t cappedSum(std::uint64_t a, std::uint64_t b)
{
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t cappedProduct(std::uint64_t a, std::uint64_t b)
{
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::optional<StoredData> storedDataOf(itk::ImageIOBase &io)
{
  // ITK's MetaImage reader reads past the end of its own arrays for an
  // image of no dimensions.
  if (io.GetNumberOfDimensions() == 0)
    return unreadable(io.GetFileName(), "its header gives the image no dimensions");
  if (dynamic_cast<itk::NiftiImageIO *>(&io))
    return niftiData(io);
  if (auto *meta = dynamic_cast<itk::MetaImageIO *>(&io))
    return metaImageData(*meta);
  if (dynamic_cast<itk::NrrdImageIO *>(&io))
    return nrrdData(io);
  if (auto *vtk = dynamic_cast<itk::VTKImageIO *>(&io))
    return vtkData(*vtk);
  if (dynamic_cast<itk::GiplImageIO *>(&io))
    return giplData(io);
  // The formats of loadable modules, whose classes the program does not
  // link, are told by name.
  const std::string format = io.GetNameOfClass();
  if (format == "BMPImageIO")
    return bmpData(io);
  if (format == "MRCImageIO")
    return mrcData(io);
  if (format == "BioRadImageIO")
    return behindHeader(io, bioRadHeaderLength);
  if (format == "JPEGImageIO")
    return jpegData(io);
  return std::nullopt;
}

std::optional<StoredData> writtenStimulateData(itk::ImageIOBase &io)
{
  if (std::string(io.GetNameOfClass()) != "StimulateImageIO")
    return std::nullopt;
  return inOneFile(filenames::filesOfImage(io.GetFileName()).back(), DataEncoding::Raw, bytesOf(io));
}

} // namespace imagechecks
