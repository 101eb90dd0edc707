// Parameter values: from and to text, to and from the block, and the normalised 0..1 form.
// Non-finite numbers and out-of-range values are decided here and nowhere else.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hostkit/internal.h"
#include "qfx/dsp_host.hpp"

namespace qfx::dsp {
namespace {

// Prints at most six significant digits: 0.5 gives "0.5", but 1234567 gives "1.23457e+06", so the
// text is meant for display and may not read back as the exact number.
std::string Fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A finite number written in full; false for anything else ("1x", "nan", "inf", "").
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  // `end == s` means nothing was converted, and a character left at `end` means trailing text. The
  // finite test also refuses "1e999", which strtod turns into infinity. On failure `*out` keeps
  // its old value.
  if (end == s || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Ends the parse by throwing, so callers need no return after it. `value` is the text to quote,
// which is why the parsers pass the user's untrimmed input along with the trimmed one.
[[noreturn]] void Reject(const Param& p, const std::string& value, const std::string& why) {
  throw Error(Error::Kind::kValue, "parameter " + p.name + " (" + p.id + ", \"" + p.label +
                                       "\"): value '" + value + "' " + why);
}

// Fits a value to the row's width: the result has exactly `size` bytes, zero-filled past the value
// and cut when the value is longer. One byte 07 in a row of size 4 gives 07 00 00 00.
std::vector<uint8_t> Bytes(const void* p, size_t n, size_t size) {
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), p, std::min(n, size));
  return out;
}

// One scalar for `p` from text, checked against its range and integrality.
double ParseScalar(const Param& p, const std::string& text, const std::string& whole) {
  // Names are tried before numbers, so an item called "2" wins over index 2. Text that matches no
  // item or label falls through and is read as an index. `item_labels` must be at least as long as
  // `items`.
  if (p.is_list()) {
    const std::string l = Lower(text);
    for (size_t i = 0; i < p.items.size(); ++i)
      if (l == Lower(p.items[i]) || l == Lower(p.item_labels[i])) return static_cast<double>(i);
  }
  double v = 0.0;
  if (!ParseNumber(text, &v))
    Reject(p, whole, p.is_list() ? "is not one of " + p.RangeText() : "is not a number");
  if (p.kind != Kind::kFloat && v != std::floor(v)) Reject(p, whole, "is not a whole number");
  double lo = 0, hi = 0;
  const bool ranged = p.Range(&lo, &hi);
  if (p.kind == Kind::kFloat) {
    // Compare what the module will see: the value rounded to single precision.
    const float f = static_cast<float>(v);
    // 1e39 is finite as a double but infinite in single precision, so the check in ParseNumber is
    // not enough.
    if (!std::isfinite(f)) Reject(p, whole, "is too large");
    // The limits are rounded as well. With a limit of 0.1 the text "0.1" becomes 0.100000001 as a
    // float, and would be refused against the unrounded double.
    if (ranged && (f < static_cast<float>(lo) || f > static_cast<float>(hi)))
      Reject(p, whole, "is outside the allowed range " + p.RangeText());
    return f;
  }
  if (ranged && (v < lo || v > hi)) Reject(p, whole, "is outside the allowed range " + p.RangeText());
  // Applies to rows without a range too: Encode later converts the number to int32_t, which must
  // be able to hold it.
  if (v < INT32_MIN || v > INT32_MAX) Reject(p, whole, "is too large");
  return v;
}

// 0..1 over lo..hi; 0 for an empty range or a NaN.
double Normalise(double v, double lo, double hi) {
  // Written as a negation so that a NaN bound also ends here, and the division below never sees a
  // zero width.
  if (!(hi > lo) || std::isnan(v)) return 0.0;
  return std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
}

double Denormalise(double x, double lo, double hi) { return lo + std::clamp(x, 0.0, 1.0) * (hi - lo); }

// Copies bytes instead of writing through a T pointer, because a row's offset need not be aligned
// for T. Load is the reading counterpart.
template <typename T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// Fills only the member of Value that the row's kind uses and leaves the others at their defaults;
// an unknown kind returns a default Value. Read passes the caller's pointer straight in, while
// Decode passes a padded copy.
Value ValueAt(const Param& param, const void* p) {
  Value v;
  switch (param.kind) {
    case Kind::kByte:
      v.number = Load<uint8_t>(p);
      break;
    case Kind::kInteger:
    case Kind::kList:
      v.number = Load<int32_t>(p);
      break;
    case Kind::kFloat:
      v.number = Load<float>(p);
      break;
    case Kind::kColour:
      v.colour = Load<uint32_t>(p);
      break;
    case Kind::kBool:
      // A switch may be stored as one byte or as a 32-bit word; reading four bytes from a one-byte
      // row would take in its neighbours. Any non-zero value counts as on.
      v.on = param.size == 1 ? Load<uint8_t>(p) != 0 : Load<int32_t>(p) != 0;
      break;
    case Kind::kRect:
    case Kind::kPoint:
      for (int i = 0; i < (param.kind == Kind::kRect ? 4 : 2); ++i)
        v.components[i] = Load<float>(static_cast<const float*>(p) + i);
      break;
    case Kind::kUnknown:
      break;
  }
  return v;
}

Value Param::Read(const void* value) const { return ValueAt(*this, value); }

// Works on the trimmed text but quotes the original in errors. Every failure leaves through
// Reject, so a returned Value has passed the checks for its kind.
Value Param::Parse(const std::string& text) const {
  const std::string v = Trim(text);
  Value out;
  switch (kind) {
    case Kind::kByte:
    case Kind::kInteger:
    case Kind::kFloat:
    case Kind::kList:
      out.number = ParseScalar(*this, v, text);
      break;
    case Kind::kBool: {
      const std::string l = Lower(v);
      if (l == "on" || l == "true" || l == "yes" || l == "1")
        out.on = true;
      else if (l == "off" || l == "false" || l == "no" || l == "0")
        out.on = false;
      else
        Reject(*this, text, "is not on or off");
      break;
    }
    case Kind::kColour: {
      const std::string hex = !v.empty() && v[0] == '#' ? v.substr(1) : v;
      // Checking length and digits first keeps out the signs, blanks and "0x" that strtoul would
      // accept.
      if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Reject(*this, text, "is not a colour #RRGGBB");
      // "#FF8000" reads as 0xFF8000; swapping the outer bytes gives 0x000080FF, with red FF
      // lowest, green 80 in place and blue 00 above.
      const uint32_t rgb = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
      // Colour words keep red in the low byte.
      out.colour = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
      break;
    }
    case Kind::kRect:
    case Kind::kPoint: {
      const int n = kind == Kind::kRect ? 4 : 2;
      const std::vector<std::string> parts = SplitTrimmed(v, ',');
      if (static_cast<int>(parts.size()) != n)
        Reject(*this, text, n == 4 ? "is not a rectangle left,top,right,bottom" : "is not a point x,y");
      double lo = 0, hi = 0;
      // One pair of bounds serves all components, and as in ParseScalar the comparison is made in
      // single precision.
      const bool ranged = ComponentRange(&lo, &hi);
      for (int i = 0; i < n; ++i) {
        double d;
        if (!ParseNumber(parts[i], &d)) Reject(*this, text, "has a component that is not a number");
        const float f = static_cast<float>(d);
        if (!std::isfinite(f)) Reject(*this, text, "has a component that is too large");
        if (ranged && (f < static_cast<float>(lo) || f > static_cast<float>(hi)))
          Reject(*this, text, "is outside the allowed range " + RangeText());
        out.components[i] = f;
      }
      break;
    }
    case Kind::kUnknown:
      Reject(*this, text, "cannot be set: unknown parameter type " + std::to_string(info->paramType));
  }
  return out;
}

// The result is always `size` bytes long, whatever the kind, so Store can copy it whole. Nothing
// is range-checked here: a byte row relies on the number already lying in 0..255. Whole-number
// kinds are rounded, since Setting::At can return 2.5 between two keys, which is stored as 3.
std::vector<uint8_t> Param::Encode(const Value& v) const {
  switch (kind) {
    case Kind::kFloat: {
      const float f = static_cast<float>(v.number);
      return Bytes(&f, sizeof f, size);
    }
    case Kind::kByte: {
      const uint8_t b = static_cast<uint8_t>(std::lround(v.number));
      return Bytes(&b, 1, size);
    }
    case Kind::kInteger:
    case Kind::kList: {
      const int32_t i = static_cast<int32_t>(std::lround(v.number));
      return Bytes(&i, sizeof i, size);
    }
    case Kind::kBool: {
      const int32_t b = v.on ? 1 : 0;
      return Bytes(&b, size == 1 ? 1 : sizeof b, size);
    }
    case Kind::kColour:
      return Bytes(&v.colour, sizeof v.colour, size);
    case Kind::kRect:
    case Kind::kPoint:
      return Bytes(v.components, sizeof(float) * (kind == Kind::kRect ? 4 : 2), size);
    case Kind::kUnknown:
      break;
  }
  return std::vector<uint8_t>(size, 0);
}

// The zeroed 16 bytes hold the largest kind, a rectangle of four floats. A row narrower than its
// type is padded with zeros instead of reading on into the next row.
Value Param::Decode(const uint8_t* block) const {
  uint8_t raw[16] = {};
  std::memcpy(raw, block + offset, std::min(size, sizeof raw));
  return ValueAt(*this, raw);
}

// The block must reach at least `offset + size` bytes; unlike StoreNormal, this does not test the
// pointer.
void Param::Store(uint8_t* block, const Value& value) const {
  const std::vector<uint8_t> bytes = Encode(value);
  if (!bytes.empty()) std::memcpy(block + offset, bytes.data(), bytes.size());
}

std::string Param::Format(const Value& v) const {
  switch (kind) {
    case Kind::kByte:
    case Kind::kInteger:
      return std::to_string(static_cast<int64_t>(v.number));
    case Kind::kList: {
      const int64_t i = static_cast<int64_t>(v.number);
      // An index outside the list is shown as its number, so an unexpected value in a block stays
      // visible.
      if (i >= 0 && static_cast<size_t>(i) < items.size()) return items[static_cast<size_t>(i)];
      return std::to_string(i);
    }
    case Kind::kFloat:
      return Fmt(static_cast<float>(v.number));
    case Kind::kColour: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v.red(), v.green(), v.blue());
      return buf;
    }
    case Kind::kBool:
      return v.on ? "on" : "off";
    case Kind::kRect:
    case Kind::kPoint: {
      std::string out;
      for (int i = 0; i < (kind == Kind::kRect ? 4 : 2); ++i) out += (i ? "," : "") + Fmt(v.components[i]);
      return out;
    }
    case Kind::kUnknown:
      break;
  }
  return "?";
}

