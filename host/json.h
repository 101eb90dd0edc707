// A small JSON writer for `qfx list --json` and `qfx info --json`.
#pragma once

#include <string>

namespace qfx::host {

// "text" with quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);
// A number in its shortest form that reads back the same; null for NaN and infinities.
std::string JsonNumber(double value);
// A single-precision value in the fewest digits that read back as the same float.
std::string JsonFloat(float value);

// Builds one object or array at a time; values are already-formatted JSON.
class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& json_value);
  JsonObject& Text(const std::string& key, const std::string& text) {
    return Add(key, JsonString(text));
  }
  JsonObject& Number(const std::string& key, double v) { return Add(key, JsonNumber(v)); }
  JsonObject& Bool(const std::string& key, bool v) { return Add(key, v ? "true" : "false"); }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

class JsonArray {
 public:
  JsonArray& Add(const std::string& json_value);
  std::string str() const { return "[" + body_ + "]"; }

 private:
  std::string body_;
};

}  // namespace qfx::host
