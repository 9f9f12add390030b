// GIF colour tables in memory: at most 256 (red, green, blue) triplets, with
// conversion to and from the platform's colour values, palettes and bitmap
// colour tables, and sorting by use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/bitmap.h"
#include "picture/graphic.h"
#include "picture/palette.h"
#include "platform/stream.h"

namespace gifengine::frame {

class TGIFDocumentServices;
class TGIFHeader;
class TGIFSubImage;

struct TGIFColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  bool operator==(const TGIFColor&) const = default;
};

TGIFColor ColorToTriplet(picture::TColor color);
picture::TColor TripletToColor(const TGIFColor& triplet);

struct TColorUsage {
  int32_t Count = 0;
  int32_t Index = 0;
};

// A device-independent bitmap colour table entry: blue, green, red, reserved.
using TRGBQuad = picture::TRGBQuad;

class TGIFColorMap : public picture::TPersistent {
 public:
  TGIFColorMap() = default;
  // Destroying a map clears it and tells its owner (ColorsChanged). That is
  // done by the derived destructors, where the call still dispatches.
  ~TGIFColorMap() override;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;
  const char* ClassName() const override { return "TGIFColorMap"; }

  virtual void ReportWarning(uint8_t severity, const std::string& message) = 0;
  // One entry per colour: Count = pixels using it, Index = its index.
  virtual void CountUsage(std::span<TColorUsage> histogram) = 0;
  // Renumbers the pixels of the frames that use this map.
  virtual void RemapPixels(const std::array<uint8_t, 256>& map) = 0;
  virtual bool SortByUsage() = 0;
  virtual void ColorsChanged() = 0;

  void ClearColors();
  void EnsureCapacity(int count);
  void LoadFromStream(platform::TStream& stream, int count);
  void SaveToStream(platform::TStream& stream) const;
  int BitsPerPixel() const;
  int IndexOfColor(picture::TColor color) const;
  int AppendColor(picture::TColor color);
  int AppendUniqueColor(picture::TColor color);
  void DeleteColor(int index);
  picture::TColor ColorAt(int index);
  void ImportFromPalette(const picture::HPALETTE& palette);
  void ImportFromRGBQuads(std::span<const TRGBQuad> table);
  picture::HPALETTE ExportToPalette() const;
  void Assign(const picture::TPersistent* source) override;
  void CopyFrom(const picture::TPersistent* source) { Assign(source); }

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  bool UsageSorted() const { return usageSorted_; }
  // The entries in use, Count() of them.
  std::span<const TGIFColor> Colors() const { return {colors_.get(), static_cast<size_t>(count_)}; }
  std::span<TGIFColor> Colors() { return {colors_.get(), static_cast<size_t>(count_)}; }

 protected:
  // The shared sort of both kinds of map.
  bool SortColorsByUsage();
  void SetUsageSorted(bool sorted) { usageSorted_ = sorted; }

 private:
  std::unique_ptr<TGIFColor[]> colors_;
  int count_ = 0;
  int capacity_ = 0;
  bool usageSorted_ = false;
};

// The header's map. ColorsChanged drops the document's cached palette.
// Destroying the map notifies the document too, so whoever destroys it must do
// so while the document's members still live (the document frees its header
// in its destructor's body), or set Header to null first.
class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  explicit TGIFGlobalColorMap(TGIFHeader* header) : Header(header) {}
  ~TGIFGlobalColorMap() override;
  const char* ClassName() const override { return "TGIFGlobalColorMap"; }
  void ReportWarning(uint8_t severity, const std::string& message) override;
  void CountUsage(std::span<TColorUsage> histogram) override;
  void RemapPixels(const std::array<uint8_t, 256>& map) override;
  bool SortByUsage() override;
  void ColorsChanged() override;

  TGIFHeader* Header;  // not owned
};

// A frame's map. ColorsChanged drops the frame's cached palette and
// rendering. Destroying the map notifies the frame too, so the frame frees it
// in its destructor's body while its caches still live (or sets Frame to null
// first).
class TGIFLocalColorMap : public TGIFColorMap {
 public:
  explicit TGIFLocalColorMap(TGIFSubImage* frame) : Frame(frame) {}
  ~TGIFLocalColorMap() override;
  const char* ClassName() const override { return "TGIFLocalColorMap"; }
  void ReportWarning(uint8_t severity, const std::string& message) override;
  void CountUsage(std::span<TColorUsage> histogram) override;
  void RemapPixels(const std::array<uint8_t, 256>& map) override;
  bool SortByUsage() override;
  void ColorsChanged() override;

  TGIFSubImage* Frame;  // not owned
};

}  // namespace gifengine::frame
