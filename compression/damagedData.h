#ifndef DAMAGEDDATA_H
#define DAMAGEDDATA_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace compression
{

// What an inflating ByteSource throws where its data break off before
// their end, do not inflate, or not to the lengths and checksums that
// they record. It tells how many bytes the data inflated to before the
// damage, those handed out included, counted as zlib's and libbz2's
// inflaters count them, so that a caller that knows how many it needs
// can say, as the check of an input always has, whether the data fell
// short or only failed to hold together behind all that was asked of them.
class DamagedData : public std::runtime_error
{
public:
  DamagedData(const std::string &compression, std::uint64_t inflatedBytes)
    : std::runtime_error("its " + compression + " data break off or are damaged"), m_inflatedBytes(inflatedBytes)
  {
  }
  std::uint64_t inflatedBytes() const { return m_inflatedBytes; }

private:
  std::uint64_t m_inflatedBytes;
};

} // namespace compression

#endif
