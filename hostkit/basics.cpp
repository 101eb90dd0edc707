// The kit's small facilities: result codes in words, the error type, SIMD level, folders and
// the name forms hosts match by.
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/platform.h"
#include "qfx/dsp_host.hpp"

namespace qfx::dsp {

// Small helpers, mostly stateless, that turn codes into words and bring paths and names to a
// common form. Result codes become text here, and Error::Callback puts that text into the error it
// builds. The folder functions fall back to "." when no path can be found. Kebab works from the
// capitals inside identifiers and Slug from the punctuation in labels, so the two can differ on
// the same text. The Strings methods wrap an optional translation callback and cope with it being
// absent.
std::string ResultText(DspResult result) {
  const char* words = "unknown failure";
  const char* name = "";
  switch (static_cast<uint32_t>(result)) {
    case 0:
      return "S_OK (success)";
    case 0x80004005u:
      name = "E_FAIL";
      words = "unspecified failure";
      break;
    case 0x8007000Eu:
      name = "E_OUTOFMEMORY";
      words = "out of memory";
      break;
    case 0x80004003u:
      name = "E_POINTER";
      words = "invalid pointer";
      break;
    case 0x80070057u:
      name = "E_INVALIDARG";
      words = "invalid argument";
      break;
    case 0x80004004u:
      name = "E_ABORT";
      words = "operation aborted";
      break;
    case 0xE0000102u:
      name = "E_TIMEOUT";
      words = "timed out";
      break;
    default:
      break;
  }
  char buf[96];
  if (*name)
    std::snprintf(buf, sizeof buf, "%s (0x%08X, %s)", name, static_cast<unsigned>(result), words);
  else
    std::snprintf(buf, sizeof buf, "0x%08X (%s)", static_cast<unsigned>(result), words);
  return buf;
}

Error Error::Callback(const std::string& callback, DspResult result) {
  return Error(Kind::kCallback, callback + " failed: " + ResultText(result), callback, result);
}

// Tests SSSE3 before SSE2, because a processor with the former has the latter too and the first
// match is returned. Builds for other architectures compile only the scalar result.
int32_t BestSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return kSimdSsse3;
  if (__builtin_cpu_supports("sse2")) return kSimdSse2;
#endif
  return kSimdScalar;
}

namespace {
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

// Linux only: /proc/self/exe links to the running executable. readlink writes no terminating zero,
// so the string is built from the returned length.
std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return Parent(std::string(buf, static_cast<size_t>(n)));
}

std::string FolderOf(const void* address) {
  const std::string file = platform::ModuleFileOf(address);
  return file.empty() ? "." : Parent(file);
}

// The dot counts only when it lies in the last path component: "dir.v2/clip" stays whole, while
// "dir.v2/clip.mp4" becomes "dir.v2/clip".
std::string StripExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
// which bytes of UTF-8 text can be where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Kebab(const std::string& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(words[i]);
    // Separators collapse to one dash and leading ones vanish, since a dash is added only after
    // some other character.
    if (c == '_' || c == ' ' || c == '-') {
      if (!out.empty() && out.back() != '-') out += '-';
      continue;
    }
    // A capital starts a word unless it follows a digit or another capital that is not
    // itself followed by lower case ("3DDepth" -> "3d-depth", "PointA_X" -> "point-a-x").
    if (std::isupper(c) && !out.empty() && out.back() != '-') {
      // Index i - 1 is valid here, as a non-empty out means at least one character was consumed.
      // "RGBColor" splits only before the C, which follows a capital and precedes lower case,
      // giving "rgb-color".
      const unsigned char prev = static_cast<unsigned char>(words[i - 1]);
      const bool next_lower =
          i + 1 < words.size() && std::islower(static_cast<unsigned char>(words[i + 1]));
      if (std::islower(prev) || (std::isupper(prev) && next_lower)) out += '-';
    }
    out += static_cast<char>(std::tolower(c));
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Runs of ASCII punctuation and spaces become one dash: "Size (px)" gives "size-px". Capitals do
// not split words, so "MaskType" gives "masktype".
std::string Slug(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (c >= 0x80) {
      out += static_cast<char>(c);  // keep UTF-8 letters of translated labels
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Values outside the enumeration reach the last line, which hands back the caller's own pointer.
const char* CategoryName(int32_t category, const char* other) {
  switch (static_cast<Category>(category)) {
    case Category::kVideoFilter:
      return "video filter";
    case Category::kTransition:
      return "transition";
    case Category::kPictureInPicture:
      return "picture-in-picture";
    case Category::kColour:
      return "colour";
  }
  return other;
}

const char* InputRoleName(InputRole role) {
  switch (role) {
    case InputRole::kSource:
      return "source";
    case InputRole::kFrom:
      return "from";
    case InputRole::kTo:
      return "to";
    case InputRole::kBackground:
      return "background";
    case InputRole::kPicture:
      return "picture";
  }
  return "?";
}

// A missing translation gives an empty string, unlike Text, which falls back to the key itself.
std::string Strings::Lookup(const std::string& key) const {
  if (lookup_ == nullptr || key.empty()) return {};
  const char* text = lookup_(key.c_str());
  return text != nullptr ? std::string(text) : std::string();
}

std::string Strings::Text(const char* key) const {
  if (key == nullptr) return {};
  if (lookup_ != nullptr) {
    const char* text = lookup_(key);
    if (text != nullptr) return text;
  }
  return key;
}

}  // namespace qfx::dsp
