// The GIF document and read-only views of its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include <gifengine/export.h>
#include <gifengine/options.h>
#include <gifengine/types.h>

namespace gifengine {

struct DocumentImpl;
class Document;

// One frame of a document, read-only. It refers to the document: valid
// while the document lives and is neither reassigned nor moved from.
class GIFENGINE_API Frame {
 public:
  // Where the frame lies on the logical screen (it may reach past it).
  Rect Bounds() const;
  bool Interlaced() const;
  // The frame's own colour table; empty when it uses the global one.
  Palette LocalPalette() const;
  // The colours its indices refer to: the local table, else the global.
  Palette Colors() const;
  // One colour index per pixel, Bounds().width per row, rows top first (in
  // display order also for interlaced frames); IndexCount() bytes.
  const uint8_t* Indices() const;
  size_t IndexCount() const;
  // The frame's graphic control extension (the last one when a file has
  // several), if it has one.
  std::optional<gifengine::GraphicControl> GraphicControl() const;

 private:
  friend class Document;
  Frame(const DocumentImpl* document, int index) : document_(document), index_(index) {}
  const DocumentImpl* document_;
  int index_;
};

class GIFENGINE_API Document {
 public:
  // An empty document (no frames, a 0 x 0 screen).
  Document();
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads a GIF from a file, a stream (read to its end) or bytes in memory.
  static Document Load(const char* path, const LoadOptions& options = {});
  static Document Load(std::istream& in, const LoadOptions& options = {});
  static Document LoadMemory(const void* data, size_t size, const LoadOptions& options = {});

  // Reads a BMP, JPEG, icon or metafile picture (a GIF is loaded as it is)
  // and makes a one-frame document of it, reduced to at most 256 colours
  // with the options' palette method and dither kind.
  static Document Import(const char* path, const ImportOptions& options = {});
  static Document Import(std::istream& in, const ImportOptions& options = {});
  static Document ImportMemory(const void* data, size_t size, const ImportOptions& options = {});

  // Writes the document as a GIF file. The file is written under a
  // temporary name and put in place only when complete: a failed save
  // leaves any earlier file of that name as it was.
  void Save(const char* path, Encoder encoder = Encoder::Lzw) const;
  void Save(std::ostream& out, Encoder encoder = Encoder::Lzw) const;

  // The logical screen.
  int ScreenWidth() const;
  int ScreenHeight() const;
  Palette GlobalPalette() const;

  size_t FrameCount() const;
  // Raises Error for an index past the last frame.
  Frame FrameAt(size_t index) const;

  // How often the animation repeats: none without a loop extension (it plays
  // once), 0 for ever, else the count as stored.
  std::optional<uint16_t> LoopCount() const;
  // The comment extensions, in file order (their sub-blocks joined).
  size_t CommentCount() const;
  TextView Comment(size_t index) const;

  // The first frame laid on the logical screen as the converter writes it:
  // opaque, white where the frame does not cover the screen, transparent
  // pixels in their index's colour. out holds ScreenHeight() rows of
  // `stride` bytes (at least 4 x ScreenWidth()). An empty document writes
  // nothing.
  void RenderFirstFrame(uint8_t* out, size_t stride, PixelFormat format = PixelFormat::Rgba) const;
  // The same picture as a BMP file, or as a baseline JPEG file of the given
  // quality (1 to 100); written as Save writes.
  void SaveFirstFrameBmp(const char* path) const;
  void SaveFirstFrameJpeg(const char* path, int quality = 90) const;

 private:
  friend DocumentImpl* DocumentImplOf(const Document& document);
  // Owned; made and freed in the library (a smart pointer would cost every
  // includer the whole of <memory>).
  DocumentImpl* impl_;
};

}  // namespace gifengine
