// The asynchronous video filter over one effect (see filter.h).
#include "obs/filter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <util/base.h>

#include "obs/frame_convert.h"
#include "obs/settings.h"

namespace qfx::obs {
namespace {

// Beyond this a frame is refused rather than given buffers of gigabytes.
constexpr uint32_t kMaxSide = 16384;

// Row strips of a w x h BGRA frame on the pool: job(first byte, bytes) for each, and true when
// every call returned true. `ok` holds the strips' answers, kept by the caller between frames.
template <class Job>
bool EachStrip(StripPool& strips, std::vector<char>& ok, int32_t w, int32_t h, const Job& job) {
  const int count = std::min<int>(h, 4 * (strips.Threads() + 1));
  const size_t row = static_cast<size_t>(w) * 4;
  ok.assign(static_cast<size_t>(count), 1);
  strips.Run(count, [&](int i) {
    const size_t y0 = static_cast<size_t>(h) * i / count, y1 = static_cast<size_t>(h) * (i + 1) / count;
    ok[i] = job(y0 * row, (y1 - y0) * row);
  });
  return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

}  // namespace

Filter::Filter(const dsp::Effect& effect, std::string name, obs_data_t* settings)
    : effect_(effect),
      name_(std::move(name)),
      pending_(effect.param_block_size),
      simd_level_(dsp::BestSimdLevel()),
      strips_(StripPool::DefaultThreads()) {
  for (const dsp::Param& p : effect_.params)
    if (p.usable()) p.Store(pending_.data(), p.default_value);
  if (settings != nullptr) Update(settings);
}

void Filter::Update(obs_data_t* settings) {
  std::vector<uint8_t> block(effect_.param_block_size);
  for (const dsp::Param& p : effect_.params)
    if (p.usable()) p.Store(block.data(), p.default_value);
  StoreSettings(effect_, settings, block.data());
  std::lock_guard<std::mutex> guard(mutex_);
  pending_.swap(block);
}

void Filter::Restart() {
  std::lock_guard<std::mutex> guard(mutex_);
  restart_ = true;
}

std::vector<uint8_t> Filter::PendingBlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  return pending_;
}

void Filter::LogOnce(uint64_t key, const std::string& message) { LogOnce(key, message.c_str(), ""); }

void Filter::LogOnce(uint64_t key, const char* message, const char* detail) noexcept {
  try {
    if (std::find(logged_.begin(), logged_.end(), key) != logged_.end()) return;
    logged_.push_back(key);
  } catch (...) {  // out of memory: logged, not remembered
  }
  blog(LOG_WARNING, "[qfx] %s: %s%s", name_.c_str(), message, detail);
}

obs_source_frame* Filter::Video(obs_source_frame* frame) noexcept {
  // Nothing may leave through OBS's C callback: any failure passes the frame through.
  try {
    return Render(frame);
  } catch (const dsp::Error& e) {
    LogOnce(0x200000000ull, "rendering failed, frames pass through: ", e.what());
  } catch (const std::bad_alloc&) {
    LogOnce(0x300000000ull, "out of memory, frames pass through", "");
  } catch (const std::exception& e) {
    LogOnce(0x400000000ull, "rendering failed, frames pass through: ", e.what());
  } catch (...) {
    LogOnce(0x500000000ull, "rendering failed (an unknown exception), frames pass through", "");
  }
  return frame;
}

obs_source_frame* Filter::Render(obs_source_frame* frame) {
  if (frame == nullptr) return frame;
  if (!IsConverted(frame->format)) {
    // 10- and 12-bit and alpha-plane formats: shown as they came, never narrowed to 8 bits.
    LogOnce(frame->format, std::string("frames in ") + get_video_format_name(frame->format) +
                               " pass through unfiltered (the format is not converted)");
    return frame;
  }
  const char* bad = CheckPlanes(*frame);
  if (*bad == '\0' && (frame->width > kMaxSide || frame->height > kMaxSide)) bad = "the frame is too large";
  if (*bad != '\0') {
    LogOnce(0x100000000ull + frame->format, std::string("a frame passes through unfiltered: ") + bad);
    return frame;
  }
  const int32_t w = static_cast<int32_t>(frame->width), h = static_cast<int32_t>(frame->height);
  if (fx_ == nullptr) {
    dsp::Format format;
    format.width = w;
    format.height = h;
    format.simd_level = simd_level_;
    fx_ = std::make_unique<dsp::Instance>(effect_, format);
  } else if (fx_->format().width != w || fx_->format().height != h) {
    dsp::Format format = fx_->format();
    format.width = w;
    format.height = h;
    fx_->SetFormat(format);  // Render prepares again
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // An effect without parameters has no block (memcpy takes no null pointer, even for 0 bytes).
    const size_t n = std::min(pending_.size(), fx_->param_block_size());
    if (n > 0) std::memcpy(fx_->param_block(), pending_.data(), n);
    // The clock: from the first frame, again after a restart or when timestamps go back
    // (a media source looping).
    if (!started_ || restart_ || frame->timestamp < start_) {
      started_ = true;
      start_ = frame->timestamp;
    }
    restart_ = false;
  }
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  input_.resize(bytes);
  output_.resize(bytes);
  const YuvCoefficients c = CoefficientsOf(*frame);
  const ConvertOptions convert{simd_level_, &strips_, &scratch_};
  FrameToBgra(*frame, c, input_.data(), static_cast<ptrdiff_t>(w) * 4, convert);
  // The output starts as the input (effects that draw nothing show the picture); over an
  // opaque picture it stays opaque, as the qfx host writes it.
  const bool has_alpha = HasAlpha(frame->format);
  const bool opaque = EachStrip(strips_, strip_ok_, w, h, [&](size_t at, size_t n) {
    std::memcpy(output_.data() + at, input_.data() + at, n);
    uint8_t all = 255;
    if (has_alpha)
      for (size_t i = at + 3; i < at + n; i += 4) all &= input_[i];
    return all == 255;
  });
  dsp::Time time;  // duration 0: particles run on the stream's clock, without end
  time.position = static_cast<int64_t>((frame->timestamp - start_) / 100);
  inputs_.assign(1, dsp::ConstFrame{input_.data(), 0});
  fx_->Render(inputs_, {output_.data(), 0}, time);
  if (opaque)
    EachStrip(strips_, strip_ok_, w, h, [&](size_t at, size_t n) {
      for (size_t i = at + 3; i < at + n; i += 4) output_[i] = 255;
      return true;
    });
  BgraToFrame(output_.data(), static_cast<ptrdiff_t>(w) * 4, c, *frame, convert);
  return frame;
}

}  // namespace qfx::obs
