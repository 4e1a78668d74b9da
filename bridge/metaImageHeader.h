#ifndef METAIMAGEHEADER_H
#define METAIMAGEHEADER_H

#include "dataFileList.h"

#include <cstdint>
#include <optional>
#include <string>

// What a MetaImage header says about where its data lie, read from the
// header's text: ITK keeps neither the header's length nor the size of
// compressed data nor a list of data files where it can be asked, and the
// data files must be known to be regular files before ITK reads anything.
struct MetaImageHeader
{
  std::string elementDataFile; // LOCAL, a file name, LIST or a numbered pattern
  std::uint64_t length = 0;    // up to and with the ElementDataFile line, where LOCAL data begin
  std::optional<std::uint64_t> compressedDataSize;
  DataFileList dataFiles; // the header's own file for LOCAL data
};

// The header of the named file; none when it has no ElementDataFile line.
std::optional<MetaImageHeader> readMetaImageHeader(const std::string &fileName);

// Whether the data file of a header is LOCAL, in any case.
bool isLocal(const std::string &elementDataFile);

#endif
