// TGIFSubImage: one frame of a GIF document — the image descriptor, an
// optional local colour table, the extensions that precede the image in the
// file, and one colour index byte per pixel.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/color_map.h"
#include "frame/gif_item.h"
#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "picture/palette.h"

namespace gifengine::picture {
class TCanvas;
}

namespace gifengine::frame {

class TGIFExtensionList;
class TGIFGraphicControlExtension;

// The image descriptor as it stands in the file (10 bytes, little-endian).
struct TImageDescriptor {
  uint8_t Separator = 0x2C;
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t PackedFields = 0;
};

inline constexpr uint8_t idLocalColorTable = 0x80;
inline constexpr uint8_t idInterlaced = 0x40;
inline constexpr uint8_t idSort = 0x20;
inline constexpr uint8_t idReserved = 0x18;
inline constexpr uint8_t idColorTableSize = 0x07;

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFDocumentServices* document);
  ~TGIFSubImage() override;
  const char* ClassName() const override { return "TGIFSubImage"; }

  TGIFVersionLevel RequiredVersion() const override;
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;
  // From another frame (descriptor, pixels, colours, extensions), from a
  // picture (imported), or none (Reset).
  void Assign(const picture::TPersistent* source) override;
  void CopyFrom(const picture::TPersistent* source) { Assign(source); }

  // Frees extensions, colours and pixels; the frame becomes 0 x 0.
  void Reset();

  int Left() const { return Descriptor.Left; }
  int Top() const { return Descriptor.Top; }
  int Width() const { return Descriptor.Width; }
  int Height() const { return Descriptor.Height; }
  void SetLeft(int left) { ChangeBounds(left, Top(), Width(), Height()); }
  void SetTop(int top) { ChangeBounds(Left(), top, Width(), Height()); }
  void SetWidth(int width) { ChangeBounds(Left(), Top(), width, Height()); }
  void SetHeight(int height) { ChangeBounds(Left(), Top(), Width(), height); }
  // Moves and resizes the frame; a new size zeroes the pixels and drops the
  // cached rendering; the logical screen grows to hold the frame.
  void ChangeBounds(int left, int top, int width, int height);

  void AllocatePixels();
  void ReleasePixels();
  void RequirePixels();
  uint8_t* RowAt(int y);
  uint8_t PixelAt(int x, int y);
  // The index rows for writing. Rows still shared with the cached rendering
  // (frame_render.cpp) are copied first, so the rendering and any bitmap
  // made from it keep what they showed.
  uint8_t* Pixels();
  // The index rows for reading: never copies, so reading a frame changes
  // nothing in it.
  const uint8_t* Pixels() const { return pixels_.get(); }
  int PixelBytes() const { return pixelBytes_; }
  // Makes rows that a bitmap holds (exactly Width x Height bytes, see
  // TBitmap::SharedRows) the frame's pixels without copying them.
  void SharePixels(std::shared_ptr<uint8_t[]> rows);

  TGIFLocalColorMap& LocalColorMap() const { return *localColorMap_; }
  TGIFExtensionList& ExtensionList() const { return *extensionList_; }
  // The local table if it has colours, else the global one if it has, else
  // the (empty) local table.
  TGIFColorMap& EffectiveColorMap() const;
  int ColorBits() const;
  bool IsInterlaced() const { return (Descriptor.PackedFields & idInterlaced) != 0; }
  void SetInterlaced(bool interlaced);
  bool IsEmpty() const;
  picture::TRect FrameRect() const;

  // Recomputes the packed byte before the descriptor is written.
  void ComposePackedFields();

  // Drops what is derived from the pixels and colours: the cached rendering
  // and mask (DropRenderCache), the cached palette (DropPaletteCache).
  void DropRenderCache();
  void DropPaletteCache();

  // The cached rendering, or none. A frame imported from a picture keeps the
  // bitmap it was imported from here (the reduced one for deep pictures).
  picture::TBitmap* RenderedBitmap() const { return renderedBitmap_.get(); }
  // Makes the bitmap the cached rendering, replacing any former one.
  void SetRenderedBitmap(std::unique_ptr<picture::TBitmap> bitmap);
  // Frees the cached rendering.
  void ReleaseBitmap();

  // --- Rendering, mask, palette and drawing (frame/frame_render.cpp) ---

  // The cached rendering, built on first use: an 8-bit bitmap of the frame's
  // size with ObtainPalette's colours. None for an empty frame, or when a
  // progress handler aborted the build.
  picture::TBitmap* Rendering();
  // Build a new rendering (the caller owns it), making the mask on the way
  // when it is pending and the frame is transparent. RenderDithered maps the
  // colours onto the 216-colour cube by Floyd-Steinberg diffusion.
  std::unique_ptr<picture::TBitmap> RenderPlain();
  std::unique_ptr<picture::TBitmap> RenderDithered();
  // The palette the rendering uses (see frame_render.cpp for the order).
  picture::HPALETTE ObtainPalette();
  // Replaces the cached palette; a rendering made with other colours goes.
  void ReplacePalette(picture::HPALETTE palette);
  const picture::HPALETTE& PaletteHandle() const { return paletteHandle_; }
  // Whether the frame has a transparency mask, computing it when pending.
  bool EnsureMask();
  // The monochrome mask (bit 1 = transparent pixel), or none.
  picture::TBitmap* MaskHandle() const { return maskHandle_.get(); }
  bool MaskPending() const { return maskPending_; }
  void ReleaseMask();
  // Replaces the rendering by a new empty bitmap (for the import).
  void ResetBitmap();
  // Where the frame lands when the whole logical screen is shown in rect.
  picture::TRect FrameAreaIn(const picture::TRect& rect) const;
  // Draws the frame for a logical screen shown in rect (tiled from the
  // rectangle's corner when tile is set).
  void DrawFrame(picture::TCanvas& canvas, const picture::TRect& rect, bool transparent, bool tile);
  // Draws the rendering stretched into rect, or tiles it over rect.
  void PaintFrame(picture::TCanvas& canvas, const picture::TRect& rect, bool transparent,
                  bool tile);
  // A bitmap target gets a copy of the rendering; anything else is refused.
  void CopyToBitmap(picture::TPersistent* destination);

  // --- Cropping and merging (frame/frame_crop_merge.cpp) ---

  // Cuts away the edge rows and columns that hold only the transparent
  // index and moves the frame so the picture stays in place; a frame that is
  // all transparent is Reset.
  void CropTransparentBorders();
  // Turns every pixel that shows the same colour as previous (the frame
  // drawn before this one, may be null) at the same screen place into the
  // transparent index, making the frame transparent when it was not.
  void MaskUnchangedPixels(TGIFSubImage* previous);
  // Whether the frame's colour table can take one more entry.
  bool HasRoomForTransparent() const;
  // An index to use as this frame's transparent colour (may append black).
  uint8_t ChooseTransparentIndex();

  TImageDescriptor Descriptor;
  // Kept by the graphic control extension: the first one made for this frame
  // and whether its transparency flag is set.
  bool IsTransparent = false;
  TGIFGraphicControlExtension* ControlExtension = nullptr;  // not owned

 protected:
  void AssignTo(picture::TPersistent* destination) const override;

 private:
  void CopyFrame(const TGIFSubImage& source);
  void DecodeImageData(platform::TStream& stream);
  void EncodeImageData(platform::TStream& stream);

  // Shared with the rendering's bitmap while neither is written; the
  // writing Pixels() makes its own copy first.
  std::shared_ptr<uint8_t[]> pixels_;
  int pixelBytes_ = 0;
  std::unique_ptr<TGIFLocalColorMap> localColorMap_;
  std::unique_ptr<TGIFExtensionList> extensionList_;
  picture::HPALETTE paletteHandle_;
  std::unique_ptr<picture::TBitmap> renderedBitmap_;
  std::unique_ptr<picture::TBitmap> maskHandle_;
  bool maskPending_ = true;
};

}  // namespace gifengine::frame
