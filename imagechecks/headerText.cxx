/*
 * Trims header text and finds the byte offset behind a line just read.
 */
#include "imagechecks/headerText.h"

#include <algorithm>
#include <cctype>

namespace imagechecks
{

std::string trimmed(const std::string &text)
{
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  const auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  // In all-blank text the two searches cross, leaving begin behind end.
  return begin < end ? std::string(begin, end) : std::string();
}


std::uint64_t positionAfterLine(std::istream &in)
{
  if (in.eof())
  {
    // With eofbit still set, tellg would fail and give -1.
    in.clear();
    in.seekg(0, std::ios::end);
  }
  const std::streamoff position = in.tellg();
  // A failed tellg (-1) becomes 0.
  return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

} // namespace imagechecks