std::string Param::TypeName() const {
  switch (kind) {
    case Kind::kByte:
      return "byte";
    case Kind::kList:
      return "list";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "number";
    case Kind::kColour:
      return "colour";
    case Kind::kBool:
      return "on/off";
    case Kind::kRect:
      return "rectangle";
    case Kind::kPoint:
      return "point";
    case Kind::kUnknown:
      break;
  }
  return "type " + std::to_string(info->paramType);
}

std::string Param::RangeText() const {
  switch (kind) {
    case Kind::kList: {
      std::string out;
      for (size_t i = 0; i < items.size(); ++i) out += (i ? "|" : "") + items[i];
      return out;
    }
    case Kind::kBool:
      return "on|off";
    case Kind::kColour:
      return "#RRGGBB";
    case Kind::kRect:
    case Kind::kPoint: {
      double lo, hi;
      const std::string what = kind == Kind::kRect ? "l,t,r,b" : "x,y";
      return ComponentRange(&lo, &hi) ? what + " each " + Fmt(lo) + ".." + Fmt(hi) : what;
    }
    default: {
      double lo, hi;
      // The row's own bounds come first; a byte row without them shows the limits of its storage,
      // and other numbers show "any".
      if (DeclaredRange(*this, &lo, &hi)) return Fmt(lo) + ".." + Fmt(hi);
      if (kind == Kind::kByte) return "0..255";
      return "any";
    }
  }
}

