#ifndef INFLATEDDATA_H
#define INFLATEDDATA_H

#include "compression/byteSource.h"
#include "descriptors/fileDescriptor.h"
#include "imagechecks/storedData.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace bridge
{

// What InflatedData throws for data that do not hold what their header
// asks for: the check's message, whole (imageFileChecks.h).
class RefusedData : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The compressed data of an image (gzip or bzip2 NRRD data, attached or in
// data files; a MetaImage's zlib stream; a .nii.gz, .img.gz), as the bytes
// that ITK's reader would take from them, inflated once as they are read:
// each data file's share in turn, behind the inflated bytes that its
// header skips. The pass is also the check of what the files hold
// (imageFileChecks.h): every file's data are inflated to their end, their
// lengths and checksums checked, before the last of its share is handed
// out; data that fall short or do not hold together are refused with the
// check's message, as RefusedData.
class InflatedData : public compression::ByteSource
{
public:
  // Whether the data are stored so.
  static bool isFor(const imagechecks::StoredData &data);

  explicit InflatedData(imagechecks::StoredData data);

  std::size_t read(char *into, std::size_t bytes) override;

private:
  bool isZlibStream() const { return m_data.encoding == imagechecks::DataEncoding::ZlibStream; }
  void openFile();
  void skipAndCheck(std::uint64_t bytes);
  [[noreturn]] void refuse(std::uint64_t inflated, bool damaged) const;
  std::size_t readChecked(char *into, std::size_t bytes);

  imagechecks::StoredData m_data;
  std::uint64_t m_file = 0;        // the data file being read
  std::uint64_t m_leftOfShare = 0; // of its share, still to hand out
  std::uint64_t m_inflated = 0;    // from its data, skipped bytes included
  descriptors::FileDescriptor m_descriptor;
  std::unique_ptr<compression::ByteSource> m_source;
};

} // namespace bridge

#endif
