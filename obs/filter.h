// One effect as an OBS asynchronous video filter: the frames OBS hands it converted to BGRA,
// rendered by an instance on the frames' clock, and converted back in place.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>

#include "obs/frame_convert.h"
#include "obs/strip_pool.h"
#include "qfx/dsp_host.hpp"

namespace qfx::obs {

class Filter {
 public:
  // `name` is what the log calls it.
  Filter(const dsp::Effect& effect, std::string name, obs_data_t* settings);

  // From OBS's settings thread; takes effect at the next frame.
  void Update(obs_data_t* settings);
  // The effect's clock starts again at the next frame (particles begin anew).
  void Restart();
  // From OBS's video thread. Returns `frame`, filtered in place; frames of formats not
  // converted, or that cannot be rendered, pass through untouched (logged once). Throws
  // nothing.
  obs_source_frame* Video(obs_source_frame* frame) noexcept;

  // The parameter block the next frame will use (for tests).
  std::vector<uint8_t> PendingBlock();

 private:
  obs_source_frame* Render(obs_source_frame* frame);  // Video, throwing
  void LogOnce(uint64_t key, const std::string& message);
  void LogOnce(uint64_t key, const char* message, const char* detail) noexcept;

  const dsp::Effect& effect_;
  const std::string name_;

  std::mutex mutex_;  // guards the two below, written by Update and Restart
  std::vector<uint8_t> pending_;
  bool restart_ = false;

  // The level the module's instance gets, and so the conversions' kernels.
  const int32_t simd_level_;
  StripPool strips_;  // the conversions' row strips
  // Kept between frames so that frames of a steady size allocate nothing here.
  ConvertScratch scratch_;
  std::vector<char> strip_ok_;
  std::vector<dsp::ConstFrame> inputs_;
  std::unique_ptr<dsp::Instance> fx_;
  std::vector<uint8_t> input_, output_;
  bool started_ = false;
  uint64_t start_ = 0;
  std::vector<uint64_t> logged_;
};

}  // namespace qfx::obs
