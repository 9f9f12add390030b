/*
 * Holds the colour table shared by the header's map and the frames' maps, and keeps pixel indices
 * in step with it when it is sorted. The base class owns the array, its count and its sorted flag,
 * and reaches its owner only through the virtual calls that count pixels, renumber them, warn and
 * announce changes. A sort runs in a fixed order: count the uses, order the histogram, renumber
 * the pixels, move the colours, drop the unused tail, then announce the change. The global map
 * does the pixel work over the frames that draw with it, the local map over its one frame.
 */
#include "frame/color_map.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/document_services.h"
#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "frame/gif_item.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::frame {

namespace {

constexpr int kMaxColors = 256;

// The partition sort that orders a histogram by decreasing use. Its order for
// equal counts decides which of two equally used colours comes first, so it
// is kept exactly as it is, not replaced by a library sort.
void SortHistogram(std::span<TColorUsage> histogram, int left, int right) {
  // Partitions around the middle count, recurses into the left part and loops on the right one.
  // Counts 1, 5, 3 take pivot 5 and become 5, 1, 3; the loop then takes the last two with pivot 1
  // and leaves 5, 3, 1.
  int i = 0;
  do {
    i = left;
    int j = right;
    // The pivot is copied by value because the swaps below may move the entry it came from.
    const int32_t pivot = histogram[static_cast<size_t>((left + right) / 2)].Count;
    do {
      while (histogram[static_cast<size_t>(i)].Count > pivot) ++i;
      while (histogram[static_cast<size_t>(j)].Count < pivot) --j;
      // Equal counts are swapped too, and both indices step past them; without that step the scans
      // would stop at the same two entries for ever.
      if (i <= j) {
        std::swap(histogram[static_cast<size_t>(i)], histogram[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) SortHistogram(histogram, left, j);
    left = i;
  } while (i < right);
}

// Pixel buffer of a frame as a span (empty when it has none).
std::span<uint8_t> FramePixels(TGIFSubImage& frame) {
  if (frame.Pixels() == nullptr || frame.PixelBytes() <= 0) return {};
  return {frame.Pixels(), static_cast<size_t>(frame.PixelBytes())};
}

// Adds to the counts already there, so calling it for several frames in turn gives their total.
// The caller zeroes the histogram first.
void CountFramePixels(TGIFSubImage& frame, std::span<TColorUsage> histogram) {
  for (uint8_t p : FramePixels(frame)) {
    // A pixel beyond the table (possible in a damaged file) is no use of any
    // entry and must not reach past the histogram.
    if (p < histogram.size()) ++histogram[p].Count;
  }
}

// Each pixel is looked up once in the finished map, so two indices can trade places in place
// without a temporary value. The transparent index goes through the same map; otherwise another
// colour would turn transparent after a sort.
void RemapFramePixels(TGIFSubImage& frame, const std::array<uint8_t, 256>& map) {
  for (uint8_t& p : FramePixels(frame)) p = map[p];
  if (frame.IsTransparent && frame.ControlExtension != nullptr) {
    TGIFGraphicControlExtension& control = *frame.ControlExtension;
    control.SetTransparentIndex(map[control.TransparentIndex()]);
  }
}

}  // namespace

// Red sits in the lowest byte: 0x102030 gives Red 0x30, Green 0x20, Blue 0x10. The top byte of the
// value is dropped, so it does not come back through TripletToColor.
TGIFColor ColorToTriplet(picture::TColor color) {
  return TGIFColor{static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                   static_cast<uint8_t>((color >> 16) & 0xFF)};
}

picture::TColor TripletToColor(const TGIFColor& triplet) {
  return static_cast<picture::TColor>(triplet.Red) |
         (static_cast<picture::TColor>(triplet.Green) << 8) |
         (static_cast<picture::TColor>(triplet.Blue) << 16);
}

TGIFColorMap::~TGIFColorMap() = default;

// Frees the array and resets the sorted flag, but does not call ColorsChanged.
void TGIFColorMap::ClearColors() {
  colors_.reset();
  count_ = 0;
  capacity_ = 0;
  usageSorted_ = false;
}

// Grows in steps: up to 16 entries give 16, 17 gives 32, 33 gives 64, and 256 is the ceiling.
// Existing entries are kept, and count_ is left for the caller to raise.
void TGIFColorMap::EnsureCapacity(int count) {
  if (count < capacity_) return;
  int capacity = count <= 16 ? 16 : (count + 31) / 32 * 32;
  capacity = std::min(capacity, kMaxColors);
  auto colors = std::make_unique<TGIFColor[]>(static_cast<size_t>(capacity));
  std::copy_n(colors_.get(), std::min(count_, capacity), colors.get());
  colors_ = std::move(colors);
  capacity_ = capacity;
}

void TGIFColorMap::LoadFromStream(platform::TStream& stream, int count) {
  // Callers pass 2 << n with n <= 7; anything else would overrun the array.
  if (count < 0 || count > kMaxColors) platform::RaiseGIFError(platform::kColorTableOverflow);
  ClearColors();
  EnsureCapacity(count);
  // Sized for the largest table, 768 bytes, which is why the count is checked before anything is
  // read.
  uint8_t bytes[3 * kMaxColors];
  const size_t size = 3 * static_cast<size_t>(count);
  platform::ReadExact(stream, bytes, size);
  for (int i = 0; i < count; ++i)
    colors_[static_cast<size_t>(i)] = TGIFColor{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  // Set only after the whole table has been read, so a read that throws leaves the map empty
  // rather than half filled.
  count_ = count;
}

void TGIFColorMap::SaveToStream(platform::TStream& stream) const {
  // An empty map writes nothing, not even padding.
  if (count_ == 0) return;
  // The file's table holds a power of two entries: pad with black.
  uint8_t bytes[3 * kMaxColors] = {};
  for (int i = 0; i < count_; ++i) {
    const TGIFColor& c = colors_[static_cast<size_t>(i)];
    bytes[3 * i] = c.Red;
    bytes[3 * i + 1] = c.Green;
    bytes[3 * i + 2] = c.Blue;
  }
  // The size follows from the bit depth and not from count_: at 3 bits, 8 entries or 24 bytes go
  // out, and those past count_ are the zeros set above.
  stream.Write(bytes, 3 * (size_t{1} << BitsPerPixel()));
}

int TGIFColorMap::BitsPerPixel() const {
  return platform::BitsPerPixelForColors(count_);
}

// Compares exact triplets, never the nearest colour, and gives -1 when there is no match.
int TGIFColorMap::IndexOfColor(picture::TColor color) const {
  const TGIFColor wanted = ColorToTriplet(color);
  // A sorted map has its most used colours first, so the first match is the
  // best; otherwise the latest entry wins.
  if (usageSorted_) {
    for (int i = 0; i < count_; ++i)
      if (colors_[static_cast<size_t>(i)] == wanted) return i;
  } else {
    for (int i = count_ - 1; i >= 0; --i)
      if (colors_[static_cast<size_t>(i)] == wanted) return i;
  }
  return -1;
}

// Returns the new entry's index and raises when 256 entries are in use.
int TGIFColorMap::AppendColor(picture::TColor color) {
  if (count_ >= kMaxColors) platform::RaiseGIFError(platform::kColorTableOverflow);
  if (count_ >= capacity_) EnsureCapacity(count_ + 1);
  colors_[static_cast<size_t>(count_)] = ColorToTriplet(color);
  const int index = count_++;
  // The new entry is at the end whatever its use, so the order by use can no longer be relied on
  // and IndexOfColor goes back to searching from the end.
  usageSorted_ = false;
  ColorsChanged();
  return index;
}

// A colour already in the table is returned without any change or notification, so this also
// succeeds on a full table that holds the colour.
int TGIFColorMap::AppendUniqueColor(picture::TColor color) {
  const int index = IndexOfColor(color);
  return index >= 0 ? index : AppendColor(color);
}

// Entries after the index move down by one while pixels are left alone. Deleting entry 3 makes old
// entry 4 the new 3, so pixels that use later entries must be dealt with by the caller; removing
// the last entry shifts nothing.
void TGIFColorMap::DeleteColor(int index) {
  if (index < 0 || index >= count_) platform::RaiseGIFError(platform::kInvalidColorIndex);
  std::copy(colors_.get() + index + 1, colors_.get() + count_, colors_.get() + index);
  --count_;
  usageSorted_ = false;
  ColorsChanged();
}

// An index out of range brings a warning and the first colour instead, so a damaged pixel value
// still yields a colour. Only an empty table, which has no first colour, raises.
picture::TColor TGIFColorMap::ColorAt(int index) {
  if (index < 0 || index >= count_) {
    ReportWarning(1, platform::kInvalidColorIndex);
    if (count_ == 0) platform::RaiseGIFError(platform::kColorTableEmpty);
    index = 0;
  }
  return TripletToColor(colors_[static_cast<size_t>(index)]);
}

void TGIFColorMap::ImportFromPalette(const picture::HPALETTE& palette) {
  ClearColors();
  if (!palette || palette->Entries.empty()) return;
  // Entries past the 256th are ignored, since a pixel index is one byte.
  const int count = static_cast<int>(std::min<size_t>(palette->Entries.size(), kMaxColors));
  EnsureCapacity(count);
  for (int i = 0; i < count; ++i) {
    const picture::TPaletteEntry& e = palette->Entries[static_cast<size_t>(i)];
    colors_[static_cast<size_t>(i)] = TGIFColor{e.Red, e.Green, e.Blue};
  }
  count_ = count;
  ColorsChanged();
}

void TGIFColorMap::ImportFromRGBQuads(std::span<const TRGBQuad> table) {
  ClearColors();
  if (table.empty()) return;
  // A bitmap colour table never holds more than a colour map can.
  const int count = static_cast<int>(std::min<size_t>(table.size(), kMaxColors));
  EnsureCapacity(count);
  for (int i = 0; i < count; ++i) {
    const TRGBQuad& q = table[static_cast<size_t>(i)];
    colors_[static_cast<size_t>(i)] = TGIFColor{q.Red, q.Green, q.Blue};
  }
  count_ = count;
  ColorsChanged();
}

picture::HPALETTE TGIFColorMap::ExportToPalette() const {
  if (count_ == 0) return nullptr;
  std::vector<picture::TPaletteEntry> entries(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) {
    const TGIFColor& c = colors_[static_cast<size_t>(i)];
    // PC_NOCOLLAPSE asks the system to give the colour its own palette entry instead of matching
    // it to an existing one.
    entries[static_cast<size_t>(i)] = {c.Red, c.Green, c.Blue, picture::PC_NOCOLLAPSE};
  }
  return picture::CreatePalette(std::move(entries));
}

// Copies between global and local maps alike, since only the base class is tested. The owner
// pointer is not copied: the map stays with its own header or frame, which is told of the change.
void TGIFColorMap::Assign(const picture::TPersistent* source) {
  const auto* other = dynamic_cast<const TGIFColorMap*>(source);
  if (other == nullptr) {
    picture::TPersistent::Assign(source);
    return;
  }
  if (other == this) return;  // clearing first would lose the very entries to copy
  ClearColors();
  capacity_ = other->capacity_;
  count_ = other->count_;
  usageSorted_ = other->usageSorted_;
  if (capacity_ > 0) {
    colors_ = std::make_unique<TGIFColor[]>(static_cast<size_t>(capacity_));
    std::copy_n(other->colors_.get(), count_, colors_.get());
  }
  ColorsChanged();
}

// Returns false only when there are too few colours to sort. Counts 0, 5, 2 order the old indices
// as 1, 2, 0, so old 1 becomes 0, old 2 becomes 1 and old 0 becomes 2; the unused colour is then
// last and the table shrinks to two entries.
bool TGIFColorMap::SortColorsByUsage() {
  if (count_ <= 1) return false;
  usageSorted_ = true;

  std::array<TColorUsage, kMaxColors> storage{};
  std::span<TColorUsage> histogram(storage.data(), static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) histogram[static_cast<size_t>(i)] = TColorUsage{0, i};
  CountUsage(histogram);
  SortHistogram(histogram, 0, count_ - 1);

  bool inOrder = true;
  for (int k = 0; k < count_; ++k)
    if (histogram[static_cast<size_t>(k)].Index != k) inOrder = false;
  if (inOrder) return true;  // nothing moves, so unused entries stay

  // Pixels beyond the table keep their value.
  std::array<uint8_t, 256> map{};
  // Starts as the identity, and the loop below overwrites just the entries within the table. It
  // inverts the histogram, which lists old indices by new position, into new positions by old
  // index.
  for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int k = 0; k < count_; ++k)
    map[static_cast<size_t>(histogram[static_cast<size_t>(k)].Index)] = static_cast<uint8_t>(k);
  RemapPixels(map);

  // Built in a separate array because writing into colors_ directly would overwrite entries not
  // yet moved.
  std::array<TGIFColor, kMaxColors> moved{};
  for (int i = 0; i < count_; ++i)
    moved[map[static_cast<size_t>(i)]] = colors_[static_cast<size_t>(i)];
  std::copy_n(moved.begin(), count_, colors_.get());

  // Unused colours sort to the end; drop them.
  for (int k = 0; k < count_; ++k) {
    if (histogram[static_cast<size_t>(k)].Count == 0) {
      count_ = k;
      break;
    }
  }
  ColorsChanged();
  return true;
}

// ---------------------------------------------------------------------------
// Global map: owned by the header, used by every frame without local colours.

TGIFGlobalColorMap::~TGIFGlobalColorMap() {
  // Clearing comes first, so an owner that looks at the map while being notified finds it empty.
  ClearColors();
  // Safe while the document's members live; see the class comment.
  ColorsChanged();
}

void TGIFGlobalColorMap::ReportWarning(uint8_t severity, const std::string& message) {
  if (Header != nullptr) DispatchWarningTo(Header->Document, this, severity, message);
}

void TGIFGlobalColorMap::CountUsage(std::span<TColorUsage> histogram) {
  for (size_t i = 0; i < histogram.size(); ++i)
    histogram[i] = TColorUsage{0, static_cast<int32_t>(i)};
  if (Header == nullptr || Header->Document == nullptr) return;
  // Frames are matched by the address of the map they draw with, so those with local colours add
  // nothing to the counts.
  for (const auto& frame : Header->Document->FrameList())
    if (&frame->EffectiveColorMap() == this) CountFramePixels(*frame, histogram);
}

void TGIFGlobalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
  if (Header == nullptr || Header->Document == nullptr) return;
  for (const auto& frame : Header->Document->FrameList())
    if (&frame->EffectiveColorMap() == this) RemapFramePixels(*frame, map);
}

bool TGIFGlobalColorMap::SortByUsage() {
  // Without frames all counts would be zero and the sort would treat the colours as unused: a
  // table of two entries would be swapped and then cut to none.
  if (Header == nullptr || Header->Document == nullptr ||
      Header->Document->FrameList().ItemCount() == 0)
    return false;
  return SortColorsByUsage();
}

void TGIFGlobalColorMap::ColorsChanged() {
  if (Header != nullptr && Header->Document != nullptr) Header->Document->ReplacePalette(nullptr);
}

// ---------------------------------------------------------------------------
// Local map: owned by one frame.

TGIFLocalColorMap::~TGIFLocalColorMap() {
  ClearColors();
  // Safe while the frame's members live; see the class comment.
  ColorsChanged();
}

void TGIFLocalColorMap::ReportWarning(uint8_t severity, const std::string& message) {
  if (Frame != nullptr) DispatchWarningTo(Frame->Document, this, severity, message);
}

void TGIFLocalColorMap::CountUsage(std::span<TColorUsage> histogram) {
  for (size_t i = 0; i < histogram.size(); ++i)
    histogram[i] = TColorUsage{0, static_cast<int32_t>(i)};
  if (Frame != nullptr) CountFramePixels(*Frame, histogram);
}

void TGIFLocalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
  if (Frame != nullptr) RemapFramePixels(*Frame, map);
}

bool TGIFLocalColorMap::SortByUsage() {
  return SortColorsByUsage();
}

void TGIFLocalColorMap::ColorsChanged() {
  if (Frame == nullptr) return;
  // Both caches were made from the old colours; the palette and the rendering are dropped together
  // so that neither outlives the change.
  Frame->DropPaletteCache();
  Frame->DropRenderCache();
}

}  // namespace gifengine::frame
