#ifndef ITKFLTDATA_H
#define ITKFLTDATA_H

#include <cstdint>
#include <vector>

// The bridge between volume lists (one float buffer per sample, x running
// fastest) with their size lists (x, y, z and, for 4D data, the number of
// samples) and image files read and written through ITK.

// Writes every sample as a 3D image file in the format that ITK picks from
// the output name's suffix; with several samples the sample number goes into
// each file's name (dwi.nrrd gives dwi000.nrrd, dwi001.nrrd, ...).
void dumpFltTo3DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes,
                         const char *outputName);

// Writes all samples as one 4D image file under the output name.
void dumpFltTo4DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes,
                         const char *outputName);

#endif
