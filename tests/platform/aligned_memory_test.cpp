// Large-page advice is a hint: it keeps what a buffer holds, whatever range it is given.
#include "platform/aligned_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qfx::platform {
namespace {

// Ranges that start inside a large page, span several, fall short of one, or are empty; the
// bytes written before the advice (touched and untouched pages alike) read back unchanged and
// stay writable.
TEST(AlignedMemory, LargePageAdviceKeepsTheContents) {
  constexpr size_t kBuffer = size_t{9} << 20;
  std::vector<uint8_t> buffer(kBuffer);
  for (size_t i = 0; i < kBuffer; i += 4096) buffer[i] = static_cast<uint8_t>(i >> 12 | 1);
  struct Range {
    size_t offset, size;
  };
  const Range ranges[] = {{0, kBuffer}, {12345, 5u << 20}, {100, 4096}, {kBuffer / 2, 0},
                          {(3u << 20) + 1, (2u << 20) - 2}};
  for (const Range& r : ranges) {
    AdviseLargePages(buffer.data() + r.offset, r.size);
    for (size_t i = 0; i < kBuffer; i += 4096)
      ASSERT_EQ(buffer[i], static_cast<uint8_t>(i >> 12 | 1)) << "offset " << i;
  }
  AdviseLargePages(nullptr, kBuffer);
  for (size_t i = 0; i < kBuffer; i += 4096) buffer[i] = static_cast<uint8_t>(~buffer[i]);
  for (size_t i = 0; i < kBuffer; i += 4096)
    ASSERT_EQ(buffer[i], static_cast<uint8_t>(~(i >> 12 | 1))) << "offset " << i;
}

}  // namespace
}  // namespace qfx::platform