// Bad input is ignored and leaves the block as it was, where Parse would throw. `c` picks the
// rectangle or point component, or the colour channel with 0 for red. An infinite `x` is clamped
// to an end of the range.
void Param::StoreNormal(uint8_t* block, double x, int c) const {
  if (block == nullptr || std::isnan(x) || !usable() || c < 0 || c >= components()) return;
  uint8_t* at = block + offset;
  double lo, hi;
  NormalRange(&lo, &hi);
  switch (kind) {
    case Kind::kFloat:
    case Kind::kPoint:
    case Kind::kRect:
      Put<float>(at + 4 * c, static_cast<float>(Denormalise(x, lo, hi)));
      break;
    case Kind::kByte:
    case Kind::kInteger:
    case Kind::kList: {
      // Clamped again after rounding, because a fractional bound can be overstepped: with hi =
      // 2.5, x = 1 rounds to 3 and is brought back to 2.5, stored as 2.
      const double v = std::clamp(std::round(Denormalise(x, lo, hi)), lo, hi);
      if (size == 1)
        Put<uint8_t>(at, static_cast<uint8_t>(v));
      else
        Put<int32_t>(at, static_cast<int32_t>(v));
      break;
    }
    case Kind::kBool:
      if (size == 1)
        Put<uint8_t>(at, x >= 0.5 ? 1 : 0);
      else
        Put<int32_t>(at, x >= 0.5 ? 1 : 0);
      break;
    case Kind::kColour: {
      // Single precision as colour pickers send it; red in the low byte.
      const uint32_t byte = static_cast<uint32_t>(
          std::lround(std::clamp(static_cast<float>(x), 0.0f, 1.0f) * 255.0f));
      // The word is read first so that the other two channels survive. Setting c = 1 to 0.5 in
      // 0x000000FF rounds 127.5 to 128 and gives 0x000080FF; the top byte is cleared.
      uint32_t word = Load<uint32_t>(at);
      word = (word & ~(0xFFu << (8 * c))) | (byte << (8 * c));
      Put<uint32_t>(at, word & 0x00FFFFFFu);
      break;
    }
    case Kind::kUnknown:
      break;
  }
}

