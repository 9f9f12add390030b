// Loads arbitrary bytes as a GIF document, saves it, and loads what was
// saved: the second load must hold what the first did (colour tables,
// frames, their places and indices, the number of extensions), and saving
// it again must write the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/document_snapshot.h"
#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/stream.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "round trip: %s\n", what);
  std::abort();
}

std::vector<uint8_t> Save(gifengine::gif::TGIFImage& document) {
  gifengine::platform::TMemoryStream stream;
  document.SaveToStream(stream);
  return stream.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small frames teach as much as large ones, many times faster (each is
  // encoded twice here).
  gifengine::platform::SetPixelLimit(int64_t{1} << 16);
  gifengine::platform::SetDocumentPixelLimit(int64_t{1} << 18);
  gifengine::gif::TGIFImage document;
  gifengine::platform::TSpanStream input({data, size});
  try {
    document.LoadFromStream(input);
  } catch (const gifengine::platform::Exception&) {
    // What loaded before the error stays in the document: it must save too.
  }
  std::vector<uint8_t> saved;
  try {
    saved = Save(document);
  } catch (const gifengine::platform::Exception& e) {
    // A document without frames has no version to write, and indices past
    // the colour table load but are not written.
    const std::string message = e.what();
    if (message == "Unsupported GIF version" || message == "Color not in color table") return 0;
    Fail(("save: " + message).c_str());
  }
  gifengine::gif::TGIFImage again;
  gifengine::platform::TSpanStream back({saved.data(), saved.size()});
  try {
    again.LoadFromStream(back);
  } catch (const gifengine::platform::Exception& e) {
    Fail((std::string("what we wrote does not load: ") + e.what()).c_str());
  }
  const fuzz::DocumentSnapshot before = fuzz::Snapshot(document);
  const fuzz::DocumentSnapshot after = fuzz::Snapshot(again);
  if (after.globalColors != before.globalColors) Fail("global colours");
  if (after.frames.size() != before.frames.size()) Fail("frame count");
  for (size_t i = 0; i < before.frames.size(); ++i) {
    const fuzz::FrameSnapshot& a = before.frames[i];
    const fuzz::FrameSnapshot& b = after.frames[i];
    if (a.left != b.left || a.top != b.top || a.width != b.width || a.height != b.height)
      Fail("frame bounds");
    if (a.localColors != b.localColors) Fail("local colours");
    if (a.pixels != b.pixels) Fail("indices");
  }
  if (after.extensions != before.extensions) Fail("extension count");
  // Frames without pixels or extensions write nothing: what holds only
  // those reads back without frames, which cannot be saved.
  if (again.FrameList().ItemCount() == 0) return 0;
  // A frame without pixels is not written, but its local table counts
  // towards the document's bits per pixel, which frames without a table of
  // their own are written with (and checked against). Without it the same
  // frames are written with fewer bits, or their indices lie past what the
  // document's tables hold.
  if (again.DocumentBitsPerPixel() != document.DocumentBitsPerPixel()) return 0;
  std::vector<uint8_t> savedAgain;
  try {
    savedAgain = Save(again);
  } catch (const gifengine::platform::Exception& e) {
    Fail((std::string("second save: ") + e.what()).c_str());
  }
  if (savedAgain != saved) Fail("saving twice writes different bytes");
  return 0;
}
