// Helpers shared by the resource and bitmap tests: a scratch folder, files as bytes, and what a
// failed load must leave alone; random pixels and comparisons come from tests/common.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imageutil/image_base.h"
#include "tests/common/pixel_buffer.h"

namespace qfx_test {

using QFXImageUtility::CImageARGB;

// A fresh folder under TMPDIR (or /tmp), removed with its files afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qfx-bitmap-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~ScratchFolder() {
    for (const std::string& name : Names()) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.insert(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// Everything a failed load must leave alone: buffer, size, pitch and bytes.
struct ImageSnapshot {
  explicit ImageSnapshot(const CImageARGB& image)
      : buffer(image.GetBuffer()),
        width(image.GetWidth()),
        height(image.GetHeight()),
        pitch(image.GetPitch()) {
    if (buffer != nullptr)
      bytes.assign(buffer, buffer + static_cast<size_t>(height) * static_cast<size_t>(pitch));
  }
  bool Matches(const CImageARGB& image) const {
    if (image.GetBuffer() != buffer || image.GetWidth() != width || image.GetHeight() != height ||
        image.GetPitch() != pitch)
      return false;
    return buffer == nullptr || std::memcmp(buffer, bytes.data(), bytes.size()) == 0;
  }
  uint8_t* buffer;
  int32_t width, height, pitch;
  std::vector<uint8_t> bytes;
};

}  // namespace qfx_test
