// JSON text: string escaping, numbers that read back exactly, objects and arrays.
#include "host/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qfx::host {

// Formats strings and numbers as JSON text and strings the results together. The two Add methods
// append to one growing body, and str() in the header puts the brackets round it. Add escapes and
// quotes the key itself but inserts the value as it stands, so callers must format values first.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == std::trunc(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  char buf[40];
  // Stops at the first precision that parses back equal: 0.1 needs one digit, and 17 are enough
  // for any double.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

std::string JsonFloat(float value) {
  if (!std::isfinite(value)) return "null";
  if (value == std::trunc(value) && std::fabs(value) < 1e15f) return JsonNumber(value);
  char buf[40];
  // Compares as float, so 0.1f stops at "0.1"; widened to double it would need many more digits.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(buf, nullptr) == value) break;
  }
  return buf;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& json_value) {
  if (!body_.empty()) body_ += ",";
  body_ += JsonString(key) + ":" + json_value;
  return *this;
}

JsonArray& JsonArray::Add(const std::string& json_value) {
  if (!body_.empty()) body_ += ",";
  body_ += json_value;
  return *this;
}

}  // namespace qfx::host
