#ifndef FLTPROBE_H
#define FLTPROBE_H

#include <string>

namespace fltfile
{

// Whether a file is an FLT file, told from its header and length alone,
// without a message: a dimension count of 3 or 4 in either byte order, data
// type 4, an element count that is the product of the sizes, sizes within
// the format's limits, and a regular file long enough for every sample. For
// telling a user who hands an FLT file to a program that wants another
// format what it is.
bool isFltFile(const std::string &fileName);

} // namespace fltfile

#endif
