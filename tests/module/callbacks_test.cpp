// The generic callback protocol every effect shares: Reset's packed defaults, the input
// slots, release without prepare, null contexts, and the parameter size rule.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "fxkit/boundary.h"
#include "module/catalogue.h"
#include "fxkit/params.h"
#include "qfx/dsp_host.hpp"

namespace {

// Calls the effect callbacks straight from the catalogue table, using hand-built frame contexts in
// place of a host. The Reset tests measure a parameter block from the row sizes, let Reset fill
// it, then read values back at byte offsets worked out from those sizes. Later tests walk the
// catalogue with null contexts and input slots, and feed ParamReader and Guarded directly. The
// host-call counter is shared state, so it has to be zeroed before each Reset that is counted.
int g_hostCalls = 0;
int32_t CountingHostOperation(DspHostObject*) {
  ++g_hostCalls;
  return 0;
}
// ADD_FAILURE records the failure without stopping, so the function still returns 0 and the
// calling test runs on.
int32_t UnexpectedHostOperation(DspHostObject*) {
  ADD_FAILURE() << "only the first operation may be called";
  return 0;
}

// Rows are packed with no padding, so the block length is the plain sum of the row sizes: Dreamy
// gives 1 + 16 + 4 + 4 + 4 = 29.
size_t BlockSize(const DspEffectInfo& e) {
  size_t n = 0;
  for (int i = 0; i < e.paramCount; ++i) n += static_cast<size_t>(e.paramTable[i].paramSize);
  return n;
}

// Runs Reset of `row` into a block followed by guard bytes; returns the block.
std::vector<uint8_t> ResetBlock(int row, size_t guard = 16) {
  const DspEffectInfo& e = qfx::g_effects[row];
  // The 0xCD fill reveals a write past the last row, and a parameter byte that Reset skipped keeps
  // 0xCD instead of its default.
  std::vector<uint8_t> block(BlockSize(e) + guard, 0xCD);
  DspFrameContext ctx{};
  ctx.effectInfo = &e;
  ctx.params = block.data();
  EXPECT_EQ(e.callbacks.Reset(&ctx), 0);
  for (size_t i = BlockSize(e); i < block.size(); ++i) EXPECT_EQ(block[i], 0xCD) << "guard " << i;
  block.resize(BlockSize(e));
  return block;
}

// Copies the bytes out because packed offsets such as 1 or 101 are not aligned for a float or int.
// There is no bounds check, so callers assert the block size first.
template <class T>
T At(const std::vector<uint8_t>& block, size_t offset) {
  T v;
  std::memcpy(&v, block.data() + offset, sizeof v);
  return v;
}

TEST(Reset, DreamyPacksTheRectangleUnaligned) {
  std::vector<uint8_t> b = ResetBlock(qfx::kRowDreamy);
  ASSERT_EQ(b.size(), 29u);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(At<float>(b, 1), 0.0f);
  EXPECT_EQ(At<float>(b, 5), 0.0f);
  EXPECT_EQ(At<float>(b, 9), 1.0f);
  EXPECT_EQ(At<float>(b, 13), 1.0f);
  // The one-byte degree and the 16-byte rectangle come first, which puts the mask type at 1 + 16 =
  // 17.
  EXPECT_EQ(At<int32_t>(b, 17), 0);
  EXPECT_EQ(At<float>(b, 21), 0.0f);
  EXPECT_EQ(At<int32_t>(b, 25), 0);
}

TEST(Reset, FreeformCornersInOrder) {
  std::vector<uint8_t> b = ResetBlock(qfx::kRowFreeform);
  ASSERT_EQ(b.size(), 105u);
  // The x, y pairs run around the rectangle: (0.25, 0.25), (0.75, 0.25), (0.75, 0.75), (0.25,
  // 0.75).
  const float corners[8] = {0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 0.25f, 0.75f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(At<float>(b, 4 * i), corners[i]) << i;
  EXPECT_EQ(At<int32_t>(b, 32), 1);             // P8 key enable
  EXPECT_EQ(At<uint32_t>(b, 36), 0x00FF00FFu);  // P9 key colour
  EXPECT_EQ(b[40], 0);                          // P10 tolerance
  EXPECT_EQ(b[41], 255);                        // P11 alpha
  // 25 four-byte rows and 5 one-byte rows make 105 bytes, so the last four-byte row starts at 101.
  EXPECT_EQ(At<int32_t>(b, 101), 0);            // P29, the last row
}

TEST(Reset, TransitionsEndWithTheBorderByte) {
  struct Case {
    int row;
    uint32_t color;
    uint8_t border;
  };
  for (const Case& c :
       {Case{qfx::kRowTestAlpha, 0x000000FFu, 1}, Case{qfx::kRowAlphaTransition, 0x0019C878u, 0}}) {
    std::vector<uint8_t> b = ResetBlock(c.row);
    ASSERT_EQ(b.size(), 13u);
    EXPECT_EQ(At<float>(b, 0), 0.3f);
    EXPECT_EQ(At<int32_t>(b, 4), 20);
    EXPECT_EQ(At<uint32_t>(b, 8), c.color);
    EXPECT_EQ(b[12], c.border);
  }
}

TEST(Reset, WhiteBalanceWhiteThenZero) {
  std::vector<uint8_t> b = ResetBlock(qfx::kRowWhiteBalance);
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(At<uint32_t>(b, 0), 0x00FFFFFFu);
  EXPECT_EQ(At<int32_t>(b, 4), 0);
}

TEST(Reset, CallsTheHostsFirstOperationOnceAndLeavesTheInstanceAlone) {
  const DspHostOperationFn table[2] = {&CountingHostOperation, &UnexpectedHostOperation};
  DspHostObject host{table};
  for (const DspEffectInfo& e : qfx::g_effects) {
    std::vector<uint8_t> block(BlockSize(e));
    std::vector<uint8_t> instance(e.instanceDataSize, 0x5A);
    DspFrameContext ctx{};
    ctx.effectInfo = &e;
    ctx.params = block.data();
    ctx.host = &host;
    ctx.instanceData = instance.data();
    // Zeroed per effect, so the count below belongs to a single Reset.
    g_hostCalls = 0;
    EXPECT_EQ(e.callbacks.Reset(&ctx), 0);
    EXPECT_EQ(g_hostCalls, 1) << e.id;
    EXPECT_EQ(std::count(instance.begin(), instance.end(), 0x5A),
              static_cast<long>(instance.size()));
  }
}

TEST(Callbacks, NullContextFailsEverywhere) {
  for (const DspEffectInfo& e : qfx::g_effects) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.callbacks.Reset(nullptr), qfx::E_FAIL);
    EXPECT_EQ(e.callbacks.Release(nullptr), qfx::E_FAIL);
    EXPECT_EQ(e.callbacks.SetInput(0, nullptr), qfx::E_FAIL);
    EXPECT_EQ(e.callbacks.Process(nullptr), qfx::E_FAIL);
    EXPECT_EQ(e.callbacks.Prepare(nullptr), qfx::E_FAIL);
    EXPECT_EQ(e.callbacks.Unprepare(nullptr), qfx::E_FAIL);
  }
}

