// The encoder's options for the frames of --animate: a full table kept
// while it pays (KeepFullTable) and lossy alternates. Both must write
// ordinary LZW: every case goes through our decoder and giflib.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <utility>

#include "lzw/lzw_encoder.h"
#include "lzw/string_sets.h"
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

// The small hashed table of the kept full table's frames: a key finds the
// code it was defined as, or, once its set is full, its pixel (a miss the
// encoder then writes as prefix and pixel); a key never defined finds its
// pixel.
TEST(StringSets, FindsWhatWasDefinedOrThePixelOfAStringThatLostItsSlot) {
  using gifengine::lzw::TStringSets;
  TStringSets sets;
  // A full table's worth of random strings.
  Rng rng(21);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> defined;  // (prefix, pixel) -> code
  for (uint32_t code = 258; code < 4095;) {
    const uint32_t prefix = rng.Below(4095), pixel = rng.Below(256);
    if (defined.count({prefix, pixel}) != 0 || sets.Find(prefix, pixel) != pixel) continue;
    sets.Store(true, prefix, pixel, code);
    sets.Store(false, prefix, pixel ^ 1, 4000);  // a hit's store lands nowhere
    defined[{prefix, pixel}] = code++;
  }
  size_t lost = 0;
  for (const auto& [string, code] : defined) {
    const uint32_t found = sets.Find(string.first, string.second);
    ASSERT_TRUE(found == code || found == string.second) << string.first << " " << string.second;
    lost += found != code;
  }
  EXPECT_LT(lost, defined.size() / 40);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t prefix = rng.Below(4095), pixel = rng.Below(256);
    if (defined.count({prefix, pixel}) == 0) {
      ASSERT_EQ(sets.Find(prefix, pixel), pixel) << prefix << " " << pixel;
    }
  }
  sets.Forget({});
  for (const auto& [string, code] : defined)
    ASSERT_EQ(sets.Find(string.first, string.second), string.second);

  // Three strings of one set: the third takes the second's slot.
  struct Pair {
    uint32_t prefix, pixel;
  };
  std::vector<Pair> same;
  const size_t set = TStringSets::SetOf(300, 7);
  for (uint32_t prefix = 258; prefix < 4095 && same.size() < 3; ++prefix)
    for (uint32_t pixel = 0; pixel < 256 && same.size() < 3; ++pixel)
      if (TStringSets::SetOf(prefix, pixel) == set) same.push_back({prefix, pixel});
  ASSERT_EQ(same.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) sets.Store(true, same[i].prefix, same[i].pixel, 1000 + i);
  EXPECT_EQ(sets.Find(same[0].prefix, same[0].pixel), 1000u);
  EXPECT_EQ(sets.Find(same[1].prefix, same[1].pixel), same[1].pixel);
  EXPECT_EQ(sets.Find(same[2].prefix, same[2].pixel), 1002u);
}

TEST(StringSets, PhotoLikeFramesRoundTripAndStayNearTheDenseTablesSize) {
  // Smooth gradients under grain over the whole palette: many strings, the
  // table filling and clearing several times, some sets full.
  Rng rng(23);
  Bytes pixels(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[static_cast<size_t>(y * kWidth + x)] =
          static_cast<uint8_t>((x * 3 + y * 5) / 8 + rng.Below(5));
  Bytes alternates(pixels.size());
  for (size_t p = 0; p < pixels.size(); ++p)
    alternates[p] = static_cast<uint8_t>(std::min(255, pixels[p] + 1));
  const Bytes kept = EncodeWith(pixels, kWidth, kHeight, true);
  ExpectShows(kept, kWidth, kHeight, pixels);
  const Bytes lossy = EncodeWith(pixels, kWidth, kHeight, true, alternates);
  ExpectShows(lossy, kWidth, kHeight, alternates);
  // The dense table clears when full; kept, the small table is no more
  // than a little over its size.
  EXPECT_LT(kept.size(), EncodeWith(pixels, kWidth, kHeight, false).size() * 101 / 100);
}

}  // namespace
}  // namespace lzwtest
