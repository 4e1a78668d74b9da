#ifndef MAPPEDFLT_H
#define MAPPEDFLT_H

#include "tools/commandLine.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace python
{

// Why the module refuses a file or an array, in the words that the tools
// print for it; Python sees it as flt.FltError with that text.
class Refusal : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The command line of volume-export from the FLT file to the output, with
// the byte-order word when there is one (empty: none): the module opens and
// plans through the tool's own code, so that its checks and messages are
// the tool's. It points into the three strings, which must outlive it.
tools::CommandLine exportLineOf(const std::string &fltFile, const std::string &output,
                                const std::string &byteOrderWord);

// An FLT file mapped into memory, read-only and shared with the page
// cache, so that numpy reads its values where they lie: opening a file of
// any size takes the memory of its header alone, and a value is read from
// disk when it is first looked at. The file is checked as volume-export
// checks it, with the same words. A file that the tools replace keeps its
// old data for a mapping of it (they put a new file in place by renaming
// it); a file cut short by another program while it is mapped makes a
// read of the lost part fail with SIGBUS, as for any mapped file.
class MappedFlt
{
public:
  // byteOrderWord: the tools' byte-order word ("b", "l"), or empty to
  // follow the header. Throws Refusal with what volume-export prints.
  MappedFlt(const std::string &fileName, const std::string &byteOrderWord);
  ~MappedFlt();
  MappedFlt(const MappedFlt &) = delete;
  MappedFlt &operator=(const MappedFlt &) = delete;

  // x, y, z and, for a 4D file, the samples.
  const std::vector<std::uint32_t> &sizes() const { return m_sizes; }
  // The byte order of the values as they are read, and of the header.
  bool valuesBigEndian() const { return m_valuesBigEndian; }
  bool headerBigEndian() const { return m_headerBigEndian; }
  // The first value of the data section, in the file's byte order.
  const void *values() const { return static_cast<const char *>(m_map) + m_headerBytes; }
  // What volume-export warns of for the file (a byte-order word against
  // the header), or empty.
  const std::string &warnings() const { return m_warnings; }

private:
  std::vector<std::uint32_t> m_sizes;
  bool m_valuesBigEndian = true;
  bool m_headerBigEndian = true;
  std::size_t m_headerBytes = 0;
  void *m_map = nullptr;
  std::size_t m_mapBytes = 0;
  std::string m_warnings;
};

} // namespace python

#endif
