// The samples of an FLT file read on demand, one at a time, from the file
// that the reading constructor left open.

#include "fltfile/FltFile.h"

#include "fltfile/fltValues.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

bool FltFile::openForSampleReads(const char *fileName)
{
  const int file = open(fileName, O_RDONLY | O_CLOEXEC);
  struct stat info;
  // Positioned reads need a regular file; on false, Read goes on to load the samples through its
  // own stream instead.
  if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
  {
    if (file >= 0)
      close(file);
    return false;
  }
  m_nFile = file;
  return true;
}

void FltFile::closeSampleFile()
{
  if (m_nFile >= 0)
    close(m_nFile);
  // Resetting to -1 makes a second call harmless: emptyHeader can run before the destructor runs
  // it again.
  m_nFile = -1;
}

bool FltFile::readFromFile(void *into, std::size_t bytes, std::uint64_t offset) const
{
  return fltfile::readAt(m_nFile, into, bytes, offset);
}

int FltFile::ReadSample(std::uint32_t sample, float *values) const
{
  if (!m_bOpen || m_nVolume.size() < 4 || sample >= m_nSampTotal)
    return -1;
  const std::uint32_t count = m_nVolume[3];
  // Samples held in memory were already put in the machine's order by ReadFloat, so only values
  // from the file are swapped below.
  if (sample < m_vData.size())
  {
    std::copy_n(m_vData[sample], count, values);
    return 1;
  }
  // The header is N + 3 words: with sizes 2, 5, 1, 3 it takes 28 bytes, and sample 2 starts at 28
  // + 2 * 40 = 108.
  const std::uint64_t headerBytes = 4 * (std::uint64_t{m_nDimension} + 3);
  const std::uint64_t sampleBytes = 4 * std::uint64_t{count};
  if (m_nFile < 0 || !readFromFile(values, sampleBytes, headerBytes + sample * sampleBytes))
  {
    std::cerr << " ERROR: The data section ends inside sample " << sample << ".\n";
    return -1;
  }
  if (valuesNeedSwapping())
    swapEachFloat(values, count);
  return 1;
}

// The position must be below m_nVolume[3], which ReadSignal checks first. False ends its loop,
// keeping the values gathered so far.
bool FltFile::valueOfSample(std::uint32_t sample, std::uint32_t position, float &value) const
{
  if (sample < m_vData.size())
  {
    value = m_vData[sample][position];
    return true;
  }
  const std::uint64_t headerBytes = 4 * (std::uint64_t{m_nDimension} + 3);
  // Widened before multiplying, as byte offsets can exceed 32 bits.
  const std::uint64_t offset = headerBytes + 4 * (std::uint64_t{sample} * m_nVolume[3] + position);
  if (m_nFile < 0 || !readFromFile(&value, 4, offset))
    return false;
  if (valuesNeedSwapping())
    swapbytes(&value, 4);
  return true;
}
