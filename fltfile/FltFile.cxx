#include "fltfile/FltFile.h"

#include "filenames/fileNames.h"
#include "fltfile/fltHeader.h"
#include "fltfile/fltLimits.h"
#include "fltfile/fltValues.h"
#include "fltfile/myendian.h"
#include "outputs/outputFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
using fltfile::floatDataType;
using fltfile::maxSamplesOfEmptyVolumes;

// A fresh array of megabytes costs a page fault per 4 KiB page as the read
// fills it, which dominates reading a large file. Asking for huge pages
// and mapping the array at once spares most of that (and all of it in a
// heap that prepareHeapForFile has prepared). Both are hints: where the
// kernel does not take them, the read works as before.
void prepareLargeArray(float *values, std::uint32_t count)
{
  const std::uintptr_t hugePage = 2 << 20;
  const std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(values);
  const std::uintptr_t end = begin + std::uintptr_t{count} * sizeof(float);
  if (end - begin < hugePage)
    return;
  // The hint covers whole pages, the one where the array starts included;
  // it changes no byte of them.
  const std::uintptr_t firstPage = begin & ~(page - 1);
  madvise(reinterpret_cast<void *>(firstPage), end - firstPage, MADV_HUGEPAGE);
  // Mapping in advance only the pages that lie wholly inside the array.
  const std::uintptr_t firstWholePage = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t lastWholePageEnd = end & ~(page - 1);
  madvise(reinterpret_cast<void *>(firstWholePage), lastWholePageEnd - firstWholePage,
          MADV_POPULATE_WRITE);
}

void printValueLine(const std::vector<float> &signal)
{
  for (float value : signal)
    std::cout << value << " ";
  std::cout << std::endl;
}
} // namespace

FltFile::FltFile(const char *fileName, char byteOrder) : FltFile(fileName, byteOrder, Samples::Loaded)
{
}

FltFile::FltFile(const char *fileName, char byteOrder, Samples samples)
    : m_cReadOrder(byteOrder), m_eSamples(samples)
{
  Read(fileName);
}

FltFile::~FltFile()
{
  emptyHeader();
}

// 1, then the running products s0, s0*s1, ... over all sizes, in unsigned
// 32-bit arithmetic: entry k is the distance in values between neighbours
// along dimension k.
std::vector<std::uint32_t> FltFile::cumulativeProducts(const std::vector<std::uint32_t> &sizes)
{
  std::vector<std::uint32_t> products{1};
  for (std::uint32_t size : sizes)
    products.push_back(products.back() * size);
  return products;
}

int FltFile::Read(const char *fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::error_code error;
  if (!in || std::filesystem::is_directory(fileName, error))
  {
    std::cerr << "Unable to open file " << fileName << std::endl;
    return -1;
  }
  if (ReadHeader(in) == -1)
    return -1;
  if (m_nDataType != floatDataType)
  {
    // Formatted the way printf formats it, and written through the same
    // stream as all other progress text, so that --quiet silences it too.
    char message[64];
    std::snprintf(message, sizeof message, " ERROR: Won't read data type %ld.\n", static_cast<long>(m_nDataType));
    std::cout << message;
    return -1;
  }
  std::cout << " Datatype is float.\n";
  if (!isWithinFormatLimits() || !holdsDataSection(fileName))
    return -1;
  if (m_eSamples == Samples::InFile && openForSampleReads(fileName))
  {
    m_bOpen = true;
    return 1;
  }
  return ReadFloat(in);
}

int FltFile::ReadHeader(std::istream &in)
{
  fltfile::Header header;
  const fltfile::HeaderWords outcome = fltfile::readHeaderWords(in, header);
  m_nDimension = header.dimension;
  m_bSwapped = header.bigEndian != (m_cMachineOrder == 'b');
  if (outcome == fltfile::HeaderWords::DimensionCount)
  {
    std::cerr << " ERROR: Can't read non-4D or non-3D data set.\n";
    return -1;
  }
  if (outcome == fltfile::HeaderWords::CutShort)
  {
    std::cerr << " ERROR: The file ends inside the header.\n";
    return -1;
  }
  m_nSize = header.sizes;
  m_nVolume = cumulativeProducts(m_nSize);
  if (m_nDimension == 4)
    m_nSampTotal = m_nSize[3];
  m_nDataType = header.dataType;
  m_nElemsTotal = header.elementCount;
  return 1;
}

bool FltFile::isWithinFormatLimits() const
{
  if (!fltfile::isWithinFltLimits(m_nSize, m_nSize.size()))
  {
    std::cerr << " ERROR: Won't read a data set beyond the limits of the FLT format"
                 " (fewer than 1073741824 voxels per volume, fewer than 4294967296 values in"
                 " all).\n";
    return false;
  }
  if (m_nVolume[3] == 0 && m_nSampTotal > fltfile::maxSamplesOfEmptyVolumes)
  {
    std::cerr << " ERROR: Won't read " << m_nSampTotal
              << " samples of empty volumes (at most " << fltfile::maxSamplesOfEmptyVolumes << ").\n";
    return false;
  }
  return true;
}

