// One effect instance in the module's calling order, with frames of any row stride.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qfx/dsp_host.hpp"

namespace qfx::dsp {
namespace {

// The host object's first operation is a notification on Reset; a host has nothing to do.
int32_t HostNotify(DspHostObject*) { return 0; }
// Drives one effect through its callbacks, all of which share a single context structure.
// Construction allocates zeroed instance data and a parameter block, fills the context and calls
// Reset. Render then prepares when needed, hands over each input, runs Process and copies the
// result back if the caller's rows were not packed. Destruction undoes a Prepare before releasing.
// The Call methods make the raw callbacks and return their codes, while Render, Prepare and the
// constructor turn negative codes into errors.
const DspHostOperationFn kHostOperations[] = {HostNotify};
DspHostObject g_hostObject = {kHostOperations};

// The particle engines keep time in 32-bit milliseconds; later times are held at the last one.
constexpr double kMaxTicks = 2147483647.0 * 10000.0;

// A callback the module leaves null reports failure instead of being called, so the destructor can
// go through optional ones without checking.
template <typename Fn, typename... Args>
DspResult Call(Fn fn, Args... args) {
  return fn != nullptr ? fn(args...) : QFX_E_FAIL;
}

void CopyRows(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
              size_t row_bytes, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(dst + y * dst_stride, src + y * src_stride, row_bytes);
}

}  // namespace

// Ticks are 100 ns, so 1.5 seconds gives 15,000,000. The cap, about 24.8 days, is applied before
// rounding, which keeps llround within range even for infinity.
int64_t Time::Ticks(double seconds) {
  if (!(seconds > 0.0)) return 0;  // negative and NaN times are the start
  return std::llround(std::min(seconds * 1e7, kMaxTicks));
}

Instance::Instance(const DspEffectInfo& effect, const Format& format)
    : effect_(effect), described_(DescribeEffect(effect)), format_(format) {
  // Rounds the byte count up to whole 8-byte units: 20 bytes need 3. The context keeps raw
  // pointers into this vector and params_, so neither may be resized later.
  instance_.assign((effect.instanceDataSize + 7) / 8, 0);
  params_.assign(described_.param_block_size, 0);
  ctx_.effectInfo = &effect_;
  ctx_.host = &g_hostObject;
  ctx_.instanceData = instance_.empty() ? nullptr : instance_.data();
  ctx_.params = params_.empty() ? nullptr : params_.data();
  ctx_.accelMode = 1;  // processor path
  ApplyFormat();
  if (effect_.callbacks.Reset == nullptr)
    throw Error(Error::Kind::kCallback, "the effect has no Reset callback", "Reset", QFX_E_FAIL);
  Check("Reset", CallReset());
}

// Unprepare has to come before Release, and prepared_ is also set after a failed Prepare. Results
// are dropped, as a destructor must not throw.
Instance::~Instance() {
  if (prepared_) Call(effect_.callbacks.Unprepare, &ctx_);
  Call(effect_.callbacks.Release, &ctx_);
}

void Instance::ApplyFormat() {
  ctx_.pixelFormat = format_.pixel_format;
  ctx_.fieldMode = format_.field_mode;
  ctx_.width = format_.width;
  ctx_.height = format_.height;
  ctx_.displayAspectX = format_.aspect_x;
  ctx_.displayAspectY = format_.aspect_y;
  // A negative level asks for the best this processor offers. Likewise a thread count of 0 or less
  // takes the machine's, and max covers hardware_concurrency returning 0 when it cannot tell.
  ctx_.simdLevel = format_.simd_level >= 0 ? format_.simd_level : BestSimdLevel();
  ctx_.threadCount = format_.threads > 0
                         ? format_.threads
                         : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  ctx_.randomSeed = format_.seed;
}

// Only updates the context; nothing is prepared here. The next Render sees the difference from
// prepared_format_ and prepares again.
void Instance::SetFormat(const Format& format) {
  format_ = format;
  ApplyFormat();
}

// Four bytes a pixel, and twice the width for stereo: 1920 pixels take 7680 bytes, or 15360 in
// stereo. A negative width counts as 0.
size_t Instance::RowBytes() const {
  return static_cast<size_t>(std::max(format_.width, 0)) * (format_.stereo ? 2 : 1) * 4;
}

// Only negative codes are failures; positive ones pass as success.
void Instance::Check(const char* callback, DspResult result) {
  if (result < 0) throw Error::Callback(callback, result);
}

// Writes straight into the block the context points to. Render compares formats, not parameters,
// so setting a value does not by itself cause another Prepare.
void Instance::Set(const std::string& name, const std::string& text) {
  const Param& p = described_.FindParam(name);
  p.Store(params_.data(), p.Parse(text));
}

void Instance::Set(int row, const Value& value) {
  if (row < 0 || static_cast<size_t>(row) >= described_.params.size())
    throw Error(Error::Kind::kValue, "no parameter row " + std::to_string(row));
  described_.params[static_cast<size_t>(row)].Store(params_.data(), value);
}

Value Instance::Get(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= described_.params.size())
    throw Error(Error::Kind::kValue, "no parameter row " + std::to_string(row));
  return described_.params[static_cast<size_t>(row)].Decode(params_.data());
}

