#ifndef FILENAMES_H
#define FILENAMES_H

#include <cstdint>
#include <string>
#include <vector>

// The names of image files: the numbered names of the samples of a series,
// and the files that make up one image.

bool hasSuffix(const std::string &name, const std::string &suffix);

// Where the sample number goes in an output name: before its last '.'
// (x.nii.gz keeps its inner suffix whole: x000.nii.gz); at the end of a
// name without any '.'.
std::string::size_type sampleNumberPosition(const std::string &name);

// The name of sample j: j as "%03u" inserted at the number position.
std::string sampleName(const std::string &outputName, std::string::size_type numberPosition,
                       std::uint32_t sample);

// The files of an image written under this name: the name itself, then
// the other half of an Analyze or NIfTI pair, or the data file that ITK's
// writers put beside a detached header.
std::vector<std::string> filesOfImage(const std::string &fileName);

// Whether one of the files of the image is the given file (the same file
// under any name, through links included).
bool imageUsesFile(const std::string &imageName, const std::string &file);

#endif
