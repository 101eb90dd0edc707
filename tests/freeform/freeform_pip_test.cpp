// The free-form effect through its callbacks: the worked 320 x 240 frame in both formats, a
// 1920 x 1080 frame, the cases that leave the background, every layer setting against a
// whole-frame rendering of the effect's steps, frame-size changes, aliased buffers and bad
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "freeform/freeform_renderer.h"
#include "freeform/layers.h"
#include "imageutil/image_utility.h"
#include "module/catalogue.h"
#include "fxkit/params.h"
#include "qfx/dsp_host.hpp"

namespace {

using namespace qfx::freeform;
using qfx::E_FAIL;
using QFXImageUtility::CImageARGB;
using QFXImageUtility::CImageAYUV;

using Bytes = std::vector<uint8_t>;

// Parameter rows.
enum : int {
  // Each value is the row's index in the effect's parameter table, so the order must follow that
  // table. The corners come first as x, y pairs, which lets Reference read corner i from rows 2 *
  // i and 2 * i + 1, and a loop from kAX to kDY set all eight.
  kAX,
  kAY,
  kBX,
  kBY,
  kCX,
  kCY,
  kDX,
  kDY,
  kKeyOn,
  kKeyColour,
  kTolerance,
  kMaster,
  kPictureOn,
  kPictureAlpha,
  kPictureBlur,
  kShadowOn,
  kShadowColour1,
  kShadowColour2,
  kShadowType,
  kShadowAlpha,
  kShadowBlur,
  kOffsetX,
  kOffsetY,
  kBorderOn,
  kBorderSize,
  kBorderColour1,
  kBorderColour2,
  kBorderType,
  kBorderAlpha,
  kBorderBlur,
};

// One instance of the effect with its defaults on the host kit, driven callback by callback as
// a host drives it; tests reach its context through `ctx`.
class Effect {
 public:
  // Members are initialised in the order they are declared, and ctx binds to something fx_ hands
  // out, so fx_ has to stay declared above ctx.
  Effect() : fx_(qfx::g_effects[qfx::kRowFreeform], Geometry()), ctx(fx_.context()) {}
  // Every test that builds an Effect thus also checks that Release succeeds at the end, even after
  // a failed Process or an earlier Release.
  ~Effect() { EXPECT_EQ(fx_.CallRelease(), 0); }
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  template <class T>
  void Set(int row, T value) {
    const qfx::dsp::Param& p = fx_.params()[static_cast<size_t>(row)];
    // The value's C++ type must have exactly the row's size, which is why callers write
    // uint8_t(20) for a one-byte row: a plain 20 is a four-byte int and would spill into the next
    // rows. On a mismatch the assertion returns before anything is written.
    ASSERT_EQ(p.size, sizeof(T)) << row;
    std::memcpy(fx_.param_block() + p.offset, &value, sizeof(T));
  }
  // Changes only the context and does not call Prepare, so a test can change the size of an
  // instance that is already prepared.
  void Size(int w, int h) {
    ctx.width = w;
    ctx.height = h;
  }
  DspResult Prepare() { return fx_.CallPrepare(); }
  DspResult SetInput(int index, uint8_t* buffer) { return fx_.CallSetInput(index, buffer); }
  DspResult Process(uint8_t* output) { return fx_.CallProcess(output); }
  // Both inputs (the picture only when given), then Process.
  DspResult Run(const Bytes& background, const Bytes* picture, Bytes& output) {
    SetInput(0, const_cast<uint8_t*>(background.data()));
    // A null picture means SetInput(1) is never called. The test that passes null does so on a
    // fresh Effect, where no earlier picture can be set.
    if (picture != nullptr) SetInput(1, const_cast<uint8_t*>(picture->data()));
    return Process(output.data());
  }
  const DspEffectInfo& info() const { return fx_.effect(); }
  uint8_t* block() { return fx_.instance_block(); }

 private:
  // Starting values only: tests overwrite simdLevel and threadCount through ctx afterwards. It is
  // static because it runs before the object's members exist.
  static qfx::dsp::Format Geometry() {
    qfx::dsp::Format f;
    f.simd_level = qfx::dsp::kSimdSsse3;
    f.threads = 1;
    return f;
  }

  qfx::dsp::Instance fx_;

 public:
  DspFrameContext& ctx;
};

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() >> 24);
  return b;
}