void Instance::Prepare() {
  if (effect_.callbacks.Prepare == nullptr)
    throw Error(Error::Kind::kCallback, "the effect has no Prepare callback", "Prepare", QFX_E_FAIL);
  // Lets the effect give up what an earlier Prepare holds before it allocates again. The result is
  // ignored, so a failing Unprepare does not stop the new Prepare.
  if (prepared_) CallUnprepare();
  Check("Prepare", CallPrepare());
}

void Instance::Render(const std::vector<ConstFrame>& inputs, Frame output, const Time& time) {
  const size_t wanted = static_cast<size_t>(std::max(effect_.inputCount, 1));
  if (inputs.size() != wanted)
    throw Error(Error::Kind::kValue, "the effect takes " + std::to_string(wanted) + " input" +
                                         (wanted == 1 ? "" : "s") + ", " +
                                         std::to_string(inputs.size()) + " given");
  const size_t row = RowBytes();
  // A stride of 0 stands for packed rows. A negative stride, for pictures stored bottom up, is
  // accepted when its size covers a row but goes through scratch, since the module gets only a
  // pointer.
  const auto packed = [row](ptrdiff_t stride) {
    return stride == 0 || stride == static_cast<ptrdiff_t>(row);
  };
  const auto check = [row](const void* data, ptrdiff_t stride, const char* what) {
    if (data == nullptr) throw Error(Error::Kind::kValue, std::string("no ") + what + " frame");
    if (stride != 0 && static_cast<size_t>(std::abs(stride)) < row)
      throw Error(Error::Kind::kValue, std::string("the ") + what + " frame's rows (" +
                                           std::to_string(stride) + " bytes apart) are shorter " +
                                           "than a row of " + std::to_string(row) + " bytes");
  };
  // All frames are checked before the first callback, so a bad argument leaves the effect's state
  // as it was.
  for (const ConstFrame& in : inputs) check(in.data, in.stride, "input");
  check(output.data, output.stride, "output");

  // Effects read any of the format's fields in Prepare (seeds, SIMD level, strip counts), and
  // a failed Prepare leaves nothing to process with: both prepare again.
  const Format& p = prepared_format_;
  const Format& f = format_;
  const bool changed = p.width != f.width || p.height != f.height || p.stereo != f.stereo ||
                       p.pixel_format != f.pixel_format || p.field_mode != f.field_mode ||
                       p.aspect_x != f.aspect_x || p.aspect_y != f.aspect_y ||
                       p.simd_level != f.simd_level || p.threads != f.threads || p.seed != f.seed;
  if (!prepared_ok_ || changed) Prepare();
  if (effect_.callbacks.SetInput == nullptr || effect_.callbacks.Process == nullptr)
    throw Error(Error::Kind::kCallback, "the effect has no SetInput or Process callback",
                effect_.callbacks.SetInput == nullptr ? "SetInput" : "Process", QFX_E_FAIL);

  // The module reads rows without padding: frames with other strides go through scratch.
  const int32_t rows = std::max(format_.height, 0);
  const size_t bytes = row * static_cast<size_t>(rows);
  // One slot for each input and a last one for the output. Slots persist between calls, so frames
  // of the same size reuse their memory.
  scratch_.resize(inputs.size() + 1);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const uint8_t* in = inputs[i].data;
    if (!packed(inputs[i].stride)) {
      scratch_[i].resize(bytes);
      CopyRows(scratch_[i].data(), static_cast<ptrdiff_t>(row), inputs[i].data, inputs[i].stride,
               row, rows);
      in = scratch_[i].data();
    }
    Check("SetInput", CallSetInput(static_cast<int32_t>(i), in));
  }
  uint8_t* out = output.data;
  if (!packed(output.stride)) {
    // An input is the same picture only if both pointer and stride match the output's. Such an
    // input was repacked in the loop above, so its scratch slot is already filled.
    out = nullptr;
    // In place stays in place: the output is the repacked input it aliases.
    for (size_t i = 0; i < inputs.size() && out == nullptr; ++i)
      if (inputs[i].data == output.data && inputs[i].stride == output.stride)
        out = scratch_[i].data();
    if (out == nullptr) {
      scratch_.back().resize(bytes);
      out = scratch_.back().data();
      // Loads the caller's present pixels first, so whatever the effect leaves unwritten comes
      // back unchanged when the whole picture is copied out.
      CopyRows(out, static_cast<ptrdiff_t>(row), output.data, output.stride, row, rows);
    }
  }

  ctx_.position = time.position;
  ctx_.duration = time.duration;
  ctx_.progress = time.progress;
  ctx_.useProgressTime = time.use_progress ? 1 : 0;
  if (!format_.stereo) {
    ctx_.stereoView = 0;
    Check("Process", CallProcess(out));
  } else {
    // Stereo runs Process twice on the same buffer, with view 1 and then 2; a failure in the first
    // skips the second. Mono uses view 0.
    for (int32_t view = 1; view <= 2; ++view) {
      ctx_.stereoView = view;
      Check("Process", CallProcess(out));
    }
  }
  // Reached only if Process succeeded, so with repacked rows a failing effect leaves the caller's
  // picture untouched.
  if (out != output.data)
    CopyRows(output.data, output.stride, out, static_cast<ptrdiff_t>(row), row, rows);
}