double Param::LoadNormal(const uint8_t* block, int c) const {
  if (block == nullptr || !usable() || c < 0 || c >= components()) return 0.0;
  const uint8_t* at = block + offset;
  double lo, hi;
  NormalRange(&lo, &hi);
  switch (kind) {
    case Kind::kFloat:
    case Kind::kPoint:
    case Kind::kRect:
      return Normalise(Load<float>(at + 4 * c), lo, hi);
    case Kind::kByte:
    case Kind::kInteger:
    case Kind::kList:
      return Normalise(size == 1 ? Load<uint8_t>(at) : Load<int32_t>(at), lo, hi);
    case Kind::kBool:
      return (size == 1 ? Load<uint8_t>(at) != 0 : Load<int32_t>(at) != 0) ? 1.0 : 0.0;
    case Kind::kColour:
      return static_cast<float>((Load<uint32_t>(at) >> (8 * c)) & 0xFF) / 255.0f;
    case Kind::kUnknown:
      break;
  }
  return 0.0;
}

// Text without '@' is one plain value; otherwise each comma-separated part is a key. The Setting
// keeps a pointer to `p`, so the Param must outlive it.
Setting ParseSetting(const Param& p, const std::string& text) {
  Setting s;
  s.param = &p;
  const std::string v = Trim(text);
  if (v.find('@') == std::string::npos) {
    s.value = p.Parse(text);
    return s;
  }
  if (!p.animatable()) Reject(p, text, "has keyframes, but only numeric parameters can be animated");
  for (const std::string& key : SplitTrimmed(v, ',')) {
    const size_t at = key.find('@');
    double t = 0.0;
    if (at == std::string::npos || !ParseNumber(Trim(key.substr(at + 1)), &t) || t < 0)
      Reject(p, text, "is not a keyframe list VALUE@SECONDS,VALUE@SECONDS,...");
    // A bad value names its own key, not the whole list.
    s.keys.emplace_back(t, ParseScalar(p, Trim(key.substr(0, at)), key));
  }
  // Stable, so keys at the same time keep the order they were typed in. That makes a jump
  // possible: "1@0,5@2,9@2" climbs towards 5 and is 9 from second 2 on.
  std::stable_sort(s.keys.begin(), s.keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The plain value mirrors the earliest key. The list cannot be empty here, as the text held an
  // '@' and each part either added a key or threw.
  s.value.number = s.keys.front().second;
  return s;
}

// Holds the first key's value before it and the last key's value after it, and interpolates
// linearly between. Needs the keys sorted by time, as ParseSetting leaves them.
Value Setting::At(double seconds) const {
  if (keys.empty()) return value;
  double v = keys.front().second;
  if (seconds >= keys.back().first) {
    v = keys.back().second;
  } else {
    for (size_t i = 1; i < keys.size(); ++i) {
      if (seconds < keys[i].first) {
        const auto& a = keys[i - 1];
        const auto& b = keys[i];
        // The divisor cannot be zero, since a.first < seconds < b.first whenever it is used. Keys
        // 10@1 and 20@3 at 1.5 seconds give 10 + 10 * 0.5 / 2 = 12.5.
        v = seconds > a.first ? a.second + (b.second - a.second) * (seconds - a.first) / (b.first - a.first)
                              : a.second;
        break;
      }
    }
  }
  Value out;
  out.number = v;
  return out;
}

}  // namespace qfx::dsp
