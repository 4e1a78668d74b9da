#ifndef FILENAMES_H
#define FILENAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filenames
{

// The names of image files: the numbered names of the samples of a series,
// and the files that make up one image.

bool hasSuffix(const std::string &name, const std::string &suffix);

// The text with its ASCII letters in lower case, as names and the field
// names of headers are matched without regard to case.
std::string lowerCase(std::string text);

// Where the sample number goes in an output name: before its last '.'
// (x.nii.gz keeps its inner suffix whole: x000.nii.gz); at the end of a
// name without any '.'.
std::string::size_type sampleNumberPosition(const std::string &name);

// The name of sample j: j as "%03u" inserted at the number position.
std::string sampleName(const std::string &outputName, std::string::size_type numberPosition,
                       std::uint32_t sample);

// The name with its suffix (what follows the sample number position: .nii,
// .nii.gz, .NHDR) in lower case, as ITK's writers and readers of most
// formats know them: x.NII.GZ gives x.nii.gz.
std::string withLowerCaseSuffix(const std::string &name);

// The files of an image written under this name: the name itself, then
// the other half of an Analyze or NIfTI pair, or the data file that ITK's
// writers put beside a detached header. Suffixes are matched without
// regard to case; the companion's suffix is in lower case, as the headers
// that name their data files write it (x.NHDR: x.raw).
std::vector<std::string> filesOfImage(const std::string &fileName);

// Whether the name is that of a header whose data are in a file of their
// own that the header names: Analyze's .hdr (.hdr.gz), MetaImage's .mhd,
// NRRD's .nhdr, Stimulate's .spr; the suffix in any case.
bool isHeaderOfDataFile(const std::string &fileName);

// Whether the header names its data file by the path under which it was
// written, folders and all (Stimulate's .spr does), rather than by its
// name beside the header.
bool namesDataFileByPath(const std::string &fileName);

// The two suffixes of the NIfTI family (.nii, .hdr, .img, alone or with
// .gz) that end the name one after the other, as the name has them
// (".nii.nii" for scan.nii.nii); empty when it does not end in two.
std::string doubledNiftiSuffixOf(const std::string &name);

// Whether the two names are the same file (through links included).
bool isSameFile(const std::string &a, const std::string &b);

// Whether something is there under the name, through links: a link to
// nothing is not.
bool exists(const std::string &path);

// The size in bytes of the regular file under the name, through links;
// none for anything else (a pipe, a device, a folder), whose length
// cannot be known beforehand, or for a name that cannot be looked at.
std::optional<std::uint64_t> regularFileSize(const std::string &path);

// Whether something is there under the name, a link to nothing included.
bool existsOrIsLink(const std::string &path);

// Whether one of the files of the image is the given file (the same file
// under any name, through links included).
bool imageUsesFile(const std::string &imageName, const std::string &file);

// The files in the folder of `name` whose names are those of the samples
// of a series written under it (dwi.nrrd: dwi000.nrrd, ..., dwi1000.nrrd,
// written exactly as sampleName writes them), with their sample numbers,
// in increasing order.
struct SampleFile
{
  std::uint32_t sample;
  std::string name;
};
std::vector<SampleFile> existingSampleFiles(const std::string &name);

// The files of earlier images under `name` that a run writing the images
// `written` does not replace: the name itself and its numbered samples,
// less those written, each with its companion files (filesOfImage); only
// files that exist, or links.
std::vector<std::string> olderFilesOf(const std::string &name, const std::vector<std::string> &written);

// The same for a run that writes header views (detached headers whose data
// are in a file elsewhere) under the names `written`: a view is its header
// alone, so the data file that an earlier image of the same name had
// beside it (x.raw beside x.nhdr) is an older file too.
std::vector<std::string> olderFilesOfViews(const std::string &name, const std::vector<std::string> &written);

} // namespace filenames

#endif
