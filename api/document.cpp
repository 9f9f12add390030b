/*
 * Builds Documents from GIF files or other pictures, answers queries about them and writes them
 * out as GIF, BMP or JPEG. Each factory goes through MakeDocument, which sets the limits, lets a
 * callback fill the image and then gathers the comments. Queries and saves reach the engine
 * through DocumentImplOf, which raises for a moved-from Document, and run inside Guarded so that
 * engine failures leave as Error. Frame and TextView only point into the impl, so they must not be
 * used once it is gone.
 */
#include <gifengine/document.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <utility>

#include "api/boundary.h"
#include "api/picture_import.h"
#include "codec/jpeg_writer.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "picture/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine {

using frame::TGIFAppExtNSLoop;
using frame::TGIFColorMap;
using frame::TGIFCommentExtension;
using frame::TGIFGraphicControlExtension;
using frame::TGIFSubImage;
using gif::TGIFCompositor;
using gif::TGIFImage;

namespace {

Palette PaletteOf(const TGIFColorMap& map) {
  Palette palette;
  const auto colors = map.Colors();
  // A longer map is cut to its first 256 entries; an empty one gives a count of 0.
  palette.count = static_cast<int>(std::min<size_t>(colors.size(), 256));
  for (int i = 0; i < palette.count; ++i)
    palette.colors[i] = {colors[i].Red, colors[i].Green, colors[i].Blue};
  return palette;
}

// A comment's sub-blocks, joined.
void GatherComments(DocumentImpl& impl) {
  // Cleared first, so that gathering again would not double the list. The order is by frame, then
  // by extension within the frame, and that is the index Comment takes. An extension without lines
  // still counts, as an empty text.
  impl.comments.clear();
  for (const auto& frame : impl.image.FrameList()) {
    for (const auto& extension : frame->ExtensionList()) {
      if (const auto* comment = dynamic_cast<const TGIFCommentExtension*>(extension.get())) {
        std::string text;
        for (const std::string& line : comment->Lines) text += line;
        impl.comments.push_back(std::move(text));
      }
    }
  }
}

// The whole of a stream, read to its end (a GIF is read front to back
// anyway, and a pipe cannot seek).
std::vector<uint8_t> ReadAll(std::istream& in) {
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // The last, short read sets the fail state but still delivers bytes, hence the gcount test. For
  // 70000 bytes the reads give 65536, then 4464 with the stream failed, then 0, which ends the
  // loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  // Reaching the end sets eofbit and failbit, which is normal here; only badbit means that the
  // input broke.
  if (in.bad()) throw platform::EReadError("Stream read error");
  return bytes;
}

void WriteAll(std::ostream& out, const std::vector<uint8_t>& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Also raises when the stream had already failed before the call, as write then does nothing.
  if (!out) throw platform::EWriteError("Stream write error");
}

// Writes under a temporary name and puts the file in place only when whole.
template <class Write>
void WriteFileSafely(const char* path, Write&& write) {
  platform::TSafeFileStream stream(path == nullptr ? std::string() : std::string(path));
  write(static_cast<platform::TStream&>(stream));
  // An exception from write skips this step, so a half-written file is not committed.
  stream.Commit();
}

std::string PathOf(const char* path) {
  // Tested here because building a std::string from a null pointer is undefined.
  if (path == nullptr) throw platform::EFOpenError("No file name given");
  return path;
}

// Owns a new DocumentImpl for a factory until the Document takes it.
struct NewDocument {
  std::unique_ptr<DocumentImpl> impl = std::make_unique<DocumentImpl>();
};

}  // namespace

// --- Frame ---

namespace {
// Relies on Document::FrameAt having checked the index when it made the Frame; the document
// pointer is borrowed and must still be alive.
const TGIFSubImage& FrameOf(const DocumentImpl* document, int index) {
  return *document->image.FrameList().FrameAt(index);
}
}  // namespace

Rect Frame::Bounds() const {
  return Guarded([&] {
    const TGIFSubImage& frame = FrameOf(document_, index_);
    return Rect{frame.Left(), frame.Top(), frame.Width(), frame.Height()};
  });
}

bool Frame::Interlaced() const {
  return Guarded([&] { return FrameOf(document_, index_).IsInterlaced(); });
}

Palette Frame::LocalPalette() const {
  return Guarded([&] { return PaletteOf(FrameOf(document_, index_).LocalColorMap()); });
}

Palette Frame::Colors() const {
  return Guarded([&] { return PaletteOf(FrameOf(document_, index_).EffectiveColorMap()); });
}

// Hands out the frame's pixel pointer without copying. An empty frame gives null here and 0 from
// IndexCount, so the two always agree.
const uint8_t* Frame::Indices() const {
  return Guarded([&]() -> const uint8_t* {
    const TGIFSubImage& frame = FrameOf(document_, index_);
    return frame.IsEmpty() ? nullptr : frame.Pixels();
  });
}

size_t Frame::IndexCount() const {
  return Guarded([&] {
    const TGIFSubImage& frame = FrameOf(document_, index_);
    return frame.IsEmpty() ? size_t{0} : static_cast<size_t>(frame.PixelBytes());
  });
}

