// The outer frame of a GIF file: the header with the logical screen and the
// global colour table, the list of frames with the block loop, and the
// trailer.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/color_map.h"
#include "frame/gif_frame.h"
#include "frame/gif_item.h"

namespace gifengine::frame {

// The logical screen descriptor as it stands in the file (7 bytes).
struct TLogicalScreenDescriptor {
  uint16_t LogicalWidth = 0;
  uint16_t LogicalHeight = 0;
  uint8_t ScreenFlags = 0;
  uint8_t BackgroundIndex = 0;
  uint8_t PixelAspect = 0;
};

inline constexpr uint8_t lsdGlobalColorTable = 0x80;
inline constexpr uint8_t lsdColorResolution = 0x70;
inline constexpr uint8_t lsdSort = 0x08;
inline constexpr uint8_t lsdColorTableSize = 0x07;

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFDocumentServices* document);
  ~TGIFHeader() override;
  const char* ClassName() const override { return "TGIFHeader"; }

  TGIFVersionLevel RequiredVersion() const override;
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;
  // From another header or from a colour map; anything else is refused.
  void Assign(const picture::TPersistent* source) override;
  void CopyFrom(const picture::TPersistent* source) { Assign(source); }

  void ResetHeader();
  void UpdateScreenFlags();
  picture::TColor BackgroundColor();
  int GlobalBitsPerPixel() const;
  int GlobalColorResolution() const;

  TGIFGlobalColorMap& GlobalColors() const { return *globalColors_; }

  TLogicalScreenDescriptor ScreenDescriptor;

 private:
  std::unique_ptr<TGIFGlobalColorMap> globalColors_;
};

class TGIFImageList : public TGIFList<TGIFSubImage> {
 public:
  using TGIFList<TGIFSubImage>::TGIFList;
  const char* ClassName() const override { return "TGIFImageList"; }
  TGIFSubImage* FrameAt(int index) const { return ItemAt(index); }
  void LoadFromStream(platform::TStream& stream, TGIFDocumentServices* document);
  void SaveToStream(platform::TStream& stream) override;
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  const char* ClassName() const override { return "TGIFTrailer"; }
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;
};

}  // namespace gifengine::frame
