#ifndef IMPORTSTREAMS_H
#define IMPORTSTREAMS_H

#include "bridge/fltDataReading.h"
#include "bridge/sampleStream.h"

#include <memory>
#include <optional>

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

// Whether the stream of the image, where it inflates compressed data
// (inflatedData.h) and so checks them as it reads them, finds them whole
// in the first 64 KiB that it takes (all of it, and to their end, for
// less); none for a stream that does not inflate. Data that fail it are
// measured whole by the check of what the files hold, which costs no more
// than they hold, before any report of the image's sizes and before the
// memory of a sample is taken for them.
std::optional<bool> inflatedStreamBeginsWhole(const ImageToRead &image);

} // namespace bridge

#endif
