#ifndef DATAMEASURES_H
#define DATAMEASURES_H

#include "itkCommonEnums.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace imagechecks
{

// What a file really holds from a given byte offset on, measured by
// reading it through in small pieces that are not kept. Every measure
// stops as soon as it has found 'enough' (but compressed data, whose checks
// of integrity are at their end), so an honest file costs one pass of
// reading and a lying one no more than its own length, in a few kilobytes
// of memory.
//
// The files are expected to be regular files: a FIFO would block and a
// device never end. A file that cannot be opened holds nothing.

// What compressed data inflate to, counted up to 'enough', and whether
// they hold together: every measure of them inflates them to their end,
// where zlib and bzip2 check the lengths and checksums that they record,
// so that data which deliver enough bytes, but not the bytes that were
// compressed, are told apart.
struct InflatedBytes
{
  std::uint64_t bytes = 0;
  // The data break off before their end, or do not inflate, or not to
  // their recorded lengths and checksums.
  bool damaged = false;
};

// The bytes that zlib's gzread delivers from the file from 'offset' on:
// every gzip member one after another, or the bytes as they are when they
// are not compressed at all.
InflatedBytes gzipFileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough);

// The bytes inflated from the single zlib or gzip stream that begins at
// 'offset' and takes at most 'length' bytes of the file, up to its end or
// its first error.
InflatedBytes zlibStreamBytes(const std::string &file, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t enough);

// The bytes inflated from the bzip2 streams that follow one another in the
// file from 'offset' on (as bzip2 writes them, and teem's NRRD writer),
// up to the end of the last one, the first bytes that are no stream, or
// the first damage; each piece of the first 'enough' bytes goes to 'take',
// when given.
InflatedBytes bzip2FileBytes(const std::string &file, std::uint64_t offset, std::uint64_t enough,
                             const std::function<void(const char *, std::size_t)> &take = {});

// The numbers read one after another from 'offset' on as a C++ stream
// reads values of the given component type (characters as int), up to
// the first that cannot be read.
std::uint64_t streamNumbers(const std::string &file, std::uint64_t offset, itk::IOComponentEnum type,
                            std::uint64_t enough);

// Words (runs of characters other than white space) from 'offset' on; a
// lone comma is no word. The length of the longest word counted is kept.
struct WordCount
{
  std::uint64_t words = 0;
  std::uint64_t longest = 0;
};
WordCount wordsOf(const std::string &file, std::uint64_t offset, std::uint64_t enough);

// Hexadecimal digits from 'offset' on, white space passed over, up to the
// first other character.
std::uint64_t hexadecimalDigits(const std::string &file, std::uint64_t offset, std::uint64_t enough);

// The offset just behind the 'lines'-th line end ("\n", "\r\n" or a "\r"
// alone, as NRRD readers split lines) from 'offset' on; the file's length
// when it has fewer lines.
std::uint64_t offsetAfterLines(const std::string &file, std::uint64_t offset, std::uint64_t lines);

} // namespace imagechecks

#endif
