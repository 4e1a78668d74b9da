#ifndef SAMPLESTREAM_H
#define SAMPLESTREAM_H

#include "bridge/storedSamples.h"
#include "compression/byteSource.h"
#include "imagechecks/watchedFiles.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bridge
{

// The samples of an image handed out one at a time, in order, so that an
// import takes the memory of a sample rather than of the image, however
// many samples it has.
class SampleStream
{
public:
  virtual ~SampleStream() = default;
  // The s0*s1*s2 floats of the next sample, x fastest, valid until the
  // next call; null when a sample cannot be had, which has been said on
  // standard error. Throws itk::ExceptionObject when the image's data end
  // early, are damaged, or one of its files changes while it is read.
  virtual const float *next() = 0;
};

// The samples of an image whose stored values `bytes` hands out in the
// order stored, from its first value on: each value converted as ITK's
// reader would hand it over (its components, byte order and scale, see
// storedSamples.h), a slab of a few MiB at a time, and the components of
// a volume of pixels (when they are several) held until each has become a
// sample. The image's files are checked for changes before the first read
// and after the last. `stored` must be storedInSampleOrder().
std::unique_ptr<SampleStream> samplesOfStoredBytes(std::unique_ptr<compression::ByteSource> bytes,
                                                   const StoredSamples &stored, imagechecks::WatchedFiles files);

// A source of the stored bytes of the image, from its first value on
// (`skip` bytes into its data), for the encodings that are read as they
// come: raw bytes of a file, and gzip, bzip2 or zlib data inflated once as
// they are read, the pass also their check (inflatedData.h), on a thread
// of their own (compression/readAhead.h). Null for the others (numbers in
// text), whose images are read whole.
std::unique_ptr<compression::ByteSource> storedBytesOf(const StoredSamples &stored);

} // namespace bridge

#endif