std::optional<GraphicControl> Frame::GraphicControl() const {
  return Guarded([&]() -> std::optional<gifengine::GraphicControl> {
    const TGIFGraphicControlExtension* control =
        TGIFCompositor::ControlOf(FrameOf(document_, index_));
    // No control extension gives an empty result, which callers can tell apart from a control
    // whose values are all zero.
    if (control == nullptr) return std::nullopt;
    gifengine::GraphicControl result;
    // The cast keeps the number as it is, so the enumerators of Disposal must have the same values
    // as the engine's.
    result.disposal = static_cast<Disposal>(control->Disposal());
    result.user_input = control->UserInput();
    result.delay = control->Delay();
    // Set only when the control's transparency flag is on; the index means nothing without it.
    if (control->IsTransparentColor()) result.transparent_index = control->TransparentIndex();
    return result;
  });
}

// --- Document ---

Document::Document() : impl_(nullptr) {
  impl_ = Guarded([] { return std::make_unique<DocumentImpl>().release(); });
}

Document::~Document() {
  // Deletes the impl on leaving; a moved-from Document holds null, for which nothing happens.
  std::unique_ptr<DocumentImpl> owned(impl_);
}

// Only the pointer changes hands, so Frames, TextViews and Compositors made from the other
// Document stay valid and now depend on this one.
Document::Document(Document&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    // The impl held until now dies when old goes out of scope, and whatever still points into it
    // dangles from then on.
    std::unique_ptr<DocumentImpl> old(impl_);
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

namespace {

platform::TLimitOverrides OverridesOf(const LoadOptions& options) {
  platform::TLimitOverrides overrides;
  overrides.Pixels = options.max_picture_pixels;
  overrides.DocumentPixels = options.max_document_pixels;
  overrides.Frames = options.max_frames;
  return overrides;
}

// Fills a new document by `fill`, then hands it to a Document.
template <class Fill>
Document MakeDocument(const LoadOptions& options, Fill&& fill) {
  // If fill raises, the local Document is destroyed with its partly filled impl, and the caller
  // gets only the Error.
  return Guarded([&] {
    Document document;
    DocumentImpl& impl = *DocumentImplOf(document);
    // Has to precede fill, since both loading and importing take their limits from the image.
    impl.image.LoadLimits = OverridesOf(options);
    fill(impl);
    GatherComments(impl);
    return document;
  });
}

}  // namespace

// Gives a non-const pointer even for a const Document, which is what lets the const Save methods
// set the encoder on the image.
DocumentImpl* DocumentImplOf(const Document& document) {
  if (document.impl_ == nullptr)
    throw platform::EInvalidGraphicOperation("Document was moved from");
  return document.impl_;
}

Document Document::Load(const char* path, const LoadOptions& options) {
  // PathOf is called inside the callback, and so within Guarded: a null path reaches the caller as
  // an Error.
  return MakeDocument(options,
                      [&](DocumentImpl& impl) { impl.image.LoadFromNamedFile(PathOf(path)); });
}

Document Document::Load(std::istream& in, const LoadOptions& options) {
  return MakeDocument(options, [&](DocumentImpl& impl) {
    platform::TMemoryStream stream(ReadAll(in));
    impl.image.LoadFromStream(stream);
  });
}

Document Document::LoadMemory(const void* data, size_t size, const LoadOptions& options) {
  return MakeDocument(options, [&](DocumentImpl& impl) {
    // Reads the caller's bytes in place. Null data counts as zero bytes whatever size says, so the
    // stream never starts from a null pointer with a length.
    platform::TSpanStream stream({static_cast<const uint8_t*>(data), data ? size : 0});
    impl.image.LoadFromStream(stream);
  });
}

Document Document::Import(const char* path, const ImportOptions& options) {
  // Only the limits are passed to MakeDocument; the other options go to ImportPicture, which also
  // applies the limits to the picture's own load.
  return MakeDocument(options.limits, [&](DocumentImpl& impl) {
    platform::TFileStream stream(PathOf(path), platform::FileMode::OpenRead);
    ImportPicture(impl.image, stream, options);
  });
}

Document Document::Import(std::istream& in, const ImportOptions& options) {
  return MakeDocument(options.limits, [&](DocumentImpl& impl) {
    platform::TMemoryStream stream(ReadAll(in));
    ImportPicture(impl.image, stream, options);
  });
}

Document Document::ImportMemory(const void* data, size_t size, const ImportOptions& options) {
  return MakeDocument(options.limits, [&](DocumentImpl& impl) {
    platform::TSpanStream stream({static_cast<const uint8_t*>(data), data ? size : 0});
    ImportPicture(impl.image, stream, options);
  });
}

void Document::Save(const char* path, Encoder encoder) const {
  Guarded([&] {
    TGIFImage& image = DocumentImplOf(*this)->image;
    // Stays set on the image after the save. Any value other than Rle selects LZW.
    image.EncoderChoice = encoder == Encoder::Rle ? lzw::ecRunLength : lzw::ecLZW;
    WriteFileSafely(PathOf(path).c_str(),
                    [&](platform::TStream& stream) { image.SaveToStream(stream); });
  });
}

void Document::Save(std::ostream& out, Encoder encoder) const {
  Guarded([&] {
    TGIFImage& image = DocumentImplOf(*this)->image;
    image.EncoderChoice = encoder == Encoder::Rle ? lzw::ecRunLength : lzw::ecLZW;
    // The whole GIF is encoded in memory first, so an encoding error leaves the caller's stream
    // untouched.
    platform::TMemoryStream stream;
    image.SaveToStream(stream);
    WriteAll(out, stream.Bytes());
  });
}

int Document::ScreenWidth() const {
  return Guarded([&] { return DocumentImplOf(*this)->image.ScreenWidth(); });
}

int Document::ScreenHeight() const {
  return Guarded([&] { return DocumentImplOf(*this)->image.ScreenHeight(); });
}

Palette Document::GlobalPalette() const {
  return Guarded([&] { return PaletteOf(DocumentImplOf(*this)->image.GlobalColorMap()); });
}

size_t Document::FrameCount() const {
  return Guarded([&] {
    // The same count that CheckFrameIndex tests against, so every index below it is accepted by
    // FrameAt.
    return static_cast<size_t>(TGIFCompositor::ShownFrameCount(DocumentImplOf(*this)->image));
  });
}

Frame Document::FrameAt(size_t index) const {
  return Guarded([&] {
    const DocumentImpl* impl = DocumentImplOf(*this);
    CheckFrameIndex(impl->image, index);
    return Frame(impl, static_cast<int>(index));
  });
}

std::optional<uint16_t> Document::LoopCount() const {
  return Guarded([&]() -> std::optional<uint16_t> {
    // The first loop extension found, in frame order, decides and later ones are ignored. A stored
    // count of 0 is returned as 0, while no extension at all gives an empty result.
    for (const auto& frame : DocumentImplOf(*this)->image.FrameList()) {
      for (const auto& extension : frame->ExtensionList()) {
        if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extension.get()))
          return loop->Loops();
      }
    }
    return std::nullopt;
  });
}

