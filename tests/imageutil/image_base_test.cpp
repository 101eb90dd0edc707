// Image containers: construction, copies of attached and owning images, Create and Attach,
// FillBytes, and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "imageutil/image_utility.h"

using namespace QFXImageUtility;

namespace {

TEST(ImageBase, DefaultImageIsEmptyAndOperationsDoNothing) {
  CImageARGB img;
  EXPECT_EQ(img.GetBuffer(), nullptr);
  EXPECT_EQ(img.GetWidth(), 0);
  EXPECT_EQ(img.GetHeight(), 0);
  EXPECT_EQ(img.GetPitch(), 0);
  EXPECT_EQ(img.GetSimdLevel(), 1);
  EXPECT_EQ(img.GetDecodeOption(), 0);
  EXPECT_FALSE(img.OwnsBuffer());
  img.FillBytes(7);
  img.FillColor(1, 2, 3);
  img.ToGray();
  CImageAYUV out;
  img.ToAYUV(out);
  EXPECT_EQ(img.GetBuffer(), nullptr);
}

TEST(ImageBase, CopyOfAttachedSharesCopyOfOwningDuplicates) {
  std::vector<uint8_t> pixels(2 * 20, 3);
  {
    CImageARGB attached(pixels.data(), 4, 2, 20);
    attached.SetSimdLevel(4);
    auto* copy = new CImageARGB(attached);
    EXPECT_EQ(copy->GetBuffer(), pixels.data());
    EXPECT_FALSE(copy->OwnsBuffer());
    EXPECT_EQ(copy->GetSimdLevel(), 1);  // copies start at level 1
    delete copy;                         // frees nothing
  }
  EXPECT_EQ(pixels[0], 3);

  CImageARGB owner(3, 2);
  ASSERT_NE(owner.GetBuffer(), nullptr);
  owner.FillBytes(0x42);
  int32_t result = -1;
  CImageBase copy(owner, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(copy.OwnsBuffer());
  ASSERT_NE(copy.GetBuffer(), owner.GetBuffer());
  EXPECT_EQ(copy.GetPitch(), owner.GetPitch());
  for (int i = 0; i < 2 * 12; ++i) EXPECT_EQ(copy.GetBuffer()[i], 0x42);
  owner.FillBytes(0);
  EXPECT_EQ(copy.GetBuffer()[5], 0x42);  // independent
}

TEST(ImageBase, SameSizeIgnoresPitchAndFillBytesCoversPadding) {
  std::vector<uint8_t> a(3 * 40, 1), b(3 * 16, 2);
  CImageARGB wide(a.data(), 4, 3, 40), tight(b.data(), 4, 3, 16);
  EXPECT_EQ(wide.IsSameSize(tight), 1);
  CImageARGB other(b.data(), 3, 3, 16);
  EXPECT_EQ(wide.IsSameSize(other), 0);
  wide.FillBytes(0x1FF);  // the low byte
  for (uint8_t v : a) EXPECT_EQ(v, 0xFF);
  EXPECT_EQ(wide.GetPixelAddress(2, 1), a.data() + 8 + 40);
}

TEST(ImageBase, CreateAndAttachKeepTheSimdLevel) {
  std::vector<uint8_t> pixels(64);
  CImageARGB img(pixels.data(), 4, 4, 16);
  img.SetSimdLevel(3);
  img.Create(5, 2);
  EXPECT_TRUE(img.OwnsBuffer());
  EXPECT_EQ(img.GetPitch(), 20);
  EXPECT_EQ(img.GetSimdLevel(), 3);
  img.Create(5, 2);  // a new buffer even at the same size; the old one is released
  EXPECT_TRUE(img.OwnsBuffer());
  img.Attach(pixels.data(), 2, 2, 16);
  EXPECT_FALSE(img.OwnsBuffer());
  EXPECT_EQ(img.GetSimdLevel(), 3);
  CImageByte bytes;
  bytes.Create(7, 3);
  EXPECT_EQ(bytes.GetPitch(), 7);
  EXPECT_EQ(bytes.GetBytesPerPixel(), 1);
}

// A row that cannot be addressed with an int32 pitch is an allocation failure, reported the way
// each form reports one, and leaves nothing owned behind.
TEST(ImageBase, UnaddressableSizesFailLikeAllocation) {
  CImageARGB img(4, 4);
  img.SetSimdLevel(4);
  EXPECT_THROW(img.Create(0x40000000, 2), std::bad_alloc);
  EXPECT_EQ(img.GetBuffer(), nullptr);
  EXPECT_FALSE(img.OwnsBuffer());
  EXPECT_EQ(img.GetPitch(), 0);
  img.FillColor(1, 2, 3);  // nothing to do, no crash

  CImageAYUV ayuv(0x40000000, 2);
  EXPECT_EQ(ayuv.GetBuffer(), nullptr);
  EXPECT_EQ(ayuv.GetPitch(), 0);
  int32_t result = 0;
  CImageBase base(0x40000000, 1, CImageBase::RowPitch(0x40000000, 4), 4, &result);
  EXPECT_EQ(result, kResultOutOfMemory);
  EXPECT_EQ(base.GetBuffer(), nullptr);
  EXPECT_EQ(CImageBase::RowPitch(1920, 4), 7680);
  EXPECT_EQ(CImageBase::RowPitch(-3, 4), -12);  // representable: left as it was
}

// Pixel counts of declared sizes beyond 46341 x 46341 come out whole; the views borrow a byte
// they never read.
TEST(ImageBase, PixelCountsOfLargeDeclaredSizes) {
  struct Case {
    int32_t width, height;
    int64_t count;
  };
  const Case cases[] = {
      {1920, 1080, 2073600},
      {46341, 46341, 2147488281},
      {65536, 65536, 4294967296},
      {INT32_MAX, INT32_MAX, 4611686014132420609},
      {0, 7, 0},
  };
  uint8_t byte = 0;
  for (const Case& c : cases) {
    const CImageByte view(&byte, c.width, c.height, c.width);
    EXPECT_EQ(view.GetPixelCount(), c.count) << c.width << " x " << c.height;
    const CImageARGB argb(&byte, c.width, c.height, 0);
    EXPECT_EQ(argb.GetPixelCount(), c.count) << c.width << " x " << c.height;
  }
}

}  // namespace
