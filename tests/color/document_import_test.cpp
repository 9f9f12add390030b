// Pictures imported through the document's own settings, saved as GIF and
// read back, by our reader and by giflib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "color/color_reduction.h"
#include "color/import_test_util.h"
#include "frame/color_map.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/gif_image.h"
#include "gif/giflib_oracle.h"

namespace gifengine::color {
namespace {

using gifengine::picture::TBitmap;
using testing::Indices8;
using testing::Make24;
using testing::PhotoColor;
using testing::Rgb;

std::vector<uint8_t> Save(gif::TGIFImage& document) {
  gifengine::platform::TMemoryStream stream;
  document.SaveToStream(stream);
  return stream.Bytes();
}

// Where the first image of a GIF stands: its packed byte and LZW code size.
struct ImageLayout {
  // The defaults are what a caller gets when the walk in FirstImage stops early; -1 is no possible
  // code size, because the file holds that value in an unsigned byte.
  uint8_t packed = 0;
  int codeSize = -1;
};

// Walks the file block by block, since the image's position depends on the colour tables and
// extensions before it. The 13 bytes skipped first are the 6-byte signature and the 7-byte screen
// descriptor, whose packed field is byte 10. The at() calls throw on a truncated file where plain
// indexing would read past the end.
ImageLayout FirstImage(const std::vector<uint8_t>& bytes) {
  size_t pos = 13;
  // The low three bits n stand for 2 << n entries of three bytes: n = 7 gives 256 entries, so 768
  // bytes to skip.
  if (bytes.at(10) & 0x80) pos += 3 * (size_t{2} << (bytes[10] & 7));
  while (bytes.at(pos) == 0x21) {  // extensions: label, then sub-blocks
    pos += 2;
    while (bytes.at(pos) != 0) pos += bytes[pos] + 1u;
    // The loop stops on the zero-length block that ends the extension; stepping over it puts pos
    // on the next block's introducer.
    ++pos;
  }
  EXPECT_EQ(bytes.at(pos), 0x2C);
  ImageLayout layout;
  // The descriptor is the separator, four 16-bit values for position and size, then the packed
  // byte: offset 9 of 10. The LZW code size follows directly, or after the local table if bit 0x80
  // announces one.
  layout.packed = bytes.at(pos + 9);
  pos += 10;
  if (layout.packed & 0x80) pos += 3 * (size_t{2} << (layout.packed & 7));
  layout.codeSize = bytes.at(pos);
  return layout;
}

std::vector<uint8_t> Triplets(const frame::TGIFColorMap& colors) {
  std::vector<uint8_t> out;
  for (const frame::TGIFColor& c : colors.Colors()) out.insert(out.end(), {c.Red, c.Green, c.Blue});
  return out;
}

std::vector<uint8_t> Pixels(const frame::TGIFSubImage& frame) {
  return {frame.Pixels(), frame.Pixels() + frame.PixelBytes()};
}

// Saving and reading back gives the same frame; giflib reads the same.
void ExpectRoundTrip(gif::TGIFImage& document) {
  const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  const std::vector<uint8_t> bytes = Save(document);

  gif::TGIFImage loaded;
  gifengine::platform::TSpanStream in(bytes);
  loaded.LoadFromStream(in);
  // A failed ASSERT leaves this helper but not the test that called it, so callers carry on after
  // it.
  ASSERT_EQ(loaded.FrameList().ItemCount(), 1);
  const frame::TGIFSubImage& back = *loaded.FrameList().FrameAt(0);
  EXPECT_EQ(back.Width(), frame.Width());
  EXPECT_EQ(back.Height(), frame.Height());
  EXPECT_EQ(Pixels(back), Pixels(frame));
  // The file's table is padded with black to a power of two.
  std::vector<uint8_t> padded = Triplets(frame.LocalColorMap());
  // With 6 bits per pixel the table takes 3 x 64 = 192 bytes, whatever the number of colours in
  // use.
  padded.resize(3 * (size_t{1} << frame.LocalColorMap().BitsPerPixel()), 0);
  EXPECT_EQ(Triplets(back.LocalColorMap()), padded);
  EXPECT_EQ(back.IsTransparent, frame.IsTransparent);

  const auto oracle = gifengine::testing::DecodeWithGiflib(bytes);
  ASSERT_TRUE(oracle.has_value());
  ASSERT_EQ(oracle->frames.size(), 1u);
  EXPECT_EQ(oracle->frames[0].pixels, Pixels(frame));
  EXPECT_EQ(oracle->frames[0].localColors, padded);
}

// A 24-bit picture as the converter meets it: read from a BMP file image.
std::unique_ptr<picture::TBitmap> LoadedBmp(const picture::TBitmap& bitmap) {
  gifengine::platform::TMemoryStream file;
  bitmap.WriteBmp(file);
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  file.SetPosition(0);
  auto loaded = std::make_unique<picture::TBitmap>();
  loaded->LoadFromStream(file);
  return loaded;
}

TEST(DocumentImport, A24BitBmpBecomesACubeFrameWithDefaultSettings) {
  auto bmp = LoadedBmp(*Make24(123, 45, PhotoColor));
  ASSERT_EQ(bmp->PixelFormat(), gifengine::picture::pf24bit);
  gif::TGIFImage document;
  document.CopyFrom(bmp.get());
  ASSERT_EQ(document.FrameList().ItemCount(), 1);
  const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  EXPECT_EQ(document.ScreenWidth(), 123);
  EXPECT_EQ(document.ScreenHeight(), 45);

  std::vector<uint8_t> expectedTable;
  for (int i = 0; i < 216; ++i)
    expectedTable.insert(expectedTable.end(), {static_cast<uint8_t>(51 * (i / 36)),
                                               static_cast<uint8_t>(51 * (i / 6 % 6)),
                                               static_cast<uint8_t>(51 * (i % 6))});
  // The cube fills 216 entries; the remaining 40 are black.
  expectedTable.resize(3 * 256, 0);
  EXPECT_EQ(Triplets(frame.LocalColorMap()), expectedTable);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 123; ++x) {
      const Rgb c = PhotoColor(x, y);
      // Adding 3 before dividing by 51 moves the step between levels: 47 gives 50 / 51 = 0, 48
      // gives 1, and 255 gives 258 / 51 = 5. The largest index is therefore 36 x 5 + 6 x 5 + 5 =
      // 215, inside the cube part of the table.
      ASSERT_EQ(frame.Pixels()[y * 123 + x],
                36 * ((c.r + 3) / 51) + 6 * ((c.g + 3) / 51) + (c.b + 3) / 51);
    }
  const auto bytes = Save(document);
  EXPECT_EQ(FirstImage(bytes).codeSize, 8);
  // The mask keeps the table flag and the size bits, leaving the interlace and sort bits
  // unchecked.
  EXPECT_EQ(FirstImage(bytes).packed & 0x87, 0x87);  // a local table of 256 entries
  ExpectRoundTrip(document);
}

// Every palette method with every dither mode, set on the document: the
// frame holds what the reduction gives for those settings, and the file
// holds the frame.
TEST(DocumentImport, EveryPaletteChoiceAndDitherModeThroughTheDocument) {
  auto photo = Make24(37, 23, PhotoColor);
  // A picture for pcNone, whose colours go to the table as they are: fewer
  // than 256 colours, none on the cube.
  auto few = Make24(37, 23, [](int x, int y) {
    // Eight reds times eight greens make 64 colours, the largest component being 7 x 30 + 2 = 212.
    // Blue 77 is no multiple of 51, which keeps them off the cube.
    return Rgb{static_cast<uint8_t>(x % 8 * 30 + 1), static_cast<uint8_t>(y % 8 * 30 + 2), 77};
  });
  // Both loops count through the enumerations, so they rely on the values being contiguous between
  // the named ends.
  for (int c = pcNone; c <= pcGivenPalette; ++c) {
    for (int k = dkNearest; k <= dkBurkes; ++k) {
      const auto choice = static_cast<TPaletteChoice>(c);
      const auto kind = static_cast<TDiffusionKind>(k);
      SCOPED_TRACE(::testing::Message() << "choice " << c << " kind " << k);
      const picture::TBitmap& source = choice == pcNone ? *few : *photo;
      gif::TGIFImage document;
      document.ReductionChoice = choice;
      document.DitherChoice = kind;
      document.QuantizeBits = 6;
      if (choice == pcGivenPalette) {
        // The document passes no palette: nothing to reduce to.
        EXPECT_THROW(document.CopyFrom(&source), gifengine::platform::EInvalidGraphicOperation);
        continue;
      }
      document.CopyFrom(&source);
      ASSERT_EQ(document.FrameList().ItemCount(), 1);
      const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);

      if (choice == pcNone) {
        // The picture is larger than 8 x 8, so all 64 combinations occur in it.
        EXPECT_EQ(frame.LocalColorMap().Count(), 64);
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 37; ++x) {
            // Colours are compared through the table because the order of its entries is not part
            // of what is tested.
            const frame::TGIFColor& color =
                frame.LocalColorMap().Colors()[frame.Pixels()[y * 37 + x]];
            ASSERT_EQ(color, (frame::TGIFColor{static_cast<uint8_t>(x % 8 * 30 + 1),
                                               static_cast<uint8_t>(y % 8 * 30 + 2), 77}));
          }
      } else {
        // The reduction works on a copy, as the source picture is used again for the following
        // settings.
        picture::TBitmap copy;
        copy.Assign(&source);
        auto reduced = ReduceToPalette(copy, choice, kind, 6);
        EXPECT_EQ(Pixels(frame), Indices8(*reduced));
        EXPECT_EQ(frame.LocalColorMap().Count(), 256);
        EXPECT_EQ(FirstImage(Save(document)).codeSize, 8);
      }
      ExpectRoundTrip(document);
    }
  }
}

