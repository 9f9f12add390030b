#include "picture/canvas.h"

#include <gtest/gtest.h>

#include <vector>

#include "picture/bitmap.h"

namespace gifengine::picture {
namespace {

TColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return r | g << 8 | b << 16;
}

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0,
                 kWhite = 0xFFFFFF;

// A 24-bit bitmap painted pixel by pixel.
std::unique_ptr<TBitmap> Paint(int width, int height, const std::vector<TColor>& colors,
                               TPixelFormat format = pf24bit) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  for (int i = 0; i < width * height; ++i)
    bitmap->Canvas().SetPixel(i % width, i / width, colors[static_cast<size_t>(i)]);
  return bitmap;
}

std::vector<TColor> Pixels(const TBitmap& bitmap) {
  std::vector<TColor> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) out.push_back(bitmap.PixelColor(x, y));
  return out;
}

TEST(Canvas, FillRectIsClippedToTheBitmap) {
  auto bitmap = Paint(3, 2, std::vector<TColor>(6, kBlack));
  int changes = 0;
  bitmap->OnChange = [&](TPersistent*) { ++changes; };
  bitmap->Canvas().Brush.Color = kRed;
  bitmap->Canvas().FillRect({1, -5, 10, 1});
  EXPECT_EQ(Pixels(*bitmap), (std::vector<TColor>{kBlack, kRed, kRed, kBlack, kBlack, kBlack}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(bitmap->Canvas().ClipRect(), (TRect{0, 0, 3, 2}));
}

TEST(Canvas, StretchDrawIsNearestNeighbour) {
  auto source = Paint(2, 2, {kRed, kGreen, kBlue, kWhite});
  TBitmap target;
  target.SetSize(4, 4);  // a device bitmap, white
  target.Canvas().StretchDraw({0, 0, 4, 4}, *source);
  EXPECT_EQ(Pixels(target), (std::vector<TColor>{kRed, kRed, kGreen, kGreen,    //
                                                 kRed, kRed, kGreen, kGreen,    //
                                                 kBlue, kBlue, kWhite, kWhite,  //
                                                 kBlue, kBlue, kWhite, kWhite}));
  // Shrinking takes every other pixel, from the first.
  TBitmap small;
  small.SetSize(1, 1);
  small.Canvas().StretchDraw({0, 0, 1, 1}, *source);
  EXPECT_EQ(small.PixelColor(0, 0), kRed);
  // Three pixels onto two: source pixels 0 and 1 (i * 3 / 2).
  auto row = Paint(3, 1, {kRed, kGreen, kBlue});
  TBitmap two;
  two.SetSize(2, 1);
  two.Canvas().StretchDraw({0, 0, 2, 1}, *row);
  EXPECT_EQ(Pixels(two), (std::vector<TColor>{kRed, kGreen}));
  // Drawn as a picture, a bitmap stretches itself the same way.
  TBitmap big;
  big.SetSize(4, 4);
  const TGraphic& picture = *source;
  big.Canvas().StretchDraw({0, 0, 4, 4}, picture);
  EXPECT_EQ(Pixels(big), Pixels(target));
  // A rectangle given right to left mirrors.
  two.Canvas().CopyRect({2, 0, 0, 1}, *row, {0, 0, 2, 1});
  EXPECT_EQ(Pixels(two), (std::vector<TColor>{kGreen, kRed}));
}

TEST(Canvas, DrawAtAnOffsetClipsBothSides) {
  auto source = Paint(2, 2, {kRed, kGreen, kBlue, kBlack});
  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(3, 3);
  target.Canvas().Draw(-1, 2, *source);  // only the source's top right pixel lands
  EXPECT_EQ(Pixels(target), (std::vector<TColor>{kWhite, kWhite, kWhite,  //
                                                 kWhite, kWhite, kWhite,  //
                                                 kGreen, kWhite, kWhite}));
}

TEST(Canvas, MaskedStretchKeepsTheDestinationUnderMaskBits) {
  auto source = Paint(2, 2, {kRed, kGreen, kBlue, kRed});
  // Mask bit 1 (transparent) at source pixel (1, 0) only.
  const std::vector<uint8_t> maskBits = {0b01000000, 0, 0, 0};
  auto mask = CreateMonochromeBitmap(2, 2, maskBits, 2);
  TBitmap target;
  target.SetSize(4, 4);
  target.Canvas().Brush.Color = kBlack;
  target.Canvas().FillRect(target.Canvas().ClipRect());
  target.Canvas().MaskedStretchDraw({0, 0, 4, 4}, *source, {0, 0, 2, 2}, *mask, 0, 0);
  EXPECT_EQ(Pixels(target), (std::vector<TColor>{kRed, kRed, kBlack, kBlack,  //
                                                 kRed, kRed, kBlack, kBlack,  //
                                                 kBlue, kBlue, kRed, kRed,    //
                                                 kBlue, kBlue, kRed, kRed}));
  // Unstretched, from a part of the source: the mask follows the source rectangle.
  TBitmap one;
  one.SetSize(1, 1);
  one.Canvas().MaskedStretchDraw({0, 0, 1, 1}, *source, {1, 0, 2, 1}, *mask, 1, 0);
  EXPECT_EQ(one.PixelColor(0, 0), kWhite);
  one.Canvas().MaskedStretchDraw({0, 0, 1, 1}, *source, {1, 1, 2, 2}, *mask, 1, 1);
  EXPECT_EQ(one.PixelColor(0, 0), kRed);
}

TEST(Canvas, MaskedStretchOntoAnIndexedBitmapOfTheSameTable) {
  // The same table: raw indices are copied, also under a mask.
  auto source = Paint(2, 1, {kBlack, kWhite}, pf1bit);
  TBitmap target;
  target.SetPixelFormat(pf1bit);
  target.SetSize(2, 1);
  const std::vector<uint8_t> maskBits = {0b10000000};
  auto mask = CreateMonochromeBitmap(2, 1, maskBits, 1);
  target.Canvas().MaskedStretchDraw({0, 0, 2, 1}, *source, {0, 0, 2, 1}, *mask, 0, 0);
  EXPECT_EQ(Pixels(target), (std::vector<TColor>{kWhite, kWhite}));
}

TEST(Canvas, RasterOperations) {
  // The exclusive-or of a picture drawn on white and on black is black where
  // it painted and white where it did not.
  auto onWhite = Paint(2, 1, {kRed, kWhite});
  auto onBlack = Paint(2, 1, {kRed, kBlack});
  onWhite->Canvas().CopyMode = cmSrcInvert;
  onWhite->Canvas().Draw(0, 0, *onBlack);
  EXPECT_EQ(Pixels(*onWhite), (std::vector<TColor>{kBlack, kWhite}));

  auto target = Paint(2, 1, {Rgb(0xF0, 0x0F, 0xFF), Rgb(0x12, 0x34, 0x56)});
  auto source = Paint(2, 1, {Rgb(0x3C, 0x3C, 0x00), Rgb(0x01, 0x02, 0x04)});
  target->Canvas().CopyMode = cmSrcAnd;
  target->Canvas().Draw(0, 0, *source);
  EXPECT_EQ(target->PixelColor(0, 0), Rgb(0x30, 0x0C, 0x00));
  target->Canvas().CopyMode = cmSrcPaint;
  target->Canvas().Draw(0, 0, *source);
  // (0x12, 0x34, 0x56) AND (1, 2, 4) = (0, 0, 4), then OR (1, 2, 4).
  EXPECT_EQ(target->PixelColor(1, 0), Rgb(0x01, 0x02, 0x04));
}

TEST(Canvas, ColoursAreMatchedToAnIndexedTarget) {
  auto source = Paint(3, 1, {Rgb(250, 10, 10), Rgb(10, 10, 10), Rgb(240, 240, 240)});
  TBitmap target;
  target.SetPixelFormat(pf4bit);  // the 16 VGA colours
  target.SetSize(3, 1);
  target.Canvas().Draw(0, 0, *source);
  EXPECT_EQ(Pixels(target), (std::vector<TColor>{kRed, kBlack, kWhite}));
}

TEST(Canvas, CopyOntoItselfReadsTheOriginalPixels) {
  auto bitmap = Paint(3, 1, {kRed, kGreen, kBlue});
  bitmap->Canvas().CopyRect({1, 0, 3, 1}, *bitmap, {0, 0, 2, 1});
  EXPECT_EQ(Pixels(*bitmap), (std::vector<TColor>{kRed, kRed, kGreen}));
  // A copy sharing the pixels is not touched either.
  TBitmap copy;
  copy.Assign(bitmap.get());
  copy.Canvas().Brush.Color = kBlack;
  copy.Canvas().FillRect({0, 0, 1, 1});
  EXPECT_EQ(bitmap->PixelColor(0, 0), kRed);
}

}  // namespace
}  // namespace gifengine::picture
