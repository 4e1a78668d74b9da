#ifndef STOREDDATA_H
#define STOREDDATA_H

#include "imagechecks/dataFileList.h"

#include "itkImageIOBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace imagechecks
{

// How an image file stores the image's data, told from its header: which
// files hold them, where in each file they begin, how they are written
// and how much of them ITK's reader takes from each file. Counted in what
// the file stores (two bytes for a 16-bit integer that ITK hands over as
// a float after scaling), not in what ITK hands over.

enum class DataEncoding
{
  Raw,           // bytes as they are
  GzipFile,      // the file from 'offset' on, inflated as zlib's gzread does it
  Bzip2File,     // the file from 'offset' on, its bzip2 streams inflated one after another
  ZlibStream,    // one zlib or gzip stream of at most 'streamLength' bytes
  StreamNumbers, // numbers in text, read as a C++ stream reads 'numberType'
  Words,         // numbers in text, one per word
  HexDigits,     // two hexadecimal digits per byte
  Unreadable     // a way of storing data that ITK's reader does not read
};

struct StoredData
{
  DataFileList files;
  DataEncoding encoding = DataEncoding::Raw;
  std::uint64_t offset = 0;      // bytes of each file before its data, or before its stream
  std::uint64_t linesToSkip = 0; // lines of each file passed over behind 'offset'
  // Bytes passed over behind those lines: counted in the inflated bytes of
  // a GzipFile or Bzip2File, in the file's own bytes otherwise.
  std::uint64_t skip = 0;
  std::uint64_t streamLength = 0; // ZlibStream: the most bytes of the file that the stream takes
  // Bytes (numbers, words, hexadecimal digits) that ITK's reader takes
  // from each file.
  std::uint64_t amountPerFile = 0;
  itk::IOComponentEnum numberType = itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
  std::string unreadableBecause; // Unreadable: why
};

// Sums and products of amounts that stop at the largest 64-bit number
// rather than wrap round: a header may claim any amount.
std::uint64_t cappedSum(std::uint64_t a, std::uint64_t b);
std::uint64_t cappedProduct(std::uint64_t a, std::uint64_t b);

// How the image behind a reader's image IO (which has read the header)
// stores its data, for NIfTI, Analyze, NRRD, MetaImage, VTK, GIPL, BMP,
// MRC and BioRad files, and for JPEG files whose coded data cannot hold
// their pixels (jpegScans.h); none for any other format (compressed ones,
// or Stimulate files, whose short data ITK's reader refuses itself).
std::optional<StoredData> storedDataOf(itk::ImageIOBase &io);

// How a Stimulate image that ITK's writer has just written under the
// reader's file name stores its data: raw, in the .sdt file beside the
// header, which the header names; none for any other format. For checking
// what was written only: a file that is read may name another data file,
// and ITK's reader finds and measures that one itself.
std::optional<StoredData> writtenStimulateData(itk::ImageIOBase &io);

} // namespace imagechecks

#endif
