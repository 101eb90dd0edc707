// The embedded resource table and the six pictures the effects load from it.
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/catalogue.h"
#include "platform/platform.h"
#include "resources/image_files.h"
#include "test_support.h"

namespace {

namespace res = qfx::resources;
using QFXImageUtility::CImageARGB;

// Checks the embedded resources on two levels: the lookup calls that find a record and expose its
// bytes, and the pictures CImageARGB decodes from them. OwnModule supplies the handle that a
// successful lookup needs, and the tests pass other addresses to see them refused. Helpers reduce
// a decoded picture to a few facts, such as its alpha range, the alpha along a radius or the
// darkest spot of a mask, and the tests compare these with expected shapes instead of stored
// copies. The last tests cover what a load does to an image that already has content.
const void* OwnModule() { return res::EmbeddedResourceModule(); }

TEST(EmbeddedResources, TheModuleHandleOfTheCatalogueHoldsTheTable) {
  // Effects pass DspModuleInfo.moduleHandle, the load address of the module.
  ASSERT_NE(OwnModule(), nullptr);
  EXPECT_EQ(OwnModule(), qfx::platform::ModuleBaseOf(&qfx::g_moduleInfo));
}

// Goes through the whole chain for each entry: find the record, take its size, load it, lock it
// and look at the first bytes.
TEST(EmbeddedResources, FindsEachManifestEntry) {
  struct Case {
    const char* type;
    uint32_t id;
  };
  const Case cases[] = {{"PNG", 141}, {"PNG", 142},    {"PNG", 143},
                        {"PNG", 145}, {"BITMAP", 113}, {"BITMAP", 140}};
  size_t count = 0;
  res::EmbeddedResources(&count);
  // Equal counts mean that an entry added to the table without a line in the cases fails too.
  EXPECT_EQ(count, std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id));
    const res::ResourceRecord* found = res::FindResource(OwnModule(), c.id, c.type);
    ASSERT_NE(found, nullptr);
    const uint32_t size = res::SizeofResource(OwnModule(), found);
    // Guards the comparison of the 8 signature bytes below against reading past the end.
    EXPECT_GT(size, 8u);
    const auto* bytes =
        static_cast<const uint8_t*>(res::LockResource(res::LoadResource(OwnModule(), found)));
    ASSERT_NE(bytes, nullptr);
    if (std::strcmp(c.type, "PNG") == 0) {
      EXPECT_EQ(std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8), 0);
    } else {
      // A packed DIB: the 40-byte info header comes first, the file header is gone.
      EXPECT_EQ(bytes[0], 40);
      // 40 bytes of header, 256 palette entries of 4 bytes and one byte for each pixel: 40 + 1024
      // + 307200 = 308264. Bitmap rows are padded to 4 bytes, and 640 needs no padding.
      EXPECT_EQ(size, 40u + 256u * 4u + 640u * 480u);
    }
  }
}

// An id counts by its low 16 bits: 0x10000 + 141 finds 141, while 0x10000 alone becomes 0 and
// finds nothing. The type is compared without regard to case, and the module must be the one that
// holds the table.
TEST(EmbeddedResources, LookupRules) {
  struct Case {
    const char* what;
    const void* module;
    uint32_t id;
    const char* type;
    bool found;
  };
  // Only its address matters: a valid pointer that is not the module's handle.
  int somewhereElse = 0;
  const Case cases[] = {
      {"type in any case", OwnModule(), 141, "png", true},
      {"id above 65535 keeps its low 16 bits", OwnModule(), 0x10000u + 141, "PNG", true},
      {"id with only high bits", OwnModule(), 0x10000u, "PNG", false},
      {"wrong type", OwnModule(), 141, "BITMAP", false},
      {"unknown id", OwnModule(), 144, "PNG", false},
      {"null type", OwnModule(), 141, nullptr, false},
      {"null module", nullptr, 141, "PNG", false},
      {"another module", &somewhereElse, 141, "PNG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const res::ResourceRecord* found = res::FindResource(c.module, c.id, c.type);
    EXPECT_EQ(found != nullptr, c.found);
    if (c.found) {
      // Another spelling of the type or id must lead to the very same record, not just to some
      // record.
      EXPECT_EQ(found, res::FindResource(OwnModule(), c.id & 0xFFFF, "PNG"));
    }
  }
  EXPECT_EQ(res::SizeofResource(OwnModule(), nullptr), 0u);
  EXPECT_EQ(res::LoadResource(OwnModule(), nullptr), nullptr);
  EXPECT_EQ(res::LockResource(nullptr), nullptr);
  // The record is a real one here, so the next two checks fail the call on the foreign module
  // alone.
  const res::ResourceRecord* found = res::FindResource(OwnModule(), 141, "PNG");
  EXPECT_EQ(res::SizeofResource(&somewhereElse, found), 0u);
  EXPECT_EQ(res::LoadResource(&somewhereElse, found), nullptr);
}

// The start values are reversed so that the first pixel sets both min and max. For an image
// without pixels they stay 255 and 0, and allWhite stays true.
struct AlphaStats {
  int min = 255, max = 0;
  bool allWhite = true;
};

AlphaStats Stats(const CImageARGB& image) {
  AlphaStats s;
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      const uint8_t* p = image.GetPixelAddress(x, y);
      s.min = std::min<int>(s.min, p[3]);
      s.max = std::max<int>(s.max, p[3]);
      // Colour is judged whatever the alpha, so a white picture has to be white in its fully
      // transparent pixels as well.
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) s.allWhite = false;
    }
  return s;
}

