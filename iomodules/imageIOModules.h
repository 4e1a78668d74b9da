#ifndef IMAGEIOMODULES_H
#define IMAGEIOMODULES_H

#include "itkImageIOBase.h"

#include <string>
#include <vector>

namespace iomodules
{

// The image formats that ITK reads and writes. The common ones (NRRD,
// NIfTI and Analyze, MetaImage, VTK, GIPL) are linked into the program;
// every other ITK image IO module (DICOM, HDF5, MINC, TIFF, PNG, ...) is a
// module of its own, loaded only when a file needs it, since their
// libraries would otherwise be loaded and set up on every run. A module is
// loaded at most once; it stays loaded.

// An image IO that reads (or writes) the file: one of the formats
// registered so far (the linked ones first), else one of the modules that
// the file's suffix names, else one of any module (an unknown suffix, or a
// file recognised by its content). Null when nothing can handle the file;
// an ImageFileReader handed null reports that as it would by itself.
itk::ImageIOBase::Pointer createImageIOFor(const std::string &fileName, itk::IOFileModeEnum mode);

// Registers the format of the file with ITK's IO factories, loading its
// module if need be, so that an ImageFileReader or ImageFileWriter that
// makes its own image IO finds it. A reader is better handed the image IO
// from createImageIOFor: every search probes the file's content, and some
// formats' libraries report on standard error what they meet as they do.
void loadImageIOFor(const std::string &fileName, itk::IOFileModeEnum mode);

// The suffixes, with their dot and in lower case, that name a file that
// can be written as a volume of floats that reads back, linked formats and
// modules alike; sorted.
std::vector<std::string> writableSuffixes();

// Why the writer of the format that the file name's suffix (in any case)
// names cannot write a volume of floats that reads back ("takes 2D images
// of 8 or 16 bits per pixel only"); empty for a suffix that is written, or
// that no format has.
std::string whyNotWritable(const std::string &fileName);

// Whether the file name's suffix (in any case) names an image format.
bool namesImageFormat(const std::string &fileName);

// The name that users know the format of an image IO by: NIfTI, NRRD,
// DICOM, ...
std::string formatNameOf(const itk::ImageIOBase &io);

} // namespace iomodules

#endif
