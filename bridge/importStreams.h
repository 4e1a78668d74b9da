#ifndef IMPORTSTREAMS_H
#define IMPORTSTREAMS_H

#include "bridge/fltDataReading.h"
#include "bridge/sampleStream.h"

#include <memory>

namespace bridge
{

// The samples of an input that volume-import reads a sample at a time, in
// the memory of about one sample however long the series: a numbered
// series, one file after another (each read as readSamples reads it); a
// NIfTI, Analyze, NRRD or MetaImage file whose stored values can be
// converted as they come (storedSamples.h) from a source of its stored
// bytes (sampleStream.h). Null for any other input, which is read whole.
// `input` is what the size pass kept of it (fltDataReading.h).
std::unique_ptr<SampleStream> sampleStreamOf(const SizedImage &input);

} // namespace bridge

#endif
