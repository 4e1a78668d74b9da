#ifndef FLTDATAREPORTS_H
#define FLTDATAREPORTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bridge
{

// What the bridge functions of itkFltData.h print, all in one place: their
// reports on standard output, and on standard error why they refuse a
// size list, a volume list or an image. Stored scripts read these lines,
// so their texts stay as they are.

// The size functions.
void reportSizeRetrieval(const char *fileName);
void reportNumberedSeries(const std::vector<std::string> &series);
// The sizes appended: three, and the samples as the fourth when there are
// four.
void reportImageSizes(const std::vector<std::uint64_t> &fltSizes);
void refuseBeyondFltLimits(const char *fileName, const std::vector<std::uint64_t> &fltSizes);

// The dump functions and readITKImageInOneBlock.
void reportDataRead(const char *fileName);
void refuseEntryCountOf3DRead(std::size_t entries);
void report3DRead(std::uint32_t voxels);
// `threeSizes`: the 4D read was given the sizes of one volume.
void report4DRead(std::uint32_t voxels, std::uint32_t samples, bool threeSizes);
void refuseHeldVoxels(const char *fileName, std::uint64_t expected, std::uint64_t held);
void reportDataBufferAllocated();

// The writers.
void refuseEntryCountOfWrite(std::size_t entries);
void refuseVolumeBeyond32Bits(const std::vector<std::uint32_t> &sizes);
void refuseShortVolumeList(std::size_t buffers, std::uint32_t samples);
void report3DWrite(const char *outputName, const std::vector<std::uint64_t> &imageSizes, std::uint32_t voxels,
                   std::uint32_t samples, bool fourSizes);
void report3DFileWritten(const std::string &fileName, bool failed);
void report4DWrite(const char *outputName, const std::vector<std::uint64_t> &imageSizes, bool threeSizes);
void report4DFileBegun(const char *outputName);
void reportTransferDone(const std::string &fileName);

} // namespace bridge

#endif