// A random picture with opaque alpha and some exact key-coloured (magenta) blocks.
Bytes KeyedPicture(int w, int h, uint32_t seed) {
  Bytes b = RandomBytes(static_cast<size_t>(w) * h * 4, seed);
  std::mt19937 rng(seed + 1);
  for (int n = 0; n < 6; ++n) {
    // The block's corner lies inside the frame and its side is 1 to 12 pixels. The loops below cut
    // it at the right and bottom edges, so even a 3 x 2 frame is written within bounds. Blocks may
    // overlap.
    const int bx = static_cast<int>(rng() % w), by = static_cast<int>(rng() % h);
    const int size = 1 + static_cast<int>(rng() % 12);
    for (int y = by; y < std::min(h, by + size); ++y)
      for (int x = bx; x < std::min(w, bx + size); ++x) {
        uint8_t* p = &b[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = 255, p[1] = 0, p[2] = 255;
      }
  }
  return b;
}

Bytes Flat(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  Bytes out(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < out.size(); i += 4)
    out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = 255;
  return out;
}

void ToAyuv(Bytes& frame, int w, int h) {
  // Both images view the same bytes, so the frame is converted in place. Afterwards a pixel holds
  // V, U, Y where it held B, G, R.
  CImageARGB argb(frame.data(), w, h, w * 4);
  CImageAYUV ayuv(frame.data(), w, h, w * 4);
  argb.ToAYUV(ayuv);
}

// ---- the effect's steps on whole-frame layers, straight from their description ----

Bytes Reference(const DspFrameContext& ctx, const Bytes& background, const Bytes* picture) {
  // The expected picture, built plainly with full-size layers and no bands or kept state. It reads
  // the parameters, size and format from the context that was rendered, so call it before changing
  // them. The layer steps depend on their order: border before key, key before shadow, shadow
  // before the other layers' blurs.
  const int w = ctx.width, h = ctx.height;
  const bool ayuv = ctx.pixelFormat == QFX_PIXEL_AYUV;
  const qfx::ParamReader p(ctx);
  Bytes out = background;
  const uint8_t master = p.Byte(kMaster);
  if (master == 0 || picture == nullptr) return out;

  PointI corners[4];
  for (int i = 0; i < 4; ++i)
    corners[i] = {static_cast<int32_t>(p.Float(2 * i) * w),
                  static_cast<int32_t>(p.Float(2 * i + 1) * h)};
  // The casts cut toward zero, they do not round down: at 331 x 207, offsets of 0.04 and -0.06
  // give 13.24 and -12.42, so 13 and -12.
  const int dx = static_cast<int>(p.Float(kOffsetX) * w);
  const int dy = static_cast<int>(p.Float(kOffsetY) * h);
  // Sizes are given for a 320 x 240 frame. The border scales with the width alone, the blurs with
  // the mean of both scales. At 160 x 120 every scale is 0.5, so border size 9 becomes 4 and blur
  // 3 becomes 1.
  const float sw = w / 320.0f, sh = h / 240.0f, s = (sh + sw) * 0.5f;
  const int bw = static_cast<int>(p.Int(kBorderSize) * sw);
  const int pictureRadius = static_cast<int>(p.Int(kPictureBlur) * s);
  const int shadowRadius = static_cast<int>(p.Int(kShadowBlur) * s);
  const int borderRadius = static_cast<int>(p.Int(kBorderBlur) * s);
  auto colour = [&](int row) {
    uint32_t c = p.Color(row);
    if (!ayuv) return c;
    int32_t y, u, v;
    QFXImageUtility::RGBToYUV(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, &y, &u, &v);
    // A parameter colour has red in its low byte and blue in its third. Y takes red's place, U
    // green's and V blue's, matching the V, U, Y byte order of the pixels. The top byte is kept.
    return (c & 0xFF000000u) | (uint32_t(v) << 16) | (uint32_t(u) << 8) | uint32_t(y);
  };
  const uint32_t shadow1 = colour(kShadowColour1), shadow2 = colour(kShadowColour2);
  const uint32_t border1 = colour(kBorderColour1), border2 = colour(kBorderColour2);
  // The box around the corners, which the gradients are stretched over. It is not clipped to the
  // frame, so it can start at a negative position, but right and bottom start at 0 and so are
  // never less than the border width.
  int left = 99999, top = 99999, right = 0, bottom = 0;
  for (const PointI& c : corners) {
    left = std::min(left, c.x), top = std::min(top, c.y);
    right = std::max(right, c.x), bottom = std::max(bottom, c.y);
  }
  left -= bw, top -= bw, right += bw, bottom += bw;

  CImageARGB pictureLayer(w, h), borderLayer(w, h), shadowLayer(w, h);
  pictureLayer.FillBytes(0);
  CFreeformPiP renderer;
  // The whole source frame, clockwise from its top left. The target corners are listed in the same
  // order, so A to D receive top left, top right, bottom right and bottom left.
  const int32_t source[8] = {0, 0, w, 0, w, h, 0, h};
  const int32_t target[8] = {corners[0].x, corners[0].y, corners[1].x, corners[1].y,
                             corners[2].x, corners[2].y, corners[3].x, corners[3].y};
  renderer.SetFrameSize(w, h, w, h);
  renderer.SetSourceCorners(source, 4);
  renderer.SetTargetCorners(target, 4);
  renderer.Render(picture->data(), pictureLayer.GetBuffer());
  if (p.Bool(kBorderOn)) {
    borderLayer.FillBytes(0);
    // Drawn while the picture layer is still unkeyed, so holes made by the key cannot change what
    // the border is drawn from.
    DrawQuadBorder(corners, borderLayer.GetBuffer(), pictureLayer.GetBuffer(), w, h, bw, border1);
    // With equal colours the border keeps the flat colour it was drawn with.
    if (border1 != border2)
      borderLayer.GradientFill(left, top, right, bottom, p.Int(kBorderType), border1, border2);
  }
  if (p.Bool(kKeyOn)) {
    const CImageARGB scratch(w, h);
    // The key colour goes in as the parameter holds it, with the format flag beside it, unlike the
    // shadow and border colours that colour() has already converted.
    KeyPictureLayer(pictureLayer, p.Color(kKeyColour), p.Byte(kTolerance), ayuv, ctx.simdLevel,
                    scratch);
  }
  // The silhouettes are taken from the keyed picture and the border before either is blurred, so
  // the shadow has the key's holes and is softened by its own radius only. A layer that is
  // switched off casts no shadow.
  if (p.Bool(kShadowOn)) {
    shadowLayer.FillBytes(0);
    const qfx::PixelRect all{0, 0, w, h};
    if (p.Bool(kPictureOn))
      StampSilhouette(shadowLayer.GetBuffer(), pictureLayer.GetBuffer(), w, h, dx, dy, shadow1,
                      all);
    if (p.Bool(kBorderOn))
      StampSilhouette(shadowLayer.GetBuffer(), borderLayer.GetBuffer(), w, h, dx, dy, shadow1, all);
    // The gradient's box moves with the shadow, by the same dx and dy as the silhouettes.
    if (shadow1 != shadow2)
      shadowLayer.GradientFill(left + dx, top + dy, right + dx, bottom + dy, p.Int(kShadowType),
                               shadow1, shadow2);
    shadowLayer.AlphaBlur(shadowRadius);
  }
  if (p.Bool(kBorderOn)) borderLayer.AlphaBlur(borderRadius);
  if (p.Bool(kPictureOn)) pictureLayer.AlphaBlur(pictureRadius);
  CImageARGB o(out.data(), w, h, w * 4);
  o.SetSimdLevel(ctx.simdLevel);
  // Equals value * (master + 1) / 256, so a master of 255 leaves the layer's opacity exact. Master
  // 180 with opacity 90 gives 16290 >> 8 = 63.
  auto opacity = [&](int row) { return uint8_t((master * p.Byte(row) + p.Byte(row)) >> 8); };
  // Blended from back to front: shadow, border, then picture on top.
  if (p.Bool(kShadowOn)) o.AlphaBlend(shadowLayer, opacity(kShadowAlpha));
  if (p.Bool(kBorderOn)) o.AlphaBlend(borderLayer, opacity(kBorderAlpha));
  if (p.Bool(kPictureOn)) o.AlphaBlend(pictureLayer, opacity(kPictureAlpha));
  return out;
}

// Callers compare the result with -1, so a failure prints one position instead of two whole
// frames. Buffers of different sizes give 0, which fails that comparison too.
long FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

TEST(FreeformEffect, EveryLayerSettingMatchesTheWholeFrameSteps) {
  struct Case {
    const char* what;
    int w, h;
    bool ayuv;
    int simd;
    std::function<void(Effect&)> set;
  };
  // Each case changes a fresh Effect from its defaults, so settings do not carry over from one to
  // the next.
  const Case cases[] = {
      {"defaults", 320, 240, false, 4, [](Effect&) {}},
      {"defaults, AYUV, odd size", 97, 61, true, 0, [](Effect&) {}},
      {"gradients and blurs", 160, 120, false, 3,
       [](Effect& e) {
         e.Set(kShadowColour2, 0x0040C0FFu);
         e.Set(kShadowType, 5);
         e.Set(kBorderColour2, 0x00FF3010u);
         e.Set(kBorderType, 2);
         e.Set(kBorderBlur, 3);
         e.Set(kPictureBlur, 2);
         e.Set(kShadowBlur, 4);
         e.Set(kTolerance, uint8_t(20));
         e.Set(kBorderSize, 9);
       }},
      {"gradients, AYUV", 161, 119, true, 4,
       [](Effect& e) {
         e.Set(kShadowColour2, 0x00FFFFFFu);
         e.Set(kShadowType, 7);
         e.Set(kBorderColour1, 0x0000FF00u);
         e.Set(kBorderColour2, 0x00FF0000u);
         e.Set(kBorderType, 4);
         e.Set(kShadowBlur, 10);
       }},
      {"negative offsets, corners off the frame", 200, 150, false, 4,
       [](Effect& e) {
         e.Set(kOffsetX, -0.05f);
         e.Set(kOffsetY, -0.1f);
         e.Set(kAX, -0.2f);
         e.Set(kAY, -0.1f);
         e.Set(kCX, 1.3f);
         e.Set(kCY, 0.9f);
       }},
      {"perspective, key off, AYUV", 150, 100, true, 4,
       [](Effect& e) {
         e.Set(kKeyOn, 0);
         e.Set(kAX, 0.1f), e.Set(kAY, 0.3f), e.Set(kBX, 0.9f), e.Set(kBY, 0.05f);
         e.Set(kCX, 0.7f), e.Set(kCY, 0.95f), e.Set(kDX, 0.2f), e.Set(kDY, 0.6f);
       }},
      {"bow-tie", 120, 90, false, 0,
       [](Effect& e) {
         // Swaps the heights of B and C, so the edges A-B and C-D cross at the centre of the
         // frame.
         e.Set(kBX, 0.75f), e.Set(kBY, 0.75f), e.Set(kCX, 0.75f), e.Set(kCY, 0.25f);
       }},
      {"opacities, shadow of the border only", 120, 90, false, 4,
       [](Effect& e) {
         e.Set(kPictureOn, 0);
         e.Set(kMaster, uint8_t(180));
         e.Set(kBorderAlpha, uint8_t(90));
         e.Set(kShadowAlpha, uint8_t(255));
       }},
      {"shadow only", 120, 90, true, 4,
       [](Effect& e) {
         // With border and picture both off nothing is stamped, so the shadow layer stays empty
         // although the shadow is on.
         e.Set(kBorderOn, 0);
         e.Set(kPictureOn, 0);
         e.Set(kOffsetX, 0.2f);
       }},
      {"shadow moved off the frame", 120, 90, false, 4,
       [](Effect& e) {
         // Moves the shadow by the full 120 columns, so a quadrilateral inside the frame casts its
         // shadow wholly outside it, while the second colour still asks for a gradient.
         e.Set(kOffsetX, 1.0f);
         e.Set(kShadowColour2, 0x00FFFFFFu);
       }},
      {"collapsed quadrilateral with a border", 120, 90, false, 4,
       [](Effect& e) {
         // Puts all four corners at (60, 45), leaving no area for the picture, only a border of 10
         // * 120 / 320 = 3 pixels.
         for (int r = kAX; r <= kDY; ++r) e.Set(r, 0.5f);
         e.Set(kBorderSize, 10);
       }},
      // An even shadow's blur comes from the counts of its silhouette, band by band.
      {"even shadow, wide blur, 3 threads", 331, 207, false, 4,
       [](Effect& e) {
         e.Set(kShadowBlur, 10);
         e.Set(kOffsetX, 0.04f);
         e.Set(kOffsetY, -0.06f);
         e.ctx.threadCount = 3;
       }},
      {"even shadow, AYUV, 2 threads", 250, 171, true, 3,
       [](Effect& e) {
         e.Set(kShadowBlur, 7);
         e.Set(kShadowColour1, 0x00306090u);
         e.Set(kShadowColour2, 0x00306090u);
         e.ctx.threadCount = 2;
       }},
      {"even shadow blurred wider than its work rows", 90, 70, false, 0,
       [](Effect& e) {
         e.Set(kShadowBlur, 10);
         // Rows 31 to 35 of the 70, a thin band that leaves the blur few rows to work on.
         e.Set(kAY, 0.45f), e.Set(kBY, 0.45f), e.Set(kCY, 0.5f), e.Set(kDY, 0.5f);
       }},
      {"even shadow of the border only, 4 threads", 160, 120, false, 4,
       [](Effect& e) {
         e.Set(kPictureOn, 0);
         e.Set(kShadowBlur, 4);
         e.Set(kBorderSize, 8);
         e.ctx.threadCount = 4;
       }},
      {"tiny frame", 3, 2, false, 4, [](Effect&) {}},
      {"one row", 64, 1, true, 4, [](Effect& e) { e.Set(kAY, 0.0f), e.Set(kBY, 0.0f); }},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effect fx;
    fx.Size(c.w, c.h);
    fx.ctx.pixelFormat = c.ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
    fx.ctx.simdLevel = c.simd;
    c.set(fx);
    ASSERT_EQ(fx.Prepare(), 0);
    Bytes background = RandomBytes(static_cast<size_t>(c.w) * c.h * 4, ++seed);
    Bytes picture = KeyedPicture(c.w, c.h, ++seed);
    // Converted so that the magenta blocks become the key's colour in YUV. The background is plain
    // noise, valid as it stands in either format.
    if (c.ayuv) ToAyuv(picture, c.w, c.h);
    // The two runs start from different fills, 0x5A here and 0 below, so a pixel the effect failed
    // to write would differ between them.
    Bytes out(background.size(), 0x5A);
    ASSERT_EQ(fx.Run(background, &picture, out), 0);
    EXPECT_EQ(FirstDifference(out, Reference(fx.ctx, background, &picture)), -1);
    // The next frame reuses the map and gives the same bytes.
    Bytes again(background.size(), 0);
    ASSERT_EQ(fx.Run(background, &picture, again), 0);
    EXPECT_EQ(out, again);
  }
}

// At 320 x 240 every scale factor is 1, so border, blur and offset parameters are plain pixel
// counts and the positions below can be worked out by hand.
TEST(FreeformEffect, WorkedFrameAtTheDefaults) {
  const int w = 320, h = 240;
  for (bool ayuv : {false, true}) {
    SCOPED_TRACE(ayuv ? "AYUV" : "ARGB");
    Bytes background = Flat(w, h, 100, 110, 120);
    // A smooth picture with a magenta block over source columns 120-199, rows 80-159, which
    // lands on columns 140-179, rows 100-139.
    Bytes picture(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 4];
        const bool key = x >= 120 && x < 200 && y >= 80 && y < 160;
        p[0] = key ? 255 : static_cast<uint8_t>(x / 2);
        p[1] = key ? 0 : static_cast<uint8_t>(y / 2);
        p[2] = key ? 255 : 30;
        p[3] = 255;
      }
    if (ayuv) {
      ToAyuv(background, w, h);
      ToAyuv(picture, w, h);
    }
    Effect fx;
    fx.Size(w, h);
    fx.ctx.pixelFormat = ayuv ? QFX_PIXEL_AYUV : QFX_PIXEL_ARGB;
    // Magenta comes back from YUV within a step or two.
    if (ayuv) fx.Set(kTolerance, uint8_t(3));
    ASSERT_EQ(fx.Prepare(), 0);
    Bytes out(background.size());
    ASSERT_EQ(fx.Run(background, &picture, out), 0);
    auto at = [&](const Bytes& b, int x, int y) {
      return &b[(static_cast<size_t>(y) * w + x) * 4];
    };
    // Weights are out of 256, so even 255 lets a little of the background through: red 255 over
    // 120 gives (65025 + 120) >> 8 = 254.
    auto blend = [](int src, int dst, int g) { return (src * g + dst * (256 - g)) >> 8; };
    // The background is flat, so its first pixel stands for the background at every position.
    const uint8_t* bg = at(background, 0, 0);

    // Above the stroke: the background.
    EXPECT_EQ(0, std::memcmp(at(out, 160, 57), bg, 4));
    // Rows 58-59: the red stroke (in AYUV its V, U, Y), weight 255, over the background.
    uint8_t red[3] = {0, 0, 255};
    if (ayuv) {
      int32_t y, u, v;
      QFXImageUtility::RGBToYUV(255, 0, 0, &y, &u, &v);
      red[0] = uint8_t(v), red[1] = uint8_t(u), red[2] = uint8_t(y);
    }
    for (int row : {58, 59})
      for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, 160, row)[c], blend(red[c], bg[c], 255)) << row;
    EXPECT_EQ(at(out, 160, 59)[3], bg[3]);
    // The picture at half size from column 80, row 60.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(at(out, 100, 100)[c], at(picture, 40, 80)[c], 2) << "picture channel " << c;
    // Deep inside the keyed block neither picture nor shadow: the background.
    EXPECT_EQ(0, std::memcmp(at(out, 160, 120), bg, 4));
    // The picture's unwritten column 240 shows the stroke's inner part.
    EXPECT_NEAR(at(out, 240, 120)[0], red[0], 1);
    EXPECT_NEAR(at(out, 240, 120)[2], red[2], 1);
    // Right of the stroke the black shadow, moved by (3, 2), blurred, at opacity 128.
    uint8_t black[3] = {0, 0, 0};
    if (ayuv) {
      int32_t y, u, v;
      QFXImageUtility::RGBToYUV(0, 0, 0, &y, &u, &v);
      black[0] = uint8_t(v), black[1] = uint8_t(u), black[2] = uint8_t(y);
    }
    // Weight 128 is exactly half, so in ARGB the background's 100, 110, 120 must come out as 50,
    // 55, 60.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(at(out, 244, 150)[c], blend(black[c], bg[c], 128));
    EXPECT_EQ(0, std::memcmp(at(out, 247, 150), bg, 4));  // past the blur
  }
}

