// The encoder's options for the frames of --animate: a full table kept
// while it pays (KeepFullTable) and lossy alternates. Both must write
// ordinary LZW: every case goes through our decoder and giflib.
#include <gtest/gtest.h>

#include <span>

#include "lzw/lzw_encoder.h"
#include "lzw_test_util.h"
#include "platform/stream.h"

namespace lzwtest {
namespace {

constexpr int kWidth = 320, kHeight = 240;  // above the child table's threshold

// Grain: a few levels around `centre`, as a photo's noise maps to a palette.
Bytes Grain(size_t count, int centre, uint32_t seed) {
  Rng rng(seed);
  Bytes pixels(count);
  for (auto& p : pixels)
    p = static_cast<uint8_t>(centre - 6 + rng.Below(4) + rng.Below(4) + rng.Below(6));
  return pixels;
}

Bytes EncodeWith(const Bytes& pixels, int width, int height, bool keep,
                 std::span<uint8_t> alternates = {}, bool interlaced = false) {
  gifengine::platform::TMemoryStream stream;
  gifengine::lzw::TLZWEncoder encoder;
  encoder.KeepFullTable = keep;
  encoder.Alternates = alternates;
  encoder.Encode(stream, 8, width, height, interlaced, pixels, 256);
  return stream.Bytes();
}

size_t Clears(const Bytes& data) {
  size_t clears = 0;
  for (const Code& code : ReadCodes(data)) clears += code.value == 256;
  return clears;
}

void ExpectShows(const Bytes& data, int width, int height, const Bytes& pixels,
                 bool interlaced = false) {
  EXPECT_EQ(RunDecoder(Decoder::Fast, data, width, height, interlaced).pixels, pixels);
  EXPECT_EQ(RunDecoder(Decoder::Reference, data, width, height, interlaced).pixels, pixels);
  EXPECT_EQ(GiflibDecode(MakeGif(width, height, 8, interlaced, data)), pixels);
}

TEST(KeptFullTable, GrainKeepsTheFullTableAndIsShorter) {
  const Bytes pixels = Grain(kWidth * kHeight, 128, 3);
  const Bytes cleared = EncodeWith(pixels, kWidth, kHeight, false);
  const Bytes kept = EncodeWith(pixels, kWidth, kHeight, true);
  // The table fills several times over the frame; kept, it is cleared only
  // at the start.
  EXPECT_GT(Clears(cleared), 3u);
  EXPECT_EQ(Clears(kept), 1u);
  EXPECT_LT(kept.size(), cleared.size());
  ExpectShows(kept, kWidth, kHeight, pixels);
  // Every code after the table is full stays 12 bits wide.
  for (const Code& code : ReadCodes(kept)) ASSERT_LE(code.width, 12);
}

TEST(KeptFullTable, ClearsOnceTheContentMovesOn) {
  // Grain of one colour, then of others the kept strings never match.
  Bytes pixels = Grain(kWidth * kHeight / 2, 40, 5);
  const Bytes other = Grain(kWidth * kHeight / 2, 200, 6);
  pixels.insert(pixels.end(), other.begin(), other.end());
  const Bytes kept = EncodeWith(pixels, kWidth, kHeight, true);
  EXPECT_GE(Clears(kept), 2u);
  ExpectShows(kept, kWidth, kHeight, pixels);
}

TEST(KeptFullTable, SmallFramesAreWrittenAsWithoutItAndInterlacedOnesRoundTrip) {
  // Below the child table's size the option changes nothing.
  const Bytes small = Grain(200 * 200, 128, 8);
  EXPECT_EQ(EncodeWith(small, 200, 200, true), EncodeWith(small, 200, 200, false));
  const Bytes pixels = Grain(kWidth * kHeight, 128, 9);
  const Bytes interlaced = EncodeWith(pixels, kWidth, kHeight, true, {}, true);
  ExpectShows(interlaced, kWidth, kHeight, pixels, true);
}

TEST(LossyLzw, AlternatesTakenOnlyToContinueAStringAndTheDecoderShowsThem) {
  const Bytes pixels = Grain(kWidth * kHeight, 128, 11);
  Bytes alternates(pixels.size());
  for (size_t p = 0; p < pixels.size(); ++p)
    alternates[p] = static_cast<uint8_t>(pixels[p] + (p % 2 ? 1 : -1));
  const Bytes offered = alternates;
  const Bytes lossy = EncodeWith(pixels, kWidth, kHeight, true, alternates);
  size_t taken = 0;
  for (size_t p = 0; p < pixels.size(); ++p) {
    ASSERT_TRUE(alternates[p] == pixels[p] || alternates[p] == offered[p]) << p;
    taken += alternates[p] != pixels[p];
  }
  EXPECT_EQ(alternates[0], pixels[0]);
  EXPECT_GT(taken, pixels.size() / 10);
  EXPECT_LT(lossy.size(), EncodeWith(pixels, kWidth, kHeight, true).size() * 9 / 10);
  // What the decoder shows is what the encoder reported.
  ExpectShows(lossy, kWidth, kHeight, alternates);
}

TEST(LossyLzw, PixelsAsTheirOwnAlternatesWriteTheExactFrame) {
  const Bytes pixels = Grain(kWidth * kHeight, 128, 12);
  Bytes alternates = pixels;
  EXPECT_EQ(EncodeWith(pixels, kWidth, kHeight, true, alternates),
            EncodeWith(pixels, kWidth, kHeight, true));
  EXPECT_EQ(alternates, pixels);
  // Where the lossy path does not run (small or interlaced frames), the
  // alternates come back as the pixels written.
  for (const bool interlaced : {false, true}) {
    const int height = interlaced ? kHeight : 100;
    const Bytes frame(pixels.begin(), pixels.begin() + kWidth * height);
    Bytes offered(frame.size(), 0);
    const Bytes data = EncodeWith(frame, kWidth, height, true, offered, interlaced);
    EXPECT_EQ(offered, frame);
    ExpectShows(data, kWidth, height, frame, interlaced);
  }
}

TEST(LossyLzw, AlternatesPastTheTableAreNotTaken) {
  // Code size 7: 128 colours. Alternates of 200 are no colour of the table.
  Bytes pixels = Grain(kWidth * kHeight, 60, 13);
  Bytes alternates(pixels.size(), 200);
  gifengine::platform::TMemoryStream stream;
  gifengine::lzw::TLZWEncoder encoder;
  encoder.KeepFullTable = true;
  encoder.Alternates = alternates;
  encoder.Encode(stream, 7, kWidth, kHeight, false, pixels, 128);
  EXPECT_EQ(alternates, pixels);
  EXPECT_EQ(RunDecoder(Decoder::Fast, stream.Bytes(), kWidth, kHeight, false).pixels, pixels);
}

}  // namespace
}  // namespace lzwtest