// Checked before anything is allocated, so that a header promising more
// than the file holds is refused instead of handing out unread memory.
bool FltFile::holdsDataSection(const char *fileName) const
{
  const std::optional<std::uint64_t> actual = filenames::regularFileSize(fileName);
  if (!actual)
    return true; // not a regular file: ReadFloat notices a short read
  const std::uint64_t headerBytes = 4 * (std::uint64_t{m_nDimension} + 3);
  const std::uint64_t expected =
    headerBytes + 4 * std::uint64_t{m_nVolume[3]} * std::uint64_t{m_nSampTotal};
  if (*actual >= expected)
    return true;
  std::cerr << " ERROR: File " << fileName << " is too short: its header asks for " << expected
            << " bytes, but the file holds " << *actual << " bytes.\n";
  return false;
}

bool FltFile::valuesNeedSwapping() const
{
  if (m_cReadOrder == 0)
    return m_bSwapped;
  if (static_cast<signed char>(m_cReadOrder) > 0)
    return m_cReadOrder != m_cMachineOrder;
  return false;
}

int FltFile::ReadFloat(std::istream &in)
{
  if (m_nDataType != floatDataType)
  {
    std::cerr << " ERROR: Data type is not 32bit float.\n";
    return -1;
  }
  const std::uint32_t count = m_nVolume[3];
  const std::streamsize bytes = static_cast<std::streamsize>(count) * 4;
  const bool swap = valuesNeedSwapping();
  for (std::uint32_t t = 0; t < m_nSampTotal; ++t)
  {
    std::unique_ptr<float[]> sample(new float[count]);
    prepareLargeArray(sample.get(), count);
    in.read(reinterpret_cast<char *>(sample.get()), bytes);
    if (in.gcount() != bytes)
    {
      std::cerr << " ERROR: The data section ends inside sample " << t << ".\n";
      return -1;
    }
    if (swap)
      swapEachFloat(sample.get(), count);
    m_vData.push_back(sample.get());
    sample.release();
  }
  m_bOpen = true;
  return 1;
}

void FltFile::PrintHeader() const
{
  if (!m_bOpen)
  {
    std::cerr << "Empty Object!\n";
    return;
  }
  const char *rule = "=====================================================\n";
  std::cout << rule;
  std::cout << " Total number of dimensions : " << m_nDimension << std::endl;
  std::uint32_t product = 1;
  for (std::size_t i = 0; i < m_nSize.size(); ++i)
  {
    std::cout << " Size in dim[" << i << "]: " << m_nSize[i] << std::endl;
    product *= m_nSize[i];
  }
  std::cout << " Calculated total number of data elements is " << product << std::endl;
  std::cout << " Data type is " << m_nDataType << std::endl;
  std::cout << " Total number of data elements is " << m_nElemsTotal << std::endl;
  std::cout << " # of samples is " << m_nSampTotal << std::endl;
  for (std::size_t i = 0; i < m_nVolume.size(); ++i)
    std::cout << " Number in m_nVolume[" << i << "]: " << m_nVolume[i] << std::endl;
  std::cout << rule;
}

int FltFile::ReadSignal(std::vector<float> &signal, std::uint32_t position) const
{
  signal.clear();
  if (m_nVolume.size() < 4 || position >= m_nVolume[3])
  {
    std::cerr << "position out of range\n";
    return -1;
  }
  // Only the samples that the object holds or can read: after a write it
  // has none.
  float value;
  for (std::uint32_t t = 0; t < m_nSampTotal && valueOfSample(t, position, value); ++t)
    signal.push_back(value);
  return 1;
}

int FltFile::ReadSignal(std::vector<float> &signal, const std::uint32_t *coordinates) const
{
  for (std::size_t k = 0; k < 3; ++k)
  {
    if (k >= m_nSize.size() || coordinates[k] >= m_nSize[k])
    {
      std::cerr << "coordinate out of range\n";
      return -1;
    }
  }
  return ReadSignal(signal, coordinates[0] * m_nVolume[0] + coordinates[1] * m_nVolume[1] +
                              coordinates[2] * m_nVolume[2]);
}

// Whether the object holds a whole data set: the three sizes of a volume
// and one array per sample, as after a read (not after a write).
bool FltFile::holdsDataSet() const
{
  return m_nSize.size() >= 3 && m_nVolume.size() >= 4 &&
         (m_vData.size() >= m_nSampTotal || m_nFile >= 0);
}

void FltFile::CheckData() const
{
  if (!is_open())
    return;
  // The lookups are made only when there are values to look up; otherwise
  // each title is followed by an empty value line.
  const bool lookUp = holdsDataSet();
  std::vector<float> signal;

  const std::uint32_t secondVoxel[3] = {1, 0, 0};
  if (lookUp)
    ReadSignal(signal, secondVoxel);
  std::cout << "The signal at second voxel [1,0,0]:" << std::endl;
  printValueLine(signal);

  const std::uint32_t voxels = static_cast<std::uint32_t>(volume());
  const std::uint32_t middle = voxels / 2;
  if (lookUp)
    ReadSignal(signal, middle);
  std::cout << "The signal at position (" << middle << "):\n";
  printValueLine(signal);

  const std::uint32_t last = voxels - 1;
  if (lookUp)
    ReadSignal(signal, last);
  std::cout << "The signal at last voxel (" << last << "):\n";
  printValueLine(signal);
}

void FltFile::emptyHeader()
{
  closeSampleFile();
  for (float *sample : m_vData)
    delete[] sample;
  m_vData.clear();
  m_nSize.clear();
  m_nVolume.clear();
}

std::int32_t FltFile::getVolume() const
{
  if (!m_bOpen || m_nVolume.size() < 4)
    return -1;
  return static_cast<std::int32_t>(m_nVolume[3]);
}
