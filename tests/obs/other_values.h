// Parameter values unlike the catalogue's defaults, for settings that must reach the module.
#pragma once

#include <cmath>

#include "qfx/dsp_host.hpp"

namespace qfx_test {

// A value of each row unlike its default, within its range.
inline qfx::dsp::Value Other(const qfx::dsp::Param& p) {
  qfx::dsp::Value v = p.default_value;
  double lo, hi;
  switch (p.kind) {
    case qfx::dsp::Kind::kBool: v.on = !v.on; break;
    case qfx::dsp::Kind::kColour: v.colour = 0x996633; break;
    case qfx::dsp::Kind::kList:
      p.Range(&lo, &hi);
      v.number = v.number == hi ? lo : hi;
      break;
    case qfx::dsp::Kind::kByte:
    case qfx::dsp::Kind::kInteger:
    case qfx::dsp::Kind::kFloat:
      if (!p.Range(&lo, &hi)) lo = 0, hi = 1;
      v.number = std::round((lo + 0.7 * (hi - lo)) * 100) / 100;
      if (p.kind != qfx::dsp::Kind::kFloat) v.number = std::round(v.number);
      if (v.number == p.default_value.number) v.number = std::round((lo + 0.3 * (hi - lo)) * 100) / 100;
      break;
    case qfx::dsp::Kind::kPoint:
    case qfx::dsp::Kind::kRect:
      if (!p.ComponentRange(&lo, &hi)) lo = 0, hi = 1;
      for (int i = 0; i < (p.kind == qfx::dsp::Kind::kPoint ? 2 : 4); ++i)
        v.components[i] = static_cast<float>(lo + (i < 2 ? 0.25 : 0.75) * (hi - lo) + 0.05 * i);
      break;
    case qfx::dsp::Kind::kUnknown: break;
  }
  return v;
}

}  // namespace qfx_test
