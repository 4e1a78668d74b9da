#ifndef FLTFILE_H
#define FLTFILE_H

#include "fltfile/myendian.h"
#include "outputs/outputFile.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// One FLT data set in memory: a 3D volume or a series of 3D volumes
// (samples) of 32-bit floats, read from or written to an FLT file.
//
// An FLT file is a header of N + 3 32-bit words (dimension count N, the N
// sizes, data type code 4, element count) followed by the samples, x
// running fastest; words and floats all in one byte order, big- or
// little-endian, which the reader recognises from the first word.
class FltFile
{
public:
  // An empty object, ready for writing.
  FltFile() = default;
  // Reads the named file at once; the outcome shows through is_open().
  // byteOrder states the order of the data section ('b' or 'l'), or 0 to
  // follow the header.
  FltFile(const char *fileName, char byteOrder);
  // Where the reading constructor leaves the samples: all read into
  // memory, or left in the file to be read one at a time by ReadSample, so
  // that a series of any length takes the memory of the samples in hand.
  // A file that is not a regular one (a pipe, a device) is read at once.
  enum class Samples
  {
    Loaded,
    InFile
  };
  FltFile(const char *fileName, char byteOrder, Samples samples);
  ~FltFile();

  FltFile(const FltFile &) = delete;
  FltFile &operator=(const FltFile &) = delete;

  int Read(const char *fileName);
  int ReadHeader(std::istream &in);
  int ReadFloat(std::istream &in);

  // Writes the data set given by the volume list and the size list as an
  // FLT file in the byte order 'b' or 'l'. With three sizes and perSlice
  // set, the list holds one array per z-slice instead of one per volume.
  // The caller's arrays are only read. An existing file is replaced only
  // once the new one is complete.
  int WriteFile(const char *fileName, const std::vector<float *> &volumes,
                const std::vector<std::uint32_t> &sizes, char byteOrder, bool perSlice);
  // The same, with small files that go with the FLT file (its gradient
  // table beside it), put in place together with it, and old files of its
  // name that it does not write (an earlier table beside it) removed with
  // it: all new, or, when anything fails, all as they were. Standard
  // output has no files beside it: nothing is removed then.
  int WriteFile(const char *fileName, const std::vector<float *> &volumes,
                const std::vector<std::uint32_t> &sizes, char byteOrder, bool perSlice,
                std::vector<outputs::CompanionFile> companions, std::vector<std::string> oldFilesToRemove = {});
  int WriteHeader(std::ostream &out);
  void WriteFloat(std::ostream &out, const std::vector<float *> &volumes);
  void WriteFloat(std::ostream &out);

  // Copies the s0*s1*s2 values of sample t into 'values', in the machine's
  // byte order, from memory or from the file; threads may call it at once.
  int ReadSample(std::uint32_t sample, float *values) const;

  void PrintHeader() const;
  // The values of one voxel in all samples, by its position within a
  // volume or by its coordinates x, y, z.
  int ReadSignal(std::vector<float> &signal, std::uint32_t position) const;
  int ReadSignal(std::vector<float> &signal, const std::uint32_t *coordinates) const;
  void CheckData() const;

  void emptyHeader();

  // The byte order of the values in the file: the header's, or the one
  // stated to the reading constructor.
  bool dataIsBigEndian() const { return valuesNeedSwapping() != (m_cMachineOrder == 'b'); }
  // The byte order in which the header was found.
  bool headerIsBigEndian() const { return m_bSwapped != (m_cMachineOrder == 'b'); }

  bool is_open() const { return m_bOpen; }
  const std::vector<float *> &getData() const { return m_vData; }
  const std::vector<std::uint32_t> &getSize() const { return m_nSize; }
  std::int32_t getVolume() const;
  std::int32_t volume() const { return getVolume(); }

private:
  bool isWithinFormatLimits() const;
  bool holdsDataSection(const char *fileName) const;
  bool valuesNeedSwapping() const;
  bool holdsDataSet() const;
  bool openForSampleReads(const char *fileName);
  void closeSampleFile();
  bool valueOfSample(std::uint32_t sample, std::uint32_t position, float &value) const;
  bool readFromFile(void *into, std::size_t bytes, std::uint64_t offset) const;
  void describeWrittenDataSet(const std::vector<std::uint32_t> &sizes, bool perSlice);
  // The written order is the machine's for m_cWriteOrder == the machine's
  // order, the other one for any other character.
  bool writtenBigEndian() const { return (m_cWriteOrder == m_cMachineOrder) == (m_cMachineOrder == 'b'); }

  std::uint32_t m_nDimension = 0;
  std::uint32_t m_nDataType = 4; // 32-bit float
  std::uint32_t m_nElemsTotal = 0;
  std::uint32_t m_nSampTotal = 1;
  std::vector<float *> m_vData;
  std::vector<std::uint32_t> m_nSize;
  std::vector<std::uint32_t> m_nVolume;
  char m_cMachineOrder = isThisMachineLittleEndian() == 1 ? 'l' : 'b';
  char m_cReadOrder = 0;
  char m_cWriteOrder = 'b';
  bool m_bSwapped = false;
  bool m_bOpen = false;
  Samples m_eSamples = Samples::Loaded;
  int m_nFile = -1; // the file whose samples are read on demand
};

// Whether WriteFile could create or replace the named file, told from the
// name before anything is read or written; when it could not, says so on
// standard error as WriteFile would.
bool canWriteFltFile(const char *fileName);

#endif
