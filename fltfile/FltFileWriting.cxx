#include "fltfile/FltFile.h"

#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"
#include "outputs/outputFile.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

// The write side of FltFile: a data set written whole from a volume list,
// or a sample at a time as a source hands the samples over; either way
// staged, checked and committed by rename as one (outputFile.h).

namespace
{
using fltfile::floatDataType;

// How many arrays the writer takes values from: one per volume, or one
// per z-slice of a 3D data set when the caller cuts it that way.
std::uint32_t samplesToWrite(const std::vector<std::uint32_t> &sizes, bool perSlice)
{
  if (sizes.size() == 4)
    return sizes[3];
  if (sizes.size() == 3 && perSlice)
    return sizes[2];
  return 1;
}

void reportCannotOpen(const char *fileName, const std::string &reason)
{
  std::cerr << "Cannot write " << fileName << ": " << reason << "\n";
  std::cerr << "Unable to open file " << fileName << std::endl;
}
} // namespace

int FltFile::WriteFile(const char *fileName, const std::vector<float *> &volumes,
                       const std::vector<std::uint32_t> &sizes, char byteOrder, bool perSlice)
{
  return WriteFile(fileName, volumes, sizes, byteOrder, perSlice, {});
}

int FltFile::WriteFile(const char *fileName, const std::vector<float *> &volumes,
                       const std::vector<std::uint32_t> &sizes, char byteOrder, bool perSlice,
                       std::vector<outputs::CompanionFile> companions, std::vector<std::string> oldFilesToRemove)
{
  // The list may be this object's own (getData()), which the write
  // replaces: it is copied, and the samples that the object held are
  // freed only once the new ones are written.
  const std::vector<float *> arrays = volumes;
  const std::uint32_t samples = samplesToWrite(sizes, perSlice);
  if (volumes.size() < samples)
  {
    std::cerr << " ERROR: The volume list holds " << volumes.size()
              << " arrays, but the sizes ask for " << samples << ".\n";
    return -1;
  }
  return writeDataSet(fileName, [&arrays](std::uint32_t sample) -> const float * { return arrays[sample]; },
                      sizes, byteOrder, perSlice, std::move(companions), std::move(oldFilesToRemove));
}

int FltFile::WriteSamples(const char *fileName, const SampleSupplier &samples,
                          const std::vector<std::uint32_t> &sizes, char byteOrder,
                          std::vector<outputs::CompanionFile> companions, std::vector<std::string> oldFilesToRemove)
{
  return writeDataSet(fileName, samples, sizes, byteOrder, false, std::move(companions), std::move(oldFilesToRemove));
}

int FltFile::writeDataSet(const char *fileName, const SampleSupplier &samples, const std::vector<std::uint32_t> &sizes,
                          char byteOrder, bool perSlice, std::vector<outputs::CompanionFile> companions,
                          std::vector<std::string> oldFilesToRemove)
{
  // The size list may be this object's own (getSize()), which the write
  // replaces.
  const std::vector<std::uint32_t> sizesWritten = sizes;
  outputs::OutputFile file(fileName, std::move(companions), std::move(oldFilesToRemove));
  if (!file.open())
  {
    reportCannotOpen(fileName, file.failure());
    return -1;
  }

  const std::vector<std::unique_ptr<float[]>> heldBefore(m_vData.begin(), m_vData.end());
  m_vData.clear();
  emptyHeader();
  describeWrittenDataSet(sizesWritten, perSlice);
  m_cWriteOrder = byteOrder;
  m_bOpen = true;

  if (WriteHeader(file.stream()) == -1)
  {
    std::cerr << " Errors occured when trying to write the header\n ";
    return -1;
  }
  if (m_nDataType != floatDataType)
  {
    std::cerr << " ERROR: Won't read data type " << m_nDataType << std::endl;
    return -1;
  }
  if (!writeSamples(file.stream(), samples))
    return -1;
  if (!file.commit())
  {
    std::cerr << "Unable to write file " << fileName << ": " << file.failure() << std::endl;
    return -1;
  }
  return 1;
}

// Sets the header members from the sizes and reports them.
void FltFile::describeWrittenDataSet(const std::vector<std::uint32_t> &sizes, bool perSlice)
{
  m_nSize = sizes;
  m_nDimension = static_cast<std::uint32_t>(m_nSize.size());
  m_nVolume = cumulativeProducts(m_nSize);
  std::cout << "m_nVolume: [";
  for (std::uint32_t product : m_nVolume)
    std::cout << product << " ";
  std::cout << "]" << std::endl;
  m_nElemsTotal = m_nVolume.back();
  m_nSampTotal = samplesToWrite(m_nSize, perSlice);
  std::cout << "m_nElemsTotal " << m_nElemsTotal << std::endl;
  std::cout << "m_nSampTotal " << m_nSampTotal << std::endl;
}

int FltFile::WriteHeader(std::ostream &out)
{
  if (m_nSize.size() != 3 && m_nSize.size() != 4)
  {
    std::cerr << " ERROR: Can't write non-4D or non-3D data set.\n";
    return -1;
  }
  std::vector<std::uint32_t> words{m_nDimension};
  words.insert(words.end(), m_nSize.begin(), m_nSize.end());
  words.push_back(m_nDataType);
  words.push_back(m_nElemsTotal);
  fltfile::writeWords(out, words, writtenBigEndian());
  return 1;
}

bool FltFile::writeSamples(std::ostream &out, const SampleSupplier &samples)
{
  if (m_nSampTotal == 0 || m_nVolume.size() <= m_nDimension)
    return true;
  const std::uint32_t valuesPerArray = m_nVolume[m_nDimension] / m_nSampTotal;
  for (std::uint32_t t = 0; t < m_nSampTotal; ++t)
  {
    const float *values = samples(t);
    if (!values)
      return false;
    fltfile::writeValues(out, values, valuesPerArray, writtenBigEndian());
  }
  return true;
}

void FltFile::WriteFloat(std::ostream &out, const std::vector<float *> &volumes)
{
  // Only the arrays that the list holds are read.
  const std::uint32_t arrays = static_cast<std::uint32_t>(std::min<std::size_t>(m_nSampTotal, volumes.size()));
  writeSamples(out, [&volumes, arrays](std::uint32_t sample) -> const float * {
    return sample < arrays ? volumes[sample] : nullptr;
  });
}

void FltFile::WriteFloat(std::ostream &out)
{
  WriteFloat(out, m_vData);
}

bool canWriteFltFile(const char *fileName)
{
  const std::string reason = outputs::whyOutputCannotBeWritten(fileName);
  if (reason.empty())
    return true;
  reportCannotOpen(fileName, reason);
  return false;
}