size_t Document::CommentCount() const {
  return Guarded([&] { return DocumentImplOf(*this)->comments.size(); });
}

TextView Document::Comment(size_t index) const {
  return Guarded([&] {
    const DocumentImpl* impl = DocumentImplOf(*this);
    if (index >= impl->comments.size()) RaiseIndexError(index);
    const std::string& text = impl->comments[index];
    // Points into the stored string without copying, so the view lasts only as long as the
    // document's impl. The size is carried along because the text may itself contain zero bytes.
    return TextView{text.data(), text.size()};
  });
}

void Document::RenderFirstFrame(uint8_t* out, size_t stride, PixelFormat format) const {
  Guarded([&] {
    const picture::TBitmap* bitmap = DocumentImplOf(*this)->image.FirstFrameBitmap();
    // Without a first frame the buffer is left exactly as the caller passed it, and no error is
    // raised.
    if (bitmap == nullptr) return;
    const bool bgra = format == PixelFormat::Bgra;
    for (int y = 0; y < bitmap->Height(); ++y) {
      // Rows go top to bottom, stride bytes apart. Each one writes four bytes a pixel, so stride
      // must be at least four times the bitmap's width.
      uint8_t* row = out + static_cast<size_t>(y) * stride;
      for (int x = 0; x < bitmap->Width(); ++x, row += 4) {
        // For 0x00336699 red is 0x99, green 0x66 and blue 0x33, so a Bgra pixel is written as 33
        // 66 99 FF and an Rgba one as 99 66 33 FF.
        const picture::TColor color = bitmap->PixelColor(x, y);  // 0x00BBGGRR
        const uint8_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
        row[0] = bgra ? blue : red;
        row[1] = green;
        row[2] = bgra ? red : blue;
        row[3] = 255;
      }
    }
  });
}

void Document::SaveFirstFrameBmp(const char* path) const {
  Guarded([&] {
    picture::TBitmap* bitmap = DocumentImplOf(*this)->image.FirstFrameBitmap();
    // Raised before the output is opened, so a document without frames creates no file.
    if (bitmap == nullptr) throw platform::EInvalidGraphicOperation("Document has no frames");
    WriteFileSafely(PathOf(path).c_str(),
                    [&](platform::TStream& stream) { bitmap->WriteBmp(stream); });
  });
}

void Document::SaveFirstFrameJpeg(const char* path, int quality) const {
  Guarded([&] {
    if (quality < 1 || quality > 100)
      throw platform::EConvertError("JPEG quality must be 1 to 100");
    picture::TBitmap* bitmap = DocumentImplOf(*this)->image.FirstFrameBitmap();
    if (bitmap == nullptr) throw platform::EInvalidGraphicOperation("Document has no frames");
    // Compressed in full before the file is opened, so a codec failure never touches the path.
    const std::vector<uint8_t> bytes = codec::CompressBitmapToJpeg(*bitmap, quality);
    WriteFileSafely(PathOf(path).c_str(),
                    [&](platform::TStream& stream) { stream.Write(bytes.data(), bytes.size()); });
  });
}

}  // namespace gifengine
