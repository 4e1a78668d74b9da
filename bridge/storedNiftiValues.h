#ifndef STOREDNIFTIVALUES_H
#define STOREDNIFTIVALUES_H

#include "bridge/imageSamples.h"

namespace bridge
{

// The voxels of NIfTI and Analyze files read from where the header says
// they are stored, for the files whose values ITK's NIfTI reader does not
// give as they are:
// - floating-point voxels (float, double, complex), of which the NIfTI
//   library turns NaN and infinities into 0: read here, they cross bit for
//   bit (doubles as the nearest float);
// - NIfTI voxels of several values with a scale, of which ITK 5.2 scales
//   only a part: vectors and other components are scaled value by value,
//   as nibabel scales them; complex numbers on both parts, as the NIfTI
//   standard says; RGB and RGBA colour unscaled, as the standard says for
//   those types;
// - Analyze voxels with SPM's scale (niftiHeader.h), which ITK leaves out.
// Every other file is left to ITK's reader.

// Reads the image's voxels into `samples` as readSamples lays them out
// and returns true, when the image is one of those files; returns false,
// having read nothing, for any other. Throws itk::ExceptionObject when a
// watched file changes or the data end early.
bool readStoredNiftiValues(const ImageToRead &image, float *samples);

} // namespace bridge

#endif
