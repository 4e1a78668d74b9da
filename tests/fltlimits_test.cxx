/*
 * Tries the size limits of FLT data at their edges: a case pairs the sizes of a data set with the
 * verdict expected, and one test body compares the two.
 */
#include "fltfile/fltLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct LimitsCase
{
  std::vector<std::uint64_t> sizes;
  bool within;
};

class FltLimits : public testing::TestWithParam<LimitsCase>
{
};

TEST_P(FltLimits, HoldFewerThan2To30VoxelsPerVolumeAnd2To32ValuesInAll)
{
  const LimitsCase &c = GetParam();
  EXPECT_EQ(fltfile::isWithinFltLimits(c.sizes, c.sizes.size()), c.within);
}

// 2^20 * 1023 stays below 2^30 and passes; 2^20 * 1024 reaches it and fails. 2^32 fails even
// beside a size of 0, and four sizes of 2^64 - 1 would multiply to 1 in wrapping 64-bit
// arithmetic.
INSTANTIATE_TEST_SUITE_P(
  Boundaries, FltLimits,
  testing::Values(LimitsCase{{1024, 1024, 1023}, true}, LimitsCase{{1024, 1024, 1024}, false},
                  LimitsCase{{1u << 29, 2, 1}, false}, LimitsCase{{(1u << 30) - 1, 1, 1}, true},
                  LimitsCase{{1024, 1024, 1, 4095}, true}, LimitsCase{{1024, 1024, 1, 4096}, false},
                  LimitsCase{{4294967296ull, 1, 1}, false}, LimitsCase{{4294967296ull, 0, 1}, false},
                  LimitsCase{{0, 0xffffffffu, 0xffffffffu}, true},
                  LimitsCase{{1, 1, 1, 0xffffffffu}, true},
                  LimitsCase{{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}, false},
                  LimitsCase{{~0ull, ~0ull, ~0ull, ~0ull}, false}));