TEST(FreeformEffect, FullHdRightHalfComesFromThePicture) {
  const int w = 1920, h = 1080;
  Effect fx;
  fx.Size(w, h);
  ASSERT_EQ(fx.Prepare(), 0);
  const Bytes background = Flat(w, h, 10, 20, 30);
  Bytes picture(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 4];
      // Dividing by 8 keeps both ramps within a byte (1919 / 8 = 239, 1079 / 8 = 134), so a
      // pixel's value tells which source column and row it came from. The third byte is 0, so no
      // pixel is the magenta key.
      p[0] = static_cast<uint8_t>(x / 8), p[1] = static_cast<uint8_t>(y / 8), p[2] = 0, p[3] = 255;
    }
  Bytes out(background.size());
  ASSERT_EQ(fx.Run(background, &picture, out), 0);
  // Corners (480, 270) .. (1440, 810): target x samples source x 2 (x - 480). Wrapped 16-bit
  // coordinates would bring source columns from 1024 on back to the left edge.
  int wrong = 0;
  for (int y : {300, 540, 780})
    for (int x = 490; x < 1430; ++x) {
      const uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      // Misses are counted and checked once, since a check per pixel could print 2820 failures.
      if (std::abs(p[0] - (2 * (x - 480)) / 8) > 2 || std::abs(p[1] - (2 * (y - 270)) / 8) > 2)
        ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(FreeformEffect, BackgroundWhenNothingIsDrawn) {
  const int w = 64, h = 48;
  struct Case {
    const char* what;
    bool picture;
    std::function<void(Effect&)> set;
  };
  const Case cases[] = {
      {"master opacity 0", true, [](Effect& e) { e.Set(kMaster, uint8_t(0)); }},
      {"no picture", false, [](Effect&) {}},
      {"all layers off", true,
       [](Effect& e) {
         e.Set(kPictureOn, 0);
         e.Set(kShadowOn, 0);
         e.Set(kBorderOn, 0);
       }},
  };
  for (const Case& c : cases) {
    for (int format : {QFX_PIXEL_ARGB, QFX_PIXEL_AYUV}) {
      SCOPED_TRACE(testing::Message() << c.what << " format " << format);
      Effect fx;
      fx.Size(w, h);
      fx.ctx.pixelFormat = format;
      c.set(fx);
      ASSERT_EQ(fx.Prepare(), 0);
      const Bytes background = RandomBytes(static_cast<size_t>(w) * h * 4, 4);
      const Bytes picture = KeyedPicture(w, h, 5);
      Bytes out(background.size(), 0);
      ASSERT_EQ(fx.Run(background, c.picture ? &picture : nullptr, out), 0);
      // The whole frame must match, the background's random alpha included.
      EXPECT_EQ(out, background);
    }
  }
}

TEST(FreeformEffect, SharedBuffersRenderAsSeparateOnes) {
  const int w = 80, h = 60;
  const Bytes background = RandomBytes(static_cast<size_t>(w) * h * 4, 6);
  const Bytes picture = KeyedPicture(w, h, 7);
  Effect fx;
  fx.Size(w, h);
  ASSERT_EQ(fx.Prepare(), 0);
  Bytes expected(background.size());
  ASSERT_EQ(fx.Run(background, &picture, expected), 0);

  // Process reads the background from the very bytes it writes, and must still give the frame made
  // with separate buffers.
  Bytes inPlace = background;  // output is input 0
  fx.SetInput(0, inPlace.data());
  fx.SetInput(1, const_cast<uint8_t*>(picture.data()));
  ASSERT_EQ(fx.Process(inPlace.data()), 0);
  EXPECT_EQ(inPlace, expected);

  // Here writing the background to the output destroys the picture, so the picture has to be taken
  // before the first write.
  Bytes onPicture = picture;  // output is input 1
  fx.SetInput(0, const_cast<uint8_t*>(background.data()));
  fx.SetInput(1, onPicture.data());
  ASSERT_EQ(fx.Process(onPicture.data()), 0);
  EXPECT_EQ(onPicture, expected);
}

TEST(FreeformEffect, NewFrameSizeRendersAsAFreshInstance) {
  Effect fx;
  fx.Set(kBX, 0.9f);
  fx.Size(320, 240);
  ASSERT_EQ(fx.Prepare(), 0);
  Bytes bg = RandomBytes(320 * 240 * 4, 8), pic = KeyedPicture(320, 240, 9), out(bg.size());
  ASSERT_EQ(fx.Run(bg, &pic, out), 0);

  // The first new size has more pixels than 320 x 240 (99000 against 76800) and is wider but
  // shorter. The second is smaller in both directions, so buffers or maps left from a larger frame
  // would show.
  for (auto [w, h] : {std::pair{1100, 90}, std::pair{33, 20}}) {
    SCOPED_TRACE(w);
    Bytes bg2 = RandomBytes(static_cast<size_t>(w) * h * 4, 10), pic2 = KeyedPicture(w, h, 11);
    Bytes out2(bg2.size()), fresh(bg2.size());
    // Only the context's size changes, with no new Prepare: Process has to rebuild what depends on
    // the size. The fresh instance below is prepared at that size from the start.
    fx.Size(w, h);
    ASSERT_EQ(fx.Run(bg2, &pic2, out2), 0);
    Effect other;
    other.Set(kBX, 0.9f);
    other.Size(w, h);
    ASSERT_EQ(other.Prepare(), 0);
    ASSERT_EQ(other.Run(bg2, &pic2, fresh), 0);
    EXPECT_EQ(FirstDifference(out2, fresh), -1);
  }
}

TEST(FreeformEffect, CallbackProtocol) {
  const DspEffectInfo& e = qfx::g_effects[qfx::kRowFreeform];
  EXPECT_EQ(e.callbacks.Release(nullptr), E_FAIL);
  EXPECT_EQ(e.callbacks.Unprepare(nullptr), E_FAIL);
  EXPECT_EQ(e.callbacks.SetInput(0, nullptr), E_FAIL);
  EXPECT_EQ(e.callbacks.Process(nullptr), E_FAIL);
  EXPECT_EQ(e.callbacks.Prepare(nullptr), E_FAIL);

  Effect fx;
  // Four bytes are enough, as this test only looks at the stored pointers and never renders from
  // them.
  uint8_t a[4], b[4];
  fx.SetInput(0, a);
  fx.SetInput(5, b);  // any non-zero index is the picture
  // Reads the instance block as an array of pointers, so this test depends on its layout:
  // background in slot 0, picture in slot 1, and slot 3 filled by Prepare.
  uint8_t* const* slots = reinterpret_cast<uint8_t* const*>(fx.block());
  EXPECT_EQ(slots[0], a);
  EXPECT_EQ(slots[1], b);
  EXPECT_EQ(fx.Prepare(), 0);
  EXPECT_NE(slots[3], nullptr);
  EXPECT_EQ(fx.Prepare(), 0);  // a repeated Prepare replaces the renderer
  EXPECT_EQ(e.callbacks.Release(&fx.ctx), 0);
  // Releasing again must succeed and leave the slots null. Effect's destructor then releases once
  // more and expects 0 as well.
  EXPECT_EQ(e.callbacks.Release(&fx.ctx), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i], nullptr);
  EXPECT_EQ(fx.ctx.prepareFlagA, 0);
  EXPECT_EQ(fx.ctx.prepareFlagB, 0);
}

