#ifndef FILESUNSAFETOREAD_H
#define FILESUNSAFETOREAD_H

#include <string>
#include <vector>

namespace imagechecks
{

// Image files that ITK's readers must not be handed at all, told before ITK
// opens anything.

// Refuses an image file that exists but is not a regular file, or whose
// header names data files that exist but are not regular files (NRRD and
// MetaImage headers, the other half of an Analyze or NIfTI pair): a FIFO
// blocks every reader that opens it, and ITK opens the input several times
// and a NRRD header's data files while it reads the header; a device such
// as /dev/zero never ends. Refuses headers that ITK's readers would
// overrun their own buffers with: a NRRD field line or a MetaImage field
// name or text that is too long. Throws itk::ExceptionObject, whose
// description says what is wrong with which file. Files that do not exist
// are left to ITK's readers, and to holdsAllVoxels. Gives the files that
// the reader opens for the image besides the named one, up to the first
// one missing.
std::vector<std::string> refuseFilesUnsafeToRead(const std::string &fileName);

// What a name refers to when it is there but is not a regular file ("a
// FIFO", "a folder", "a character device", ...); empty for a regular file
// and for a name that does not exist.
std::string nonRegularKindOf(const std::string &file);

// "The image file NAME is KIND, not a regular file."
std::string notRegularMessage(const std::string &file, const std::string &kind);

} // namespace imagechecks

#endif
