// Frames as the module sees ARGB pictures (bytes B, G, R, A, rows of width pixels, no
// padding), and frame rates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qfx::host {

struct Frame {
  // Spare bytes after the last row: the video libraries' converters read and write whole
  // vector blocks and may run past the end of a row that is not a multiple of their width.
  static constexpr size_t kTailPadding = 256;

  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // the rows, then kTailPadding bytes

  Frame() = default;
  // Copies are counted so that a test can hold the render loop to the copies it needs; a
  // copy assignment reuses the buffer it overwrites when that is large enough.
  Frame(const Frame& other) : width(other.width), height(other.height), pixels(other.pixels) {
    copies_.fetch_add(1, std::memory_order_relaxed);
  }
  Frame& operator=(const Frame& other) {
    if (this != &other) {
      width = other.width;
      height = other.height;
      pixels = other.pixels;
      copies_.fetch_add(1, std::memory_order_relaxed);
    }
    return *this;
  }
  // A frame moved from is empty (0 x 0, no pixels), never a size without a buffer.
  Frame(Frame&& other) noexcept
      : width(other.width), height(other.height), pixels(std::move(other.pixels)) {
    other.Clear();
  }
  Frame& operator=(Frame&& other) noexcept {
    if (this != &other) {
      width = other.width;
      height = other.height;
      pixels = std::move(other.pixels);
      other.Clear();
    }
    return *this;
  }

  // Frames copied whole so far in this process, on any thread.
  static int64_t copies() { return copies_.load(std::memory_order_relaxed); }

  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4 + kTailPadding, 0);
  }
  uint8_t* data() { return pixels.data(); }
  const uint8_t* data() const { return pixels.data(); }

 private:
  void Clear() {
    width = height = 0;
    pixels.clear();
  }
  static inline std::atomic<int64_t> copies_{0};
};

// True when every pixel's alpha is 255.
inline bool IsOpaque(const Frame& f) {
  const uint8_t* p = f.data();
  const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
  uint8_t all = 255;
  for (size_t i = 0; i < n; ++i) all &= p[i * 4 + 3];
  return all == 255;
}

inline void MakeOpaque(Frame& f) {
  uint8_t* p = f.data();
  const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
  for (size_t i = 0; i < n; ++i) p[i * 4 + 3] = 255;
}

// A frame rate as a fraction (30000/1001); 0/1 when unknown.
struct FrameRate {
  int32_t num = 0;
  int32_t den = 1;
  bool known() const { return num > 0 && den > 0; }
  double value() const { return known() ? static_cast<double>(num) / den : 0.0; }
};

}  // namespace qfx::host
