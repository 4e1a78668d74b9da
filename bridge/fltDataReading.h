#ifndef FLTDATAREADING_H
#define FLTDATAREADING_H

#include "bridge/imageSamples.h"
#include "bridge/itkFltData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge
{

// The read side of the bridge functions (itkFltData.h): the sizes and the
// voxels of an image file or of the numbered series that stands for it.

// The image IO of a file, its header read, and the files that its voxels
// come from, watched from before the header was read.
ImageToRead headerOf(const std::string &fileName);

// The sizes that a size function appends: three, four, or as many as the
// data need (four for several samples or a numbered series).
enum class SizeCount
{
  Three,
  Four,
  AsNeeded
};

// What the size pass learnt of the data under a name, kept for the voxel
// pass that follows it, so that one read of the header serves both.
struct SizedImage
{
  std::string name;
  std::vector<std::string> series;  // empty for one file
  std::optional<ImageToRead> image; // the one file, its header read
  std::optional<SampleLayout> layout;
  // The voxels, where they were read in the same pass as the check of
  // what the file holds (inflatedNifti.h); null otherwise.
  std::unique_ptr<float[]> voxels;
  // Set by a caller that reads the input a sample at a time: compressed
  // data that its stream inflates (importStreams.h) are checked as they
  // are read, so before that only what the files' sizes tell is checked.
  bool streamed = false;
};

// Appends the three sizes of the image's volume and, for 4D data, the
// number of samples, with the size functions' report, and returns
// s0*s1*s2; 0, with nothing appended, for an image refused. Given a place
// for it, keeps what was read there for the voxel pass.
std::uint32_t appendSizesOfImage(std::vector<std::uint32_t> &sizes, const char *fileName, SizeCount count,
                                 SizedImage *sized = nullptr);

// A reader of the voxels beside the dump functions' own: told the input
// once it has passed their checks, before its voxels are read; true when
// it takes them, which leaves them unread.
using VoxelTaker = std::function<bool(SizedImage &input)>;

// What the 3D and 4D dump functions read, with their reports: the sizes
// that the size pass appended, and what it kept of the image (or null, to
// read its header anew). Nothing when the sizes do not describe the image,
// or when `takeVoxels` (when given) took them. `progress` is told of each
// file of a numbered series read.
VolumesInOneBlock readAs3DData(const std::vector<std::uint32_t> &sizes, const char *fileName,
                               SizedImage *sized = nullptr, const VoxelTaker &takeVoxels = {});
VolumesInOneBlock readAs4DData(const std::vector<std::uint32_t> &sizes, const char *fileName,
                               SizedImage *sized = nullptr, const SampleProgress &progress = {},
                               const VoxelTaker &takeVoxels = {});

// Whether the size list has 3 or 4 entries, as the 4D read and the writers
// take; refused on standard error otherwise.
bool acceptsEntryCount(const std::vector<std::uint32_t> &sizes);

// The number of samples of a size list: its fourth size, 1 for three.
std::uint32_t samplesOf(const std::vector<std::uint32_t> &sizes);

} // namespace bridge

#endif
