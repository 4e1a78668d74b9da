#ifndef HEADERTEXT_H
#define HEADERTEXT_H

#include <cstdint>
#include <istream>
#include <string>

namespace imagechecks
{

// Reading the text headers of NRRD and MetaImage files.

std::string trimmed(const std::string &text);

// The stream's position after a line was read, which is its length when
// the line ended with the file.
std::uint64_t positionAfterLine(std::istream &in);

} // namespace imagechecks

#endif
