#ifndef itkFltStagedFile_h
#define itkFltStagedFile_h

#include "descriptors/fileDescriptor.h"
#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"
#include "itkCommonEnums.h"
#include "outputs/outputFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace itk
{
/** \class FltStagedFile
 * \brief The FLT file of one write through FltImageIO, made in the file's
 * order and put in place whole.
 *
 * ITK's writer hands an image over a region at a time when it streams or
 * pastes; the values of each region come here as runs at increasing
 * positions of the file. The bytes between them, and after the last, are
 * the old file's own when a region is pasted into it, zeros otherwise. The
 * file is written through the project's safe replacement
 * (outputs/outputFile.h): nothing takes the target's name before commit,
 * so a failed, abandoned or killed write leaves the old file as it was and
 * nothing beside it. Failures are thrown as fltfile::FormatError, "cannot
 * write NAME: REASON".
 */
class FltStagedFile
{
public:
  /** A new file of the header's sizes and byte order; its header is
   * written at once. */
  FltStagedFile(const std::string &fileName, const fltfile::Header &header);
  /** A copy of the old file, open for reading, whose checked header is
   * given, but for the regions written into it. */
  FltStagedFile(const std::string &fileName, const fltfile::Header &header, descriptors::FileDescriptor oldFile);
  FltStagedFile(const FltStagedFile &) = delete;
  FltStagedFile &operator=(const FltStagedFile &) = delete;

  const fltfile::Header &header() const { return m_header; }
  /** Writes `count` values at the position of value `firstValue` of the
   * data set (x fastest, then y, z and the sample), in the file's byte
   * order; a run never lies before the end of the one before it. */
  void writeValues(std::uint64_t firstValue, const float *values, std::uint64_t count);
  /** The values of a region of the data set, from pixels laid out as
   * ITK's buffers are, written run by run in the file's order. */
  struct Pixels
  {
    const void *buffer;
    IOComponentEnum type;
    // Components from one voxel of the region to the next, and from one
    // sample to the next (the next component, or the next volume).
    std::uint64_t voxelStride;
    std::uint64_t sampleStride;
  };
  void writeRegion(const fltfile::Region &region, const Pixels &pixels);
  /** Completes the file and puts it in the target's place. */
  void commit();

private:
  void open();
  void copyOrZeroUpTo(std::uint64_t position);
  [[noreturn]] void fail(const std::string &reason) const;

  std::string m_fileName;
  fltfile::Header m_header;
  descriptors::FileDescriptor m_oldFile;
  std::unique_ptr<char[]> m_copyBlock;
  outputs::OutputFile m_file;
  std::uint64_t m_bytesWritten = 0;
};

/** The old file that a region is pasted into, open for reading, with its
 * checked header: a file whose sizes are the new header's, read in its own
 * byte order. No descriptor where the name holds no file yet. Throws
 * fltfile::FormatError, "cannot paste a region into NAME: REASON", for a
 * file that is not an FLT file of those sizes. */
descriptors::FileDescriptor openFileToPasteInto(const std::string &fileName, fltfile::Header &header);
} // namespace itk

#endif