// A failed load shows as an image without a buffer, so callers test GetBuffer before they read
// pixels.
CImageARGB LoadPng(int32_t id) {
  CImageARGB image;
  image.LoadPNGResource(OwnModule(), "PNG", id);
  return image;
}

TEST(ModulePictures, PngResourcesHaveTheirSizesAndAlphaRanges) {
  struct Case {
    int32_t id;
    int32_t width, height;
    int alphaMin, alphaMax;
    bool white;
  };
  const Case cases[] = {
      {141, 200, 200, 0, 239, false},
      {142, 200, 200, 0, 255, true},
      {143, 200, 200, 0, 255, true},
      {145, 64, 64, 47, 116, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CImageARGB image = LoadPng(c.id);
    ASSERT_NE(image.GetBuffer(), nullptr);
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    // Four bytes for each pixel and no padding: 800 for the 200-pixel pictures, 256 for the
    // 64-pixel one.
    EXPECT_EQ(image.GetPitch(), c.width * 4);
    AlphaStats s = Stats(image);
    EXPECT_EQ(s.min, c.alphaMin);
    EXPECT_EQ(s.max, c.alphaMax);
    EXPECT_EQ(s.allWhite, c.white);
  }
}

// Alpha along the row through the centre, from the centre to the right edge.
std::vector<int> RadialAlpha(const CImageARGB& image) {
  std::vector<int> alpha;
  // For a 200-pixel picture this covers x = 100 to 199, so the index into the result is the
  // distance from column 100 and the last entry is the edge pixel.
  for (int32_t x = image.GetWidth() / 2; x < image.GetWidth(); ++x)
    alpha.push_back(image.GetPixelAddress(x, image.GetHeight() / 2)[3]);
  return alpha;
}

TEST(ModulePictures, BubbleHasAClearBodyAndABrighterRim) {
  CImageARGB bubble = LoadPng(141);
  ASSERT_NE(bubble.GetBuffer(), nullptr);
  std::vector<int> alpha = RadialAlpha(bubble);
  EXPECT_LT(alpha[0], 40) << "the body is transparent";
  // Distances 85 to 98, a band wide enough that the exact radius of the rim is not fixed by the
  // test.
  const int rim = *std::max_element(alpha.begin() + 85, alpha.begin() + 99);
  EXPECT_GT(rim, 120) << "the rim reflects";
  EXPECT_EQ(alpha.back(), 0) << "corners outside the disc";
  EXPECT_EQ(bubble.GetPixelAddress(0, 0)[3], 0);
  // Iridescent: the rim is not one grey; its hue changes around the bubble.
  int spread = 0;
  // Takes 24 points, 15 degrees apart, on a circle of radius 93, which stays inside the picture: x
  // and y run from 7 to 193. The spread of a point is its largest colour byte minus its smallest,
  // 0 for a grey, and the greatest one found is kept.
  for (int i = 0; i < 360; i += 15) {
    const double a = i * 3.14159265 / 180.0;
    const uint8_t* p = bubble.GetPixelAddress(100 + static_cast<int>(93 * std::cos(a)),
                                              100 + static_cast<int>(93 * std::sin(a)));
    spread = std::max(spread, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
  }
  EXPECT_GT(spread, 60);
}

TEST(ModulePictures, SoftDiscFallsOffSmoothlyAndHardDiscIsSolid) {
  CImageARGB soft = LoadPng(142), hard = LoadPng(143);
  ASSERT_NE(soft.GetBuffer(), nullptr);
  ASSERT_NE(hard.GetBuffer(), nullptr);
  std::vector<int> s = RadialAlpha(soft);
  EXPECT_EQ(s[0], 255);
  // The alpha may stay level or fall but not rise. Going from 255 to 0 over 99 steps averages
  // about 2.6 a step, so a limit of 12 leaves room for a curve but not for a visible ring.
  for (size_t i = 1; i < s.size(); ++i) {
    EXPECT_LE(s[i], s[i - 1]) << "at " << i;
    EXPECT_LE(s[i - 1] - s[i], 12) << "no step at " << i;
  }
  EXPECT_EQ(s.back(), 0);
  // Hard disc: 255 over most of the disc area, an edge of a couple of pixels.
  int full = 0, partial = 0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const int a = hard.GetPixelAddress(x, y)[3];
      // The comparisons add 1 or 0, so each pixel counts as full, partial or, at alpha 0, neither.
      full += a == 255;
      partial += a > 0 && a < 255;
    }
  // Area of a disc of radius 97, about 29559 pixels, so at least 28082 must be solid and at most
  // 1477 partial. Its outline is about 609 pixels long, so an edge two pixels wide, about 1219,
  // still fits.
  const double disc = 3.14159265 * 97 * 97;
  EXPECT_GT(full, 0.95 * disc);
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, 0.05 * disc);
}

