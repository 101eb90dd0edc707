// Watches the test binary's operator new: the largest single request made while a probe is
// alive, so a test can say that a call made no frame-sized allocation.
#pragma once

#include <cstddef>

namespace qfx_test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;
  // The largest request since the probe was made (0 for none).
  size_t Largest() const;
};

}  // namespace qfx_test
