#ifndef METAIMAGEHEADER_H
#define METAIMAGEHEADER_H

#include "imagechecks/dataFileList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagechecks
{

// What a MetaImage header says about where its data lie, read from the
// header's text: ITK keeps neither the header's length nor the size of
// compressed data nor a list of data files where it can be asked, and the
// data files must be known to be regular files before ITK reads anything.
struct MetaImageHeader
{
  // LOCAL, a file name, LIST or a numbered pattern; empty when the header
  // names no data file.
  std::string elementDataFile;
  std::uint64_t length = 0; // up to and with the ElementDataFile line, where LOCAL data begin
  std::optional<std::string> compressedDataSize; // as written
  DataFileList dataFiles; // the header's own file for LOCAL data
  // The longest field name up to the ElementDataFile line, taken
  // generously: all the text of a line before its '=', white space
  // included, or all of a line without one. ITK's MetaImage reader copies
  // every field name that it does not know into a buffer of 255
  // characters.
  std::uint64_t longestFieldName = 0;
  // The longest value, trimmed, of the fields whose text ITK's MetaImage
  // reader copies into a buffer of 255 characters: Name, Comment,
  // ObjectType and ObjectSubType.
  std::uint64_t longestCopiedText = 0;
  // The number of the first line up to the ElementDataFile line that is
  // neither blank nor a field ("Key = Value"), counted from 1; 0 for none.
  // A line of NULs and text is no blank line, though its name as a C
  // string is empty.
  // After such a line ITK's MetaImage reader loses its place: it may read
  // on past the ElementDataFile line and take data for field names.
  std::uint64_t firstLineThatIsNoField = 0;
  // Every value given to NDims, as written. ITK's MetaImage reader takes
  // 1 to 10 dimensions and loops for ever over some counts beyond.
  std::vector<std::string> dimensionCounts;
};

MetaImageHeader readMetaImageHeader(const std::string &fileName);

// Whether the data file of a header is LOCAL, in any case.
bool isLocal(const std::string &elementDataFile);

} // namespace imagechecks

#endif