TEST(ModulePictures, WaterTextureIsBlueAndTilesWithoutASeam) {
  CImageARGB water = LoadPng(145);
  ASSERT_NE(water.GetBuffer(), nullptr);
  // The largest difference in any one of the four bytes, alpha included, so a jump in a single
  // channel is not averaged away.
  auto diff = [&](int x0, int y0, int x1, int y1) {
    const uint8_t* a = water.GetPixelAddress(x0, y0);
    const uint8_t* b = water.GetPixelAddress(x1, y1);
    int d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a[c] - b[c]));
    return d;
  };
  // Across the wrap the picture changes no more than between inner neighbours.
  int inner = 0, seam = 0;
  // The index i serves as the row for horizontal pairs and as the column for vertical ones, so one
  // pass covers both directions. The inner loop ends at 62 because it also reads k + 1; the pair
  // 63 and 0 is the seam.
  for (int i = 0; i < 64; ++i) {
    for (int k = 0; k < 63; ++k)
      inner = std::max({inner, diff(k, i, k + 1, i), diff(i, k, i, k + 1)});
    seam = std::max({seam, diff(63, i, 0, i), diff(i, 63, i, 0)});
  }
  // The limit comes from the picture itself, so the test needs no fixed threshold.
  EXPECT_LE(seam, inner);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t* p = water.GetPixelAddress(x, y);
      ASSERT_GT(p[0], p[2]) << "blue above red at " << x << "," << y;
    }
}

// Darkest and brightest grey of a mask, with the position of the darkest pixel.
struct MaskFacts {
  int min = 255, max = 0, minX = 0, minY = 0;
};

// Also checks each pixel on the way, so a mask that is not grey fails in any test that calls this.
// Once the colour bytes are known to be equal, p[2] stands for the grey value.
MaskFacts CheckGreyMask(const CImageARGB& mask) {
  MaskFacts f;
  for (int32_t y = 0; y < mask.GetHeight(); ++y)
    for (int32_t x = 0; x < mask.GetWidth(); ++x) {
      const uint8_t* p = mask.GetPixelAddress(x, y);
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
      EXPECT_EQ(p[3], 0) << "fourth byte of a bitmap read";
      // The strict comparison keeps the first of several equally dark pixels, in order of rows and
      // then columns. The brightest value so far is passed along, because the assignment replaces
      // the whole struct.
      if (p[2] < f.min) f = {p[2], f.max, x, y};
      f.max = std::max<int>(f.max, p[2]);
    }
  return f;
}

TEST(ModulePictures, RadialMask113IsDarkestBelowTheCentreAndBrightestInTheBottomCorners) {
  CImageARGB mask;
  mask.LoadBitmapResource(OwnModule(), 113);
  ASSERT_NE(mask.GetBuffer(), nullptr);
  ASSERT_EQ(mask.GetWidth(), 640);
  ASSERT_EQ(mask.GetHeight(), 480);
  MaskFacts f = CheckGreyMask(mask);
  EXPECT_NEAR(f.min, 5, 2);
  EXPECT_NEAR(f.max, 246, 2);
  EXPECT_NEAR(f.minX, 320, 8);
  // The middle row is 240, so the dark spot has to lie clearly below it, in rows 246 to 309.
  EXPECT_GT(f.minY, 245);
  EXPECT_LT(f.minY, 310);
  EXPECT_EQ(mask.GetPixelAddress(0, 479)[2], f.max);
  EXPECT_EQ(mask.GetPixelAddress(639, 479)[2], f.max);
  EXPECT_LT(mask.GetPixelAddress(0, 0)[2], f.max);
  // Brighter step by step from the dark spot to each edge.
  for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    int x = f.minX, y = f.minY, last = f.min;
    // Looks at the next position before moving, so the walk ends on the last pixel inside the
    // picture.
    while (x + dx >= 0 && x + dx < 640 && y + dy >= 0 && y + dy < 480) {
      x += dx, y += dy;
      const int v = mask.GetPixelAddress(x, y)[2];
      // Equal neighbours are allowed, since 8-bit greys form plateaus on a slow slope.
      ASSERT_GE(v, last) << x << "," << y;
      last = v;
    }
  }
}