TEST(DocumentImport, QuantizeBitsLimitTheOptimizedPalette) {
  auto photo = Make24(50, 30, PhotoColor);
  gif::TGIFImage document;
  document.ReductionChoice = pcOptimized;
  document.QuantizeBits = 3;
  document.CopyFrom(photo.get());
  const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  const auto pixels = Pixels(frame);
  // Three bits allow 8 colours, so indices run from 0 to 7.
  EXPECT_LT(*std::max_element(pixels.begin(), pixels.end()), 8);
}

TEST(DocumentImport, TransparencySurvivesAFile) {
  // Both colours lie on the cube (255 = 5 x 51, 102 = 2 x 51), so the default reduction can
  // represent them exactly. Both left corners are green.
  const Rgb green{0, 255, 0}, gray{102, 102, 102};
  auto bitmap = Make24(9, 7, [&](int x, int y) { return x > y ? gray : green; });
  bitmap->Transparent = true;
  gif::TGIFImage document;
  document.CopyFrom(bitmap.get());
  const frame::TGIFSubImage& frame = *document.FrameList().FrameAt(0);
  ASSERT_TRUE(frame.IsTransparent);
  EXPECT_EQ(frame.ExtensionList().ItemCount(), 1);
  // Transparency is stored in a graphic control extension, which the older 87a format does not
  // have.
  EXPECT_EQ(document.RequiredFileVersion(), frame::vl89a);
  ExpectRoundTrip(document);

  // ExpectRoundTrip compares the transparency flag but not the index, so the file is loaded once
  // more to check that.
  gif::TGIFImage loaded;
  const auto bytes = Save(document);
  gifengine::platform::TSpanStream in(bytes);
  loaded.LoadFromStream(in);
  const frame::TGIFSubImage& back = *loaded.FrameList().FrameAt(0);
  ASSERT_NE(back.ControlExtension, nullptr);
  EXPECT_EQ(back.ControlExtension->TransparentIndex(), frame.ControlExtension->TransparentIndex());
}

}  // namespace
}  // namespace gifengine::color
