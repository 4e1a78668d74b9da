/*
 * Checks the byte-order helpers: detection of the host's own order, in-place reversal of one
 * value, and reversal of a run of floats. Reversal is judged by the bytes in memory or by a round
 * trip, so the expectations hold on hosts of either order. Each test builds its own buffers and
 * shares nothing with the others.
 */
#include "fltfile/myendian.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MyEndian, DetectsTheByteOrderOfThisMachine)
{
  EXPECT_EQ(isThisMachineLittleEndian(), support::machineIsLittleEndian() ? 1 : 0);
}

TEST(MyEndian, ReversesValuesOfTwoFourAndEightBytes)
{
  unsigned char two[2] = {0x01, 0x02};
  swapbytes(two, 2);
  EXPECT_EQ(two[0], 0x02);
  EXPECT_EQ(two[1], 0x01);

  unsigned char four[4] = {0x01, 0x02, 0x03, 0x04};
  swapbytes(four, 4);
  const unsigned char fourReversed[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(four, fourReversed, 4), 0);

  unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  swapbytes(eight, 8);
  const unsigned char eightReversed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(eight, eightReversed, 8), 0);
}

TEST(MyEndian, LeavesOtherByteCountsUnchanged)
{
  // The buffer holds 16 bytes, so even the largest count stays inside it; -4 shows that the sign
  // is not dropped.
  for (int count : {0, 1, 3, 5, 16, -4})
  {
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char original[16];
    std::memcpy(original, bytes, 16);
    swapbytes(bytes, count);
    EXPECT_EQ(std::memcmp(bytes, original, 16), 0) << "byte count " << count;
  }
}

TEST(MyEndian, ReversingTwiceRestoresAFloat)
{
  float value = -1234.5678f;
  swapbytes(&value, 4);
  EXPECT_NE(value, -1234.5678f);
  swapbytes(&value, 4);
  EXPECT_EQ(value, -1234.5678f);
}

// Every one of count floats reversed, in blocks and one by one for the
// rest, from any start; the bytes after them untouched.
TEST(MyEndian, ReversesEachOfAnyNumberOfFloats)
{
  // The swap starts at float 1, so 11 floats end at float 11, and floats 0 and 12 stay as guards.
  for (std::size_t count = 0; count <= 11; ++count)
  {
    unsigned char bytes[4 * 13];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(i);
    float values[13];
    std::memcpy(values, bytes, sizeof bytes);

    swapEachFloat(values + 1, count);

    unsigned char swapped[sizeof bytes];
    std::memcpy(swapped, values, sizeof bytes);
    for (std::size_t i = 0; i < sizeof bytes; ++i)
    {
      const std::size_t value = i / 4;
      const bool reversed = value >= 1 && value <= count;
      // Float 1 holds bytes 4 to 7: byte 4 expects 4 + 3 - 0 = 7, byte 7 expects 4 + 3 - 3 = 4.
      const std::size_t expected = reversed ? 4 * value + 3 - i % 4 : i;
      EXPECT_EQ(swapped[i], expected) << "count " << count << ", byte " << i;
    }
  }
}