TEST(ModulePictures, Mask140IsAGreyPictureThatRevealsFromTheTop) {
  CImageARGB mask;
  mask.LoadBitmapResource(OwnModule(), 140);
  ASSERT_NE(mask.GetBuffer(), nullptr);
  ASSERT_EQ(mask.GetWidth(), 640);
  ASSERT_EQ(mask.GetHeight(), 480);
  MaskFacts f = CheckGreyMask(mask);
  EXPECT_LT(f.min, 10);
  EXPECT_GT(f.max, 245);
  EXPECT_LT(mask.GetPixelAddress(320, 10)[2], 20);
  EXPECT_GT(mask.GetPixelAddress(320, 470)[2], 235);
  // Column 539 mirrors column 100, as 639 - 100 = 539, so the mask must be symmetric at this row.
  EXPECT_EQ(mask.GetPixelAddress(100, 200)[2], mask.GetPixelAddress(539, 200)[2]);
}

// Only the low 16 bits of the id may count, for both kinds of load: 0x30000 + 113 is 196721, which
// comes back to 113.
TEST(ModulePictures, IdAbove65535LoadsTheSamePicture) {
  CImageARGB plain = LoadPng(145), high = LoadPng(0x10000 + 145);
  EXPECT_TRUE(qfx_test::SamePixels(plain, high));
  CImageARGB maskPlain, maskHigh;
  maskPlain.LoadBitmapResource(OwnModule(), 113);
  maskHigh.LoadBitmapResource(OwnModule(), 0x30000 + 113);
  EXPECT_TRUE(qfx_test::SamePixels(maskPlain, maskHigh));
}

// Runs each failing load twice, on an empty image and on one with pixels, because a load that
// cleared its target before looking up the resource would pass the first half and fail the second.
TEST(ModulePictures, MissingResourcesLeaveTheImageAsItWas) {
  struct Case {
    const char* what;
    const void* module;
    int32_t id;
    const char* type;
    // Selects the load call; the bitmap call takes no type, so type is unused in those cases.
    bool bitmap;
  };
  int elsewhere = 0;
  const Case cases[] = {
      {"unknown PNG id", OwnModule(), 144, "PNG", false},
      {"BITMAP id asked as PNG", OwnModule(), 113, "PNG", false},
      {"PNG id asked as BITMAP", OwnModule(), 141, nullptr, true},
      {"PNG type name for a bitmap-less id", OwnModule(), 141, "BITMAP", false},
      {"foreign module", &elsewhere, 141, "PNG", false},
      {"null module", nullptr, 113, nullptr, true},
      {"null type", OwnModule(), 141, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CImageARGB empty;
    if (c.bitmap)
      empty.LoadBitmapResource(c.module, c.id);
    else
      empty.LoadPNGResource(c.module, c.type, c.id);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetWidth(), 0);
    EXPECT_EQ(empty.GetPitch(), 0);

    CImageARGB filled(3, 2);
    qfx_test::FillRandom(filled, 7);
    // The snapshot has to be taken after the random fill and before the load, or there would be
    // nothing to compare against.
    qfx_test::ImageSnapshot before(filled);
    if (c.bitmap)
      filled.LoadBitmapResource(c.module, c.id);
    else
      filled.LoadPNGResource(c.module, c.type, c.id);
    EXPECT_TRUE(before.Matches(filled));
  }
}

TEST(ModulePictures, ALoadReplacesAnImageAndKeepsItsSimdLevel) {
  CImageARGB image(5, 5);
  // Set before the load, so the check below shows that new pixels and a new size do not reset it.
  image.SetSimdLevel(4);
  image.LoadPNGResource(OwnModule(), "PNG", 143);
  ASSERT_NE(image.GetBuffer(), nullptr);
  EXPECT_EQ(image.GetWidth(), 200);
  EXPECT_TRUE(image.OwnsBuffer());
  EXPECT_EQ(image.GetSimdLevel(), 4);
  // An attached buffer is not the image's to free; a load just stops using it.
  uint8_t host[16] = {};
  CImageARGB attached(host, 2, 2, 8);
  attached.LoadPNGResource(OwnModule(), "PNG", 145);
  EXPECT_EQ(attached.GetWidth(), 64);
  // A 64 by 64 picture could not fit in these 16 bytes, so the image must have moved to another
  // buffer.
  EXPECT_NE(attached.GetBuffer(), host);
}

}  // namespace
