#ifndef NUMBEREDSERIES_H
#define NUMBEREDSERIES_H

#include "bridge/imageSamples.h"
#include "bridge/sampleProgress.h"

#include "itkImageIOBase.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridge
{

// The numbered series of image files that volume-export writes for the
// samples of an FLT file (dwi.nrrd: dwi000.nrrd, dwi001.nrrd, ...), read
// back as one data set of one sample per file.

// The files of the series that stands for `name`: when no file has that
// name but the file of sample 0 exists, the files of samples 0, 1, 2, ...
// up to the first one missing; none otherwise.
std::vector<std::string> numberedSeriesOf(const std::string &name);

// Gives the image IO of a file, its header read, and the files that its
// voxels come from, watched since before.
using ImageHeaderReader = std::function<ImageToRead(const std::string &fileName)>;

// The layout of the series as one data set: the volume of its first file,
// one sample per file. With every file checked, a file that is not a 3D
// image of that volume, or that lacks some of its voxels, is reported on
// standard error and gives no layout; otherwise only the first file is
// read.
std::optional<SampleLayout> layoutOfSeries(const std::string &name, const std::vector<std::string> &files,
                                           const ImageHeaderReader &readHeader, bool checkEveryFile);

// Reads file j of the series into `sample`, room for the layout's voxels
// per volume, the file checked as layoutOfSeries checks it before its
// voxels are read. False after a message on standard error; throws
// itk::ExceptionObject naming the file that changed while it was read.
bool readSeriesFile(const std::string &name, const std::vector<std::string> &files, std::size_t j,
                    const SampleLayout &layout, const ImageHeaderReader &readHeader, float *sample);

// Reads every file of the series as readSeriesFile reads it, file j into
// samples + j * (voxels per volume), one file at a time, and `progress`
// (when given) told of each file read.
bool readSeries(const std::string &name, const std::vector<std::string> &files, const SampleLayout &layout,
                const ImageHeaderReader &readHeader, float *samples, const SampleProgress &progress = {});

} // namespace bridge

#endif
