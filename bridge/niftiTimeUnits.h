#ifndef NIFTITIMEUNITS_H
#define NIFTITIMEUNITS_H

#include <string>

namespace bridge
{

// The unit of the fourth axis of a NIfTI file: the time bits of its
// xyzt_units (8 seconds, 16 milliseconds, 24 microseconds, 32 hertz, 40
// ppm, 48 radians per second); 0 when it states none.
int niftiTimeUnitsOf(const std::string &fileName);

// Gives the NIfTI file that ITK's writer wrote (whose time unit it leaves
// unstated) the time unit, in place: one byte of an uncompressed header,
// the whole file anew for a compressed one. Does nothing for an Analyze
// file, which has no place for it, or for no unit. Throws
// std::runtime_error, "Could not write the image file TARGET: REASON".
void giveNiftiTimeUnits(const std::string &fileName, const std::string &target, int timeUnits);

} // namespace bridge

#endif
