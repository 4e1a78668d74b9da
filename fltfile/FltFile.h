#ifndef FLTFILE_H
#define FLTFILE_H

#include "fltfile/myendian.h"
#include "outputs/outputFile.h"

#include <cstdint>
#include <functional>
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
//
// The int results: 1 for success, -1 for failure, which has been said on
// standard error (" ERROR: ..."), except where noted.
//
// Byte-order characters: the machine's own ('l' on a little-endian
// machine, 'b' on a big-endian one) means the machine's order. Any other
// character means the other order when writing, and when reading too if
// it is below 128 ('x' reads as the non-machine order); a character of
// 128 or more reads in the machine's order; 0, for reading, follows the
// header.
class FltFile
{
public:
  // An empty object, ready for writing.
  FltFile() = default;
  // Reads the named file at once; the outcome shows through is_open().
  // byteOrder states the order of the data section ('b' or 'l'), or 0 to
  // follow the header. What Read prints, it prints.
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

  // Reads the file's header, then its samples (or keeps the file to read
  // them by ReadSample, for Samples::InFile). Prints " Datatype is
  // float." on standard output once the header holds; a data type other
  // than float is refused on standard output (" ERROR: Won't read data
  // type N."), so that --quiet silences it as the other progress text;
  // every other failure is said on standard error. After a failure
  // is_open() is false; the samples read before a data section that ends
  // early are still held, and freed as getData() says.
  int Read(const char *fileName);
  // The header words alone; -1 for a dimension count other than 3 or 4
  // or a file that ends inside the header.
  int ReadHeader(std::istream &in);
  // The samples that the header read describes, in the byte order of the
  // reading constructor; -1 for a data section that ends early.
  int ReadFloat(std::istream &in);

  // Writes the data set given by the volume list and the size list as an
  // FLT file in the byte order 'b' or 'l'. With three sizes and perSlice
  // set, the list holds one array per z-slice instead of one per volume.
  // The caller's arrays are only read; they may be this object's own
  // (getData(), getSize()). An existing file is replaced only once the
  // new one is complete. Prints the written header's products on
  // standard output ("m_nVolume: [...]", "m_nElemsTotal N",
  // "m_nSampTotal N"). A volume list shorter than the sizes ask for, or a
  // target that cannot be opened, fails with the object unchanged; past
  // that, the object's earlier samples are freed and it describes the
  // data set written, and is_open() is true, even when the write then
  // fails (a size list of other than 3 or 4 sizes, a full disk).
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
  // Where WriteSamples takes the values of sample t from, for t = 0, 1,
  // ... in order: s0*s1*s2 floats in the machine's byte order that stay
  // valid until the next call, or null when the sample cannot be had
  // (the source has said why), which fails the write.
  using SampleSupplier = std::function<const float *(std::uint32_t sample)>;
  // Writes the data set of these sizes as WriteFile does, with the same
  // checks, reports, results, companion files and old files removed, but
  // takes its samples one at a time from the supplier while it writes
  // them, so that a data set of any length takes the memory of a sample.
  // Nothing is put in place unless every sample was had and written; an
  // exception from the supplier leaves the write, nothing put in place.
  int WriteSamples(const char *fileName, const SampleSupplier &samples, const std::vector<std::uint32_t> &sizes,
                   char byteOrder, std::vector<outputs::CompanionFile> companions = {},
                   std::vector<std::string> oldFilesToRemove = {});
  int WriteHeader(std::ostream &out);
  void WriteFloat(std::ostream &out, const std::vector<float *> &volumes);
  void WriteFloat(std::ostream &out);

  // Copies the s0*s1*s2 values of sample t into 'values', in the machine's
  // byte order, from memory or from the file; threads may call it at once.
  // -1, with nothing said, for an object not open or a sample beyond the
  // last; -1, said on standard error, for a file that ends early.
  int ReadSample(std::uint32_t sample, float *values) const;

  // Prints the header (dimension count, sizes, data type, element count,
  // samples, the products of the sizes) between two rules on standard
  // output; "Empty Object!" on standard error for an object not open.
  void PrintHeader() const;
  // The values of one voxel in all samples, by its position within a
  // volume or by its coordinates x, y, z; -1, with "position out of
  // range" or "coordinate out of range" on standard error, for a voxel
  // outside the volume.
  int ReadSignal(std::vector<float> &signal, std::uint32_t position) const;
  int ReadSignal(std::vector<float> &signal, const std::uint32_t *coordinates) const;
  // Prints on standard output the values of three voxels in all samples,
  // each under its title: the second voxel [1,0,0], the one at the
  // middle position and the last one. An object that holds no samples
  // (after a write) prints the titles over empty lines; an object not open
  // prints nothing.
  void CheckData() const;

  // Frees the samples and forgets the sizes (not the open state).
  void emptyHeader();

  // The byte order of the values in the file: the header's, or the one
  // stated to the reading constructor.
  bool dataIsBigEndian() const { return valuesNeedSwapping() != (m_cMachineOrder == 'b'); }
  // The byte order in which the header was found.
  bool headerIsBigEndian() const { return m_bSwapped != (m_cMachineOrder == 'b'); }

  // True after a successful read, and after a write that got past opening
  // its target (see WriteFile).
  bool is_open() const { return m_bOpen; }
  // One array of s0*s1*s2 floats per sample read, in the machine's byte
  // order; empty for Samples::InFile. The arrays belong to the object:
  // made with new[], freed by the destructor, by emptyHeader() and by the
  // next WriteFile; the caller must not free them.
  const std::vector<float *> &getData() const { return m_vData; }
  const std::vector<std::uint32_t> &getSize() const { return m_nSize; }
  // s0*s1*s2, or -1 for an object not open.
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
  int writeDataSet(const char *fileName, const SampleSupplier &samples, const std::vector<std::uint32_t> &sizes,
                   char byteOrder, bool perSlice, std::vector<outputs::CompanionFile> companions,
                   std::vector<std::string> oldFilesToRemove);
  bool writeSamples(std::ostream &out, const SampleSupplier &samples);
  void describeWrittenDataSet(const std::vector<std::uint32_t> &sizes, bool perSlice);
  static std::vector<std::uint32_t> cumulativeProducts(const std::vector<std::uint32_t> &sizes);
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
