// The metafile helper's answer: what ServeMetafile writes for a picture reads
// back as exactly what playing it here gives, and an answer that does not
// hold together is refused.
#include "frontend/played_metafile.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "wmf/metafile.h"

namespace gifconv {
namespace {

using gifengine::picture::TBitmap;

// A std::string argument keeps its zero bytes; a bare literal would end at its first one.
std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Reads an answer from bytes in pieces of at most 5, as a socket may give it.
TPlayedMask Read(const std::vector<uint8_t>& answer, int width, int height,
                 std::vector<std::vector<uint8_t>>* rows = nullptr) {
  size_t at = 0;
  return ReadPlayedPicture(
      [&](uint8_t* out, size_t count) {
        // The smallest of the request, the rest and 5: a request for 9 bytes gets 5, then 4. Once
        // the answer is used up this gives 0, the end of the input.
        const size_t n = std::min({count, answer.size() - at, size_t{5}});
        std::copy_n(answer.begin() + static_cast<long>(at), n, out);
        at += n;
        return n;
      },
      width, height,
      [&](int, std::span<const uint8_t> row, std::span<const uint8_t>) {
        // The row is copied because the span is only a view of the reader's data. Rows are kept in
        // the order they come, so the index in the list serves as y below.
        if (rows != nullptr) rows->emplace_back(row.begin(), row.end());
      });
}

// The whole of what a descriptor holds, from its start.
std::vector<uint8_t> Contents(int fd) {
  // Seeking to the end gives the size and moves the offset there; pread then reads from position 0
  // whatever the offset is.
  std::vector<uint8_t> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

TEST(PlayedMetafileTest, HelperAnswerEqualsPlayingHere) {
  for (const char* name :
       {"/wmf/pillow_drawing.wmf", "/wmf/made_text_and_records.wmf", "/wmf/poi_santa.wmf"}) {
    SCOPED_TRACE(name);
    std::FILE* file = std::fopen((std::string(GIFCONV_TEST_DATA) + name).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> metafileBytes;
    // c is an int so that the byte 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) metafileBytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);

    gifengine::wmf::TMetafile here;
    gifengine::platform::TMemoryStream stream(metafileBytes);
    here.LoadFromStream(stream);
    const int width = here.Width(), height = here.Height();
    TBitmap drawn;
    drawn.SetPixelFormat(gifengine::picture::pf24bit);
    drawn.SetSize(width, height);
    here.Draw(drawn.Canvas(), {0, 0, width, height});
    // Null when the picture has no mask; the answer's hasMask must agree with that.
    const std::unique_ptr<TBitmap> mask = here.CreateMask();

    // Files in memory, reached only by descriptor. Writing leaves the input's offset at its end,
    // so it is rewound before the helper is called; a read from there would find nothing.
    const int input = ::memfd_create("in", 0), output = ::memfd_create("out", 0);
    ASSERT_EQ(::write(input, metafileBytes.data(), metafileBytes.size()),
              static_cast<ssize_t>(metafileBytes.size()));
    ::lseek(input, 0, SEEK_SET);
    EXPECT_EQ(ServeMetafile(input, output), 0);
    std::vector<std::vector<uint8_t>> rows;
    const TPlayedMask played = Read(Contents(output), width, height, &rows);
    ::close(input);
    ::close(output);

    EXPECT_FALSE(played.drawFailure);
    EXPECT_FALSE(played.maskFailure);
    ASSERT_EQ(rows.size(), static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      // Three bytes a pixel; any padding at the end of the bitmap's row is left out of the
      // comparison.
      const auto expected = drawn.ScanLine(y).first(static_cast<size_t>(width) * 3);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), rows[y].begin())) << "row " << y;
    }
    ASSERT_EQ(played.hasMask, mask != nullptr);
    if (mask) {
      // One bit a pixel, rounded up to whole bytes: a width of 10 takes 2. The answer's mask rows
      // follow each other without further padding, so row y starts at y * rowBytes.
      const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
      for (int y = 0; y < height; ++y) {
        const auto expected = mask->ScanLine(y).first(rowBytes);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(),
                               played.mask.begin() + static_cast<long>(y * rowBytes)))
            << "mask row " << y;
      }
    }
  }
}

TEST(PlayedMetafileTest, AnswersAreReadOrRefused) {
  // Width 2 and height 1 as little-endian 32-bit numbers after the "P". The explicit length 9
  // keeps the zero bytes.
  const std::string head = std::string("P\x02\0\0\0\x01\0\0\0", 9);
  const std::string pixels = "abcdef";  // one row of two pixels
  // A picture of 2 x 1 with a mask row saying the right pixel is left alone.
  std::vector<std::vector<uint8_t>> rows;
  // The highest bit is the leftmost pixel: 0x40 is 0100 0000, so the second pixel's bit is set.
  TPlayedMask played = Read(Bytes(head + "M\x40" + pixels), 2, 1, &rows);
  EXPECT_TRUE(played.hasMask);
  EXPECT_EQ(played.mask, std::vector<uint8_t>{0x40});
  EXPECT_EQ(rows, std::vector<std::vector<uint8_t>>{Bytes(pixels)});
  // An "E" in place of the mask part: a length byte (15), the class name, a 32-bit message length
  // (2) and the message. The pixels still follow, as only the mask failed. The literal is split
  // because the E after \x0f would be read as another hex digit.
  played = Read(Bytes(head +
                      "E\x0f"
                      "EOutOfResources" +
                      std::string("\x02\0\0\0", 4) + "no" + pixels),
                2, 1);
  ASSERT_TRUE(played.maskFailure);
  EXPECT_EQ(played.maskFailure->className, "EOutOfResources");
  EXPECT_EQ(played.maskFailure->message, "no");
  // An "E" in place of the "P" means the drawing itself failed, so neither size nor pixels follow.
  played = Read(Bytes(std::string("E\x09"
                                  "Exception\x03\0\0\0"
                                  "bad",
                                  18)),
                2, 1);
  ASSERT_TRUE(played.drawFailure);
  EXPECT_EQ(played.drawFailure->message, "bad");

  // Most entries break a single rule. The one 3 pixels wide carries all 9 of its pixel bytes, so
  // only its width is at fault, and the last holds its whole message of 0x1001 = 4097 bytes, so
  // only the length is.
  const std::string damaged[] = {
      "",
      "X",
      std::string("P\x03\0\0\0\x01\0\0\0", 9) + "N" + pixels + "abc",  // another width
      head + "N" + "abcde",                                            // a row cut short
      head + "N" + pixels + "!",                                       // more than the picture
      head + "Q" + pixels,                                             // no such part
      std::string("E\x01X\x01\x10\0\0", 7) + std::string(4097, 'm'),   // message too long
  };
  for (const std::string& answer : damaged) {
    // The answers hold unprintable bytes, but their sizes all differ, so the size tells which one
    // failed.
    SCOPED_TRACE(answer.size());
    EXPECT_THROW(Read(Bytes(answer), 2, 1), gifengine::platform::EOutOfResources);
  }
}

}  // namespace
}  // namespace gifconv
