#ifndef ITKFLTDATA_H
#define ITKFLTDATA_H

#include "gradients/gradientTable.h"
#include "iomodules/imageFormats.h"
#include "bridge/imageGeometry.h"
#include "bridge/sampleProgress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The bridge between volume lists (one float buffer per sample, x running
// fastest) with their size lists (x, y, z and, for 4D data, the number of
// samples) and image files read and written through ITK.
//
// A failure that leaves the six functions that read and write volume lists
// (and getSizeFromITKImage and readITKImageToFlt) is an
// itk::ExceptionObject, whatever failed below them (the staging of
// outputs, the system, memory: itk::MemoryAllocationError): their
// callers, as every ITK program, catch that. A refusal of what the caller
// hands them (a size list that does not fit, an image beyond an FLT
// file) is no failure: it is said in a line on standard error, and the
// function returns normally, having written or appended nothing.
// What they print is in fltDataReports.h.

// Writes every sample as a 3D image file in the format that ITK picks from
// the output name's suffix; with several samples the sample number goes into
// each file's name (dwi.nrrd gives dwi000.nrrd, dwi001.nrrd, ...).
// Refused, with nothing written: a size list of other than 3 or 4 sizes
// ("Dimension = N. But only 3D/4D data are accepted."), a volume of 2^32
// voxels or more ("A volume of X x Y x Z voxels does not fit in 32
// bits."), a volume list shorter than the samples ("The volume list holds
// N buffers, but the sizes ask for M.").
void dumpFltTo3DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes,
                         const char *outputName);

// Writes all samples as one 4D image file under the output name; refused
// as the 3D function refuses.
void dumpFltTo4DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes,
                         const char *outputName);

namespace outputs
{
class ImageStaging;
}

namespace bridge
{
class SampleStream;
}

// The rest of the bridge's interface, beside the six functions.
namespace bridge
{
// Where the writers below take the s0*s1*s2 floats of sample j from: an
// array that stays valid while the sample is written, or 'scratch' (room
// for s0*s1*s2 floats) filled with them.
using SampleSource = std::function<const float *(std::uint32_t sample, float *scratch)>;

// What a run asks of the image writers beyond the data.
struct ImageWriteOptions
{
  ImageGeometry geometry; // of every image written
  unsigned threads = 1;   // samples written at once, where the format allows it, and threads that compress
  int gzipLevel = 6;      // of gzip-compressed files: libdeflate's, 1 (fastest) to 12 (smallest)
  // Where the images are written until all of them are whole: made by the
  // caller, for the names of imageNamesOf, to refuse unusable targets
  // before anything else; by the writers themselves when null.
  outputs::ImageStaging *staging = nullptr;
  // Told each time another sample is done: its report printed, for the 3D
  // writer; in the image, or in its file when written a sample at a time,
  // for the 4D one.
  SampleProgress progress;
  // The series' diffusion gradient table, in FSL's frame of the images'
  // axes (fslTable.h), or null: a 4D NRRD file carries it as Slicer's
  // DWMRI keys (seriesNrrdHeader.h).
  const gradients::GradientTable *gradientTable = nullptr;
};

// The names of the image files that the writers below write for a data set
// of these sizes: one per sample, or the output name alone for one image.
std::vector<std::string> imageNamesOf(const char *outputName, const std::vector<std::uint32_t> &sizes,
                                      bool oneImage);

// The two writers above with samples from any source and with options;
// the size list must have 3 or 4 entries.
void writeSamplesAs3DImages(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                            const char *outputName, const ImageWriteOptions &options);
void writeSamplesAs4DImage(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                           const char *outputName, const ImageWriteOptions &options);
} // namespace bridge

// What the read side gives for an image file: the first three axes are
// the axes of a volume; every index along the fourth, fifth, ... axis and
// every component of a pixel that is not a colour makes a sample of its
// own, the components fastest (see imageSamples.h); colour pixels give one
// grey value (see pixelComponents.h). Only the header is read for the
// sizes, and the voxels are read once.

