#ifndef IMAGEFORMATS_H
#define IMAGEFORMATS_H

#include <string>

namespace iomodules
{

// What the formats that ITK writes are known by, and what their writers
// and readers do with an image beyond what their image IO classes say.

// The name of the image format that ITK writes for the file name (Nifti,
// Nrrd, Meta, VTK, ...), its suffix taken in any case, or an empty name
// when there is none.
std::string imageFormatOf(const char *fileName);

// Whether the writers of the named format must write files that have a
// name of their own (see imageStaging.h).
bool formatNeedsNamedFiles(const std::string &format);

// Whether files of the named format hold images of four dimensions.
bool formatHolds4DImages(const std::string &format);

// Whether ITK's writers of the named format keep no state shared between
// files, so that several files can be written side by side.
bool formatWritesSideBySide(const std::string &format);

} // namespace iomodules

#endif