TEST(Callbacks, SetInputSlotsAndRepeatedRelease) {
  uint8_t first[4], second[4];
  for (const DspEffectInfo& e : qfx::g_effects) {
    SCOPED_TRACE(e.id);
    qfx::dsp::Instance fx(e, qfx::dsp::Format{});
    auto slot = [&](int i) {
      uint8_t* p;
      std::memcpy(&p, fx.instance_block() + 8 * i, sizeof p);
      return p;
    };
    EXPECT_EQ(fx.CallSetInput(0, first), 0);
    EXPECT_EQ(fx.CallSetInput(5, second), 0);
    if (e.inputCount == 2) {
      EXPECT_EQ(slot(0), first);
      EXPECT_EQ(slot(1), second);
    } else {
      EXPECT_EQ(slot(0), second);
    }
    // Release without Prepare, twice, and Unprepare after it: all harmless.
    EXPECT_EQ(fx.CallRelease(), 0);
    EXPECT_EQ(fx.CallRelease(), 0);
    EXPECT_EQ(fx.CallUnprepare(), 0);
    for (int i = 0; i <= e.inputCount; ++i) EXPECT_EQ(slot(i), nullptr);
  }
}

TEST(ParamReader, UnexpectedSizeReadsZeroAndKeepsLaterOffsets) {
  // Temperature's rows with the first one widened to 8 bytes by a (hypothetical) host table.
  const DspEffectInfo& real = qfx::g_effects[qfx::kRowTemperature];
  DspParamInfo rows[2] = {real.paramTable[0], real.paramTable[1]};
  // Widening row 0 moves row 1 from offset 4 to 8. The block really holds 0.75 at offset 0, so a
  // zero from Float(0) comes from the size mismatch and not from empty data.
  rows[0].paramSize = 8;
  DspEffectInfo info = real;
  info.paramTable = rows;
  uint8_t block[12] = {};
  const float degree = 0.75f;
  const int32_t compare = 2;
  std::memcpy(block, &degree, 4);
  std::memcpy(block + 8, &compare, 4);
  DspFrameContext ctx{};
  ctx.effectInfo = &info;
  ctx.params = block;
  qfx::ParamReader reader(ctx);
  EXPECT_EQ(reader.Float(0), 0.0f);
  EXPECT_EQ(reader.Int(1), 2);
  // volatile keeps the compiler from treating the out-of-range index as a known constant.
  volatile int missingRow = 7;
  EXPECT_EQ(reader.Int(missingRow), 0);  // no such row
  EXPECT_EQ(reader.Byte(1), 0);          // a 4-byte row read as a byte
  ctx.params = nullptr;
  EXPECT_EQ(qfx::ParamReader(ctx).Int(1), 0);
}

}  // namespace

namespace {

TEST(Boundary, ExceptionsBecomeResultCodes) {
  DspFrameContext ctx{};
  // A lambda that just throws would deduce void, hence the spelled-out DspResult.
  EXPECT_EQ(qfx::Guarded(&ctx, [](DspFrameContext&) -> DspResult { throw std::bad_alloc(); }),
            qfx::E_OUTOFMEMORY);
  // An int is not a std::exception, so this passes only if Guarded catches arbitrary types.
  EXPECT_EQ(qfx::Guarded(&ctx, [](DspFrameContext&) -> DspResult { throw 42; }), qfx::E_FAIL);
  EXPECT_EQ(
      qfx::Guarded(&ctx, [](DspFrameContext&) -> DspResult { throw std::runtime_error("x"); }),
      qfx::E_FAIL);
  EXPECT_EQ(qfx::Guarded(&ctx, [](DspFrameContext&) { return qfx::S_OK; }), qfx::S_OK);
  bool ran = false;
  EXPECT_EQ(qfx::Guarded(nullptr,
                         [&](DspFrameContext&) {
                           ran = true;
                           return qfx::S_OK;
                         }),
            qfx::E_FAIL);
  // A null context must be rejected before the body runs, since the body takes a reference.
  EXPECT_FALSE(ran);
}

}  // namespace