// Appends the image's three sizes (x, y, z; 1 for an axis that it lacks)
// and, for the 4D function, its number of samples to the size list, and
// returns s0*s1*s2. An image that an FLT file cannot hold (a size of 2^32
// or more, a volume of 2^30 voxels or more, or 2^32 values or more in all)
// is refused on standard error, and nothing is appended; so is an image
// whose files hold fewer voxels than its header says. The result is 0
// both for a refusal and for an image of an empty volume (a size of 0):
// whether sizes were appended tells the two apart. For a name that
// no file has, the 4D function reads the numbered series that
// volume-export writes for it (numberedSeries.h), one sample per file.
std::uint32_t getSizeFrom3DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName);
std::uint32_t getSizeFrom4DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName);

namespace bridge
{
// The size function that the data under the name need, with its printed
// lines: the 3D one for a single volume, the 4D one for several samples
// or a numbered series. The number of sizes appended tells which dump
// function reads all of it.
std::uint32_t getSizeFromITKImage(std::vector<std::uint32_t> &sizes, const char *fileName);
} // namespace bridge

// Reads the image file (or, for the 4D function, the numbered series) and
// appends its voxels to the volume list, x running fastest: one buffer for
// the 3D function, the first sample of the image; one per sample for the
// 4D function. Each buffer holds s0*s1*s2 floats, is allocated with array
// new and belongs to the caller, who frees each with delete[]. The size
// list is the one that the matching size function filled from the same
// name; when it does not describe the image ("The sizes describe N voxels,
// but the image NAME holds M.") or has the wrong number of sizes
// ("Dimension = N. But only 3D data are accepted." for the 3D function,
// "... 3D/4D data ..." for the 4D one), that is said on standard error and
// nothing is appended.
void dump3DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName);
void dump4DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName);

namespace bridge
{
// The samples of a data set in one block: sample j at samples[j], s0*s1*s2
// floats from block.get() + j * s0*s1*s2.
struct VolumesInOneBlock
{
  std::unique_ptr<float[]> block;
  std::vector<float *> samples;
};

// What volume-import reads: the image file or numbered series read as the
// dump function of as many sizes (3 or 4) reads it, with the lines that it
// prints, into one block rather than a buffer per sample, so that the
// import takes little more memory than the floats. Nothing when the size
// list does not describe the image. Failures that come from below the
// bridge are thrown as they are, not turned into itk::ExceptionObject.
VolumesInOneBlock readITKImageInOneBlock(const std::vector<std::uint32_t> &sizes, const char *fileName);

// What volume-import reads: the sizes of the data under the name, as
// getSizeFromITKImage appends them, then its voxels, as
// readITKImageInOneBlock reads them, with the lines that both print;
// between the two, `beforeVoxels` (when given) is told the sizes, and may
// throw to end the read; `progress` (when given) is told of each file of
// a numbered series read. A gzip-compressed NIfTI file is inflated once,
// by the check of what it holds, into the block that is read. False when
// the image was refused before its voxels were read, having said why.
// Given a place for it, an input whose samples can be read one at a time
// (importStreams.h) is not read: once checked and reported as the read
// reports it, its stream goes there, and `volumes` stays empty; any other
// input is read whole, `beforeWholeRead` (when given) told first.
bool readITKImageToFlt(std::vector<std::uint32_t> &sizes, VolumesInOneBlock &volumes, const char *fileName,
                       const std::function<void(const std::vector<std::uint32_t> &sizes)> &beforeVoxels = {},
                       const SampleProgress &progress = {}, std::unique_ptr<SampleStream> *stream = nullptr,
                       const std::function<void()> &beforeWholeRead = {});

// The diffusion gradient table that the header of the NRRD file holds as
// Slicer's DWMRI keys (slicerDwiKeys.h), in FSL's frame of the image's
// axes, or none when the header holds none or the file is no NRRD file. Throws itk::ExceptionObject
// when the header cannot be read, gradients::GradientError when the keys
// are not a table.
std::optional<gradients::GradientTable> gradientTableInHeaderOf(const char *fileName);
} // namespace bridge

#endif