TEST(FreeformEffect, BadInputFailsWithoutWriting) {
  // Converting NaN or an infinity to int is undefined in C++, so such values have to be refused
  // before the corners and offsets become pixels.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    int w, h;
    bool prepare, background;
    std::function<void(Effect&)> set;
  };
  const Case cases[] = {
      {"no Prepare", 16, 16, false, true, [](Effect&) {}},
      {"no background", 16, 16, true, false, [](Effect&) {}},
      {"zero width", 0, 16, true, true, [](Effect&) {}},
      {"negative height", 16, -4, true, true, [](Effect&) {}},
      {"NaN corner", 16, 16, true, true, [nan](Effect& e) { e.Set(kCX, nan); }},
      {"infinite offset", 16, 16, true, true, [inf](Effect& e) { e.Set(kOffsetY, -inf); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effect fx;
    fx.Size(c.w, c.h);
    c.set(fx);
    if (c.prepare) {
      // Prepare must succeed even with the bad size or value already set: the failure is expected
      // from Process.
      ASSERT_EQ(fx.Prepare(), 0);
    }
    // A fixed 16 x 16 frame, because the case's own size may be zero or negative and cannot size a
    // buffer.
    const size_t n = 16 * 16 * 4;
    Bytes background = RandomBytes(n, 12), picture = RandomBytes(n, 13), out(n, 0x77);
    if (c.background) fx.SetInput(0, background.data());
    fx.SetInput(1, picture.data());
    EXPECT_EQ(fx.Process(out.data()), E_FAIL);
    // The fill must be intact, so a refused call may not even copy the background.
    EXPECT_EQ(out, Bytes(n, 0x77));
  }
}

TEST(FreeformEffect, AbsurdSizesAndCornersStayBounded) {
  // Values far outside the rows' ranges: corners thousands of frames away, a huge border and
  // blur. The render finishes, writes only the frame and matches the held values.
  const int w = 40, h = 30;
  Effect fx;
  fx.Size(w, h);
  fx.Set(kAX, -1e30f);
  fx.Set(kCY, 5e6f);
  fx.Set(kBorderSize, 1 << 30);
  fx.Set(kShadowBlur, -7);
  fx.Set(kPictureBlur, 1 << 30);
  ASSERT_EQ(fx.Prepare(), 0);
  const Bytes background = RandomBytes(static_cast<size_t>(w) * h * 4, 14);
  const Bytes picture = KeyedPicture(w, h, 15);
  // The 64 extra bytes after the frame are a guard: they must still hold 0x33 after Process.
  Bytes out(background.size() + 64, 0x33);
  fx.SetInput(0, const_cast<uint8_t*>(background.data()));
  fx.SetInput(1, const_cast<uint8_t*>(picture.data()));
  ASSERT_EQ(fx.Process(out.data()), 0);
  for (size_t i = background.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0x33);

  // The same frame with its settings at the limits that the absurd ones are held to: corners at
  // kCornerReach pixels, border and picture blur at 10, shadow blur at 0. The reach is divided by
  // the frame size because corner parameters are fractions of it.
  Effect held;
  held.Size(w, h);
  held.Set(kAX, -float(CFreeformPiP::kCornerReach) / w);
  held.Set(kCY, float(CFreeformPiP::kCornerReach) / h);
  held.Set(kBorderSize, 10);
  held.Set(kShadowBlur, 0);
  held.Set(kPictureBlur, 10);
  ASSERT_EQ(held.Prepare(), 0);
  Bytes expected(background.size());
  ASSERT_EQ(held.Run(background, &picture, expected), 0);
  // Drops the guard bytes, since FirstDifference reports buffers of unequal size as different.
  out.resize(background.size());
  EXPECT_EQ(FirstDifference(out, expected), -1);
}

}  // namespace