DspResult Instance::CallReset() { return Call(effect_.callbacks.Reset, &ctx_); }

// Two flags are needed: prepared_ says an Unprepare is owed, prepared_ok_ that Process may run.
// The format is recorded before the call as the one this attempt used.
DspResult Instance::CallPrepare() {
  prepared_ = true;  // a failed Prepare may still hold what it allocated
  prepared_ok_ = false;
  prepared_format_ = format_;
  const DspResult result = Call(effect_.callbacks.Prepare, &ctx_);
  prepared_ok_ = result >= 0;
  return result;
}

// SetInput and Process share the context's single frame pointer, so it is set right before each
// call. It is not const because Process writes through it, hence the cast.
DspResult Instance::CallSetInput(int32_t index, const uint8_t* frame) {
  ctx_.frameBuffer = const_cast<uint8_t*>(frame);
  return Call(effect_.callbacks.SetInput, index, &ctx_);
}

DspResult Instance::CallProcess(uint8_t* frame) {
  ctx_.frameBuffer = frame;
  return Call(effect_.callbacks.Process, &ctx_);
}

// Clearing prepared_ok_ makes the next Render prepare again, even when the format is unchanged.
DspResult Instance::CallUnprepare() {
  prepared_ = false;
  prepared_ok_ = false;
  return Call(effect_.callbacks.Unprepare, &ctx_);
}

DspResult Instance::CallRelease() {
  prepared_ = false;
  prepared_ok_ = false;
  return Call(effect_.callbacks.Release, &ctx_);
}

}  // namespace qfx::dsp
