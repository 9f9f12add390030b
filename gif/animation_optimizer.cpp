#include "gif/animation_optimizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/extensions.h"
#include "frame/gif_frame.h"
#include "frame/gif_header.h"
#include "gif/row_changes.h"
#include "lzw/lzw_encoder.h"
#include "platform/gif_error.h"
#include "platform/stream.h"
#include "platform/stream_helpers.h"

namespace gifengine::gif {

namespace {

constexpr uint8_t kDisposeKeep = 1;
constexpr uint8_t kDisposeBackground = 2;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int64_t Area() const { return Empty() ? 0 : int64_t{right - left} * (bottom - top); }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  void Add(int x, int y) {
    if (Empty()) {
      *this = {x, y, x + 1, y + 1};
      return;
    }
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
  }
  void Add(const Rect& other) {
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
  }
};

// Colour words to small numbers: open addressing over a fixed table, enough
// for the 256 colours a GIF table holds and a few more to notice overflow.
class ColorIndex {
 public:
  static constexpr int kMaxColors = 257;
  void Clear() {
    keys_.fill(0);
    count_ = 0;
  }
  // The colour's number, adding it when new; -1 once kMaxColors are held.
  int Find(uint32_t color) {
    size_t slot = Hash(color);
    while (keys_[slot] != 0) {
      if (keys_[slot] == color) return values_[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (count_ >= kMaxColors) return -1;
    keys_[slot] = color;
    values_[slot] = static_cast<int16_t>(count_);
    colors_[static_cast<size_t>(count_)] = color;
    return count_++;
  }
  int Count() const { return count_; }
  bool Contains(uint32_t color) const { return Lookup(color) >= 0; }
  // The colour's number, or -1 when it is not held.
  int Lookup(uint32_t color) const {
    for (size_t slot = Hash(color); keys_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == color) return values_[slot];
    }
    return -1;
  }
  uint32_t ColorAt(int index) const { return colors_[static_cast<size_t>(index)]; }

 private:
  static constexpr size_t kSlots = 1024;
  static size_t Hash(uint32_t color) { return (color * 2654435761u) >> 22; }
  std::array<uint32_t, kSlots> keys_{};
  std::array<int16_t, kSlots> values_{};
  std::array<uint32_t, kMaxColors> colors_{};
  int count_ = 0;
};

int TableBits(int colors) {
  int bits = 1;
  while ((1 << bits) < colors) ++bits;
  return bits;
}

// What the first pass decides for each picture.
struct Step {
  bool emit = false;
  bool clearPrevious = false;  // the previous written frame's disposal clears its area
  bool global = false;         // the frame's colours are in the global table
  bool fits = false;           // the colours it changes fit in one table
  bool holes = false;          // it must leave pixels transparent
  Rect rect;
  std::vector<uint32_t> colors;  // the colours it changes
};

// The written frame waiting for the next one, which decides its disposal.
struct PendingFrame {
  bool present = false;
  Rect rect;
  uint32_t delay = 0;
  bool transparent = false;
  uint8_t transparentIndex = 0;
  std::vector<uint8_t> localTable;  // RGB triples, empty with the global table
  int tableBits = 0;
  std::vector<uint8_t> data;      // code size byte, sub-blocks, terminator
  std::vector<uint8_t> comments;  // comment blocks written before the frame
};

void PutWord(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// The application extension that makes viewers repeat the animation
// `loops` times (0: for ever).
void PutLoopExtension(std::vector<uint8_t>& out, uint16_t loops) {
  static constexpr uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                                      'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
  out.insert(out.end(), std::begin(kLoop), std::end(kLoop));
  PutWord(out, loops);
  out.push_back(0);
}

void PutTable(std::vector<uint8_t>& out, std::span<const uint32_t> colors, int bits) {
  const size_t size = size_t{1} << bits;
  for (size_t i = 0; i < size; ++i) {
    // Pixel words hold red, green, blue in memory order.
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (i < colors.size()) std::memcpy(bytes, &colors[i], sizeof bytes);
    out.insert(out.end(), bytes, bytes + 3);
  }
}

void WriteFrame(std::vector<uint8_t>& out, const PendingFrame& frame, uint8_t disposal) {
  out.insert(out.end(), frame.comments.begin(), frame.comments.end());
  if (frame.delay > 0 || frame.transparent || disposal == kDisposeBackground) {
    const uint8_t flags = static_cast<uint8_t>((disposal << 2) | (frame.transparent ? 1 : 0));
    out.insert(out.end(), {0x21, 0xF9, 0x04, flags});
    PutWord(out, static_cast<int>(frame.delay));
    out.push_back(frame.transparent ? frame.transparentIndex : 0);
    out.push_back(0);
  }
  out.push_back(0x2C);
  PutWord(out, frame.rect.left);
  PutWord(out, frame.rect.top);
  PutWord(out, frame.rect.right - frame.rect.left);
  PutWord(out, frame.rect.bottom - frame.rect.top);
  if (frame.localTable.empty()) {
    out.push_back(0);
  } else {
    out.push_back(static_cast<uint8_t>(0x80 | (frame.tableBits - 1)));
    out.insert(out.end(), frame.localTable.begin(), frame.localTable.end());
  }
  out.insert(out.end(), frame.data.begin(), frame.data.end());
}

// One encoder writes every frame of a run: it keeps its tables between them.
void EncodeIndices(lzw::TLZWEncoder& encoder, std::vector<uint8_t>& out,
                   std::span<const uint8_t> indices, const Rect& rect, int bits) {
  platform::TMemoryStream stream;
  encoder.Encode(stream, bits, rect.right - rect.left, rect.bottom - rect.top, false, indices,
                 1 << bits);
  out = std::move(stream.Bytes());
}

// unchanged_ holds, per pixel of a frame's rectangle: 0 for a pixel the
// frame changes, 1 for one it leaves as it was, kMustBeTransparent for one
// it leaves as it was that it cannot draw (transparent, or a colour its
// table lacks).
constexpr uint8_t kMustBeTransparent = 2;

class Optimizer {
 public:
  Optimizer(TAnimationSource& source, const TAnimationSettings& settings)
      : source_(source), settings_(settings), width_(source.Width()), height_(source.Height()) {
    const size_t pixels = static_cast<size_t>(platform::CheckedPixelCount(width_, height_));
    previous_.assign(pixels, 0);
    current_.assign(pixels, 0);
  }

  std::vector<uint8_t> Run() {
    Plan();
    return Write();
  }

 private:
  // First pass: which pictures become frames, their rectangles and the
  // disposals, and which frames draw from the global table.
  void Plan() {
    const int count = source_.Count();
    steps_.assign(static_cast<size_t>(count), Step{});
    globalColors_.Clear();
    std::fill(previous_.begin(), previous_.end(), 0u);
    Rect previousRect;
    int last = -1;  // the last picture that became a frame
    uint32_t pendingDelay = 0;
    for (int i = 0; i < count; ++i) {
      source_.Compose(i, current_);
      Step& step = steps_[static_cast<size_t>(i)];
      const uint16_t delay = source_.Delay(i);
      if (i == 0) {
        step.emit = true;
        step.rect = ChangedArea(previousRect).keep;
      } else {
        Areas areas = ChangedArea(previousRect);
        if (areas.takesBackOutside) {
          // Pixels turn transparent where the last frame did not draw: it
          // grows over them (drawing them as they already were) so that
          // clearing its area takes them back.
          previousRect.Add(areas.takeBack);
          steps_[static_cast<size_t>(last)].rect = previousRect;
          steps_[static_cast<size_t>(last)].holes = true;  // it may now cover transparent pixels
          areas = ChangedArea(previousRect);
        }
        const bool keepValid = !areas.takesBackOutside && !areas.takesBackInside;
        const bool clearValid = !areas.takesBackOutside && !previousRect.Empty();
        if (!keepValid && !clearValid) platform::RaiseGIFError("Animation cannot be written");
        step.clearPrevious = !keepValid || (clearValid && areas.clear.Area() < areas.keep.Area());
        step.rect = step.clearPrevious ? areas.clear : areas.keep;
        step.emit = step.clearPrevious || !step.rect.Empty() || pendingDelay + delay > 0xFFFF;
      }
      if (step.emit) {
        if (step.rect.Empty()) step.rect = {0, 0, std::min(width_, 1), std::min(height_, 1)};
        ChangedColors(step, previousRect);
        previousRect = step.rect;
        pendingDelay = delay;
        last = i;
      } else {
        pendingDelay += delay;
      }
      std::swap(previous_, current_);
    }
    ChooseGlobalTable();
  }

  struct Areas {
    Rect keep;                      // what differs from the shown picture
    Rect clear;                     // what differs once the previous frame's area is cleared
    bool takesBackOutside = false;  // a pixel turns transparent outside that area
    bool takesBackInside = false;   // ... inside it
    Rect takeBack;                  // the pixels turning transparent outside it
  };

  Areas ChangedArea(const Rect& previousRect) {
    Areas areas;
    Rect inside;
    for (int y = 0; y < height_; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
      const uint32_t* now = current_.data() + row;
      const uint32_t* before = previous_.data() + row;
      const bool rowInside = y >= previousRect.top && y < previousRect.bottom;
      if (!rowInside &&
          std::memcmp(now, before, sizeof(uint32_t) * static_cast<size_t>(width_)) == 0)
        continue;
      for (int x = 0; x < width_; ++x) {
        const bool in = rowInside && x >= previousRect.left && x < previousRect.right;
        if (in && now[x] != 0) areas.clear.Add(x, y);
        if (now[x] == before[x]) continue;
        if (in) {
          inside.Add(x, y);
          if (now[x] == 0) areas.takesBackInside = true;
        } else {
          areas.keep.Add(x, y);
          areas.clear.Add(x, y);
          if (now[x] == 0) {
            areas.takesBackOutside = true;
            areas.takeBack.Add(x, y);
          }
        }
      }
    }
    areas.keep.Add(inside);
    return areas;
  }

  // The colours of the pixels a frame changes (those it leaves as they were
  // can be transparent); none with more than a table holds. The frame's
  // rectangle may still grow over pixels it leaves unchanged.
  void ChangedColors(Step& step, const Rect& previousRect) {
    frameColors_.Clear();
    uint32_t lastColor = 0;
    const Rect& rect = step.rect;
    for (int y = rect.top; y < rect.bottom; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
      const uint32_t* now = current_.data() + row;
      const uint32_t* before = previous_.data() + row;
      const bool cleared = step.clearPrevious && y >= previousRect.top && y < previousRect.bottom;
      for (int x = rect.left; x < rect.right; ++x) {
        const uint32_t color = now[x];
        const bool inCleared = cleared && x >= previousRect.left && x < previousRect.right;
        step.holes |= color == 0;
        if (color == 0 || color == lastColor || color == (inCleared ? 0u : before[x])) continue;
        lastColor = color;
        if (frameColors_.Find(color) < 0) return;
      }
    }
    step.fits = true;
    step.colors.resize(static_cast<size_t>(frameColors_.Count()));
    for (int c = 0; c < frameColors_.Count(); ++c)
      step.colors[static_cast<size_t>(c)] = frameColors_.ColorAt(c);
  }

  // Which frames draw from the global table. Palettes often change in runs,
  // so the table is filled from one frame outwards (the next frame, the one
  // before, and so on) with the colours of every frame that still fits beside
  // those taken; a few starting frames spread over the animation are tried
  // and the one whose table saves the most local tables is kept.
  void ChooseGlobalTable() {
    std::vector<size_t> frames;
    for (size_t i = 0; i < steps_.size(); ++i)
      if (steps_[i].emit && steps_[i].fits) frames.push_back(i);
    if (frames.empty()) return;
    constexpr size_t kStarts = 16;
    const size_t stride = std::max<size_t>(1, frames.size() / kStarts);
    size_t bestStart = 0;
    int64_t bestSaving = -1;
    for (size_t start = 0; start < frames.size(); start += stride) {
      const int64_t saving = FillGlobal(frames, start, false);
      if (saving > bestSaving) {
        bestSaving = saving;
        bestStart = start;
      }
      // Every frame fits: no other start can do better.
      if (saving == FullSaving(frames)) break;
    }
    FillGlobal(frames, bestStart, true);
  }

  static int64_t TableCost(const Step& step) {
    return int64_t{3} << TableBits(static_cast<int>(step.colors.size()) + 1);
  }

  int64_t FullSaving(const std::vector<size_t>& frames) const {
    int64_t total = 0;
    for (size_t f : frames) total += TableCost(steps_[f]);
    return total;
  }

  int64_t FillGlobal(const std::vector<size_t>& frames, size_t start, bool mark) {
    globalColors_.Clear();
    int64_t saving = 0;
    const size_t count = frames.size();
    for (size_t d = 0; d < count; ++d) {
      for (int side = 0; side < 2; ++side) {
        if (side == 1 && d == 0) continue;
        const size_t at = side == 0 ? start + d : start - d;
        if ((side == 0 && at >= count) || (side == 1 && d > start)) continue;
        Step& step = steps_[frames[at]];
        int added = 0;
        for (uint32_t color : step.colors) added += globalColors_.Contains(color) ? 0 : 1;
        if (globalColors_.Count() + added > 256) continue;
        for (uint32_t color : step.colors) globalColors_.Find(color);
        saving += TableCost(step);
        if (mark) step.global = true;
      }
    }
    return saving;
  }

  // Second pass: the frames themselves.
  std::vector<uint8_t> Write() {
    // The global table holds the colours of the frames that fit in it; a
    // spare entry past the colours serves as those frames' transparent index
    // when it costs no table size.
    int globalBits = 0;
    int spare = -1;
    std::vector<uint32_t> globalTable;
    const bool hasGlobal =
        std::any_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.emit && s.global; });
    if (hasGlobal) {
      for (int i = 0; i < globalColors_.Count(); ++i)
        globalTable.push_back(globalColors_.ColorAt(i));
      // When frames drawing from it must leave pixels transparent, a table
      // whose colours fill a power of two doubles for a spare entry: those
      // frames then have a transparent index without tables of their own.
      const bool holes = std::any_of(steps_.begin(), steps_.end(),
                                     [](const Step& s) { return s.emit && s.global && s.holes; });
      const int entries = static_cast<int>(globalTable.size()) + (holes ? 1 : 0);
      globalBits = TableBits(std::clamp(entries, 1, 256));
      if (static_cast<int>(globalTable.size()) < (1 << globalBits))
        spare = static_cast<int>(globalTable.size());
    }

    std::vector<uint8_t> body;
    bool extensions = settings_.loops.has_value() || !settings_.comments.empty();
    size_t comment = 0;       // the next comment to write
    bool globalUsed = false;  // a frame written draws from the global table
    PendingFrame pending;
    const int count = source_.Count();
    std::fill(previous_.begin(), previous_.end(), 0u);
    Rect previousRect;
    for (int i = 0; i < count; ++i) {
      source_.Compose(i, current_);
      const Step& step = steps_[static_cast<size_t>(i)];
      const uint16_t delay = source_.Delay(i);
      if (!step.emit) {
        pending.delay += delay;
        std::swap(previous_, current_);
        continue;
      }
      if (pending.present) {
        const uint8_t disposal = step.clearPrevious ? kDisposeBackground : kDisposeKeep;
        extensions |= pending.delay > 0 || pending.transparent || disposal == kDisposeBackground;
        WriteFrame(body, pending, disposal);
        globalUsed |= pending.localTable.empty();
      }
      pending = EncodeFrame(step, previousRect, delay, globalBits, spare);
      pending.comments = CommentsBefore(i, comment);
      previousRect = step.rect;
      std::swap(previous_, current_);
    }
    if (pending.present) {
      extensions |= pending.delay > 0 || pending.transparent;
      WriteFrame(body, pending, kDisposeKeep);
      globalUsed |= pending.localTable.empty();
    }
    const auto trailing = CommentsBefore(INT32_MAX, comment);
    body.insert(body.end(), trailing.begin(), trailing.end());

    std::vector<uint8_t> out;
    const char* signature = extensions ? "GIF89a" : "GIF87a";
    out.insert(out.end(), signature, signature + 6);
    PutWord(out, width_);
    PutWord(out, height_);
    // Frames of few colours may all have taken smaller tables of their own.
    const bool writeGlobal = hasGlobal && globalUsed;
    if (writeGlobal) {
      out.push_back(static_cast<uint8_t>(0x80 | ((globalBits - 1) << 4) | (globalBits - 1)));
    } else {
      out.push_back(0);
    }
    out.push_back(0);  // background index
    out.push_back(0);  // aspect ratio
    if (writeGlobal) PutTable(out, globalTable, globalBits);
    if (settings_.loops) PutLoopExtension(out, *settings_.loops);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x3B);
    return out;
  }

  // The comment blocks that come before the given picture, from `next` on.
  std::vector<uint8_t> CommentsBefore(int picture, size_t& next) const {
    platform::TMemoryStream stream;
    for (; next < settings_.comments.size() && settings_.comments[next].before <= picture; ++next) {
      static constexpr uint8_t kHead[] = {0x21, 0xFE};
      stream.Write(kHead, sizeof kHead);
      platform::WriteTextSubBlocks(stream, settings_.comments[next].lines);
    }
    return std::move(stream.Bytes());
  }

  PendingFrame EncodeFrame(const Step& step, const Rect& previousRect, uint16_t delay,
                           int globalBits, int spare) {
    const Rect& rect = step.rect;
    const size_t area = static_cast<size_t>(rect.Area());
    opaque_.resize(area);
    masked_.resize(area);
    unchanged_.resize(area);
    // Which pixels the frame must draw, and whether any must stay transparent.
    bool holesNeeded = false;
    size_t unchangedCount = 0;
    size_t at = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
      for (int x = rect.left; x < rect.right; ++x, ++at) {
        const uint32_t now = current_[row + static_cast<size_t>(x)];
        uint32_t below = previous_[row + static_cast<size_t>(x)];
        if (step.clearPrevious && previousRect.Contains(x, y)) below = 0;
        unchanged_[at] = now == below;
        unchangedCount += unchanged_[at];
        if (now == 0) holesNeeded = true;
      }
    }

    PendingFrame best;
    best.present = true;
    best.rect = rect;
    best.delay = delay;
    size_t bestSize = SIZE_MAX;
    std::vector<uint8_t> data;

    if (step.global) {
      // Global indices; the transparent index is the spare entry, or else
      // one the frame's drawn pixels do not use.
      std::array<bool, 256> used{};
      bool allHeld = true;  // every pixel of the rectangle has a global index
      at = 0;
      for (int y = rect.top; y < rect.bottom; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
        uint32_t last = 0;
        uint8_t lastIndex = 0;
        bool lastHeld = false;
        for (int x = rect.left; x < rect.right; ++x, ++at) {
          const uint32_t now = current_[row + static_cast<size_t>(x)];
          if (now != 0 && now != last) {
            last = now;
            const int index = globalColors_.Lookup(now);
            lastHeld = index >= 0;
            allHeld &= lastHeld;
            lastIndex = static_cast<uint8_t>(std::max(index, 0));
          }
          opaque_[at] = lastIndex;
          if (!unchanged_[at]) {
            used[lastIndex] = true;
          } else if (now == 0 || !lastHeld) {
            unchanged_[at] = kMustBeTransparent;
          }
        }
      }
      if (!holesNeeded && allHeld) {
        EncodeIndices(encoder_, data, opaque_, rect, globalBits);
        bestSize = data.size();
        best.data = std::move(data);
      }
      int key = spare;
      for (int i = (1 << globalBits) - 1; key < 0 && i >= 0; --i) {
        if (!used[static_cast<size_t>(i)]) key = i;
      }
      // With nothing unchanged the masked trials equal the opaque one.
      if (key >= 0 && (unchangedCount > 0 || bestSize == SIZE_MAX)) {
        for (size_t p = 0; p < area; ++p)
          masked_[p] = unchanged_[p] ? static_cast<uint8_t>(key) : opaque_[p];
        EncodeIndices(encoder_, data, masked_, rect, globalBits);
        if (data.size() < bestSize) {
          bestSize = data.size();
          best.data = std::move(data);
          best.transparent = true;
          best.transparentIndex = static_cast<uint8_t>(key);
        }
        // Between the two: an unchanged pixel keeps its colour where that
        // continues a run of it, else it is transparent, so that runs of
        // either stay long.
        uint8_t run = static_cast<uint8_t>(key);
        bool differs = false;
        for (size_t p = 0; p < area; ++p) {
          const bool keep = unchanged_[p] == 0 || (unchanged_[p] == 1 && opaque_[p] == run);
          differs |= keep && unchanged_[p] != 0;
          run = masked_[p] = keep ? opaque_[p] : static_cast<uint8_t>(key);
        }
        if (differs) EncodeIndices(encoder_, data, masked_, rect, globalBits);
        if (differs && data.size() < bestSize) {
          bestSize = data.size();
          best.data = std::move(data);
          best.transparent = true;
          best.transparentIndex = static_cast<uint8_t>(key);
        }
      }
      // A frame of few colours may do better with a small table of its own
      // and a smaller code size.
      int drawn = 0;
      for (bool u : used) drawn += u ? 1 : 0;
      if (bestSize != SIZE_MAX && TableBits(drawn + 1) >= globalBits) return best;
    }

    // Local tables: all the area's colours; or the changed pixels' colours
    // and a transparent entry after them; or, between the two, also the
    // colours of unchanged pixels that continue a run of their colour.
    kept_.resize(area);
    for (int variant = 0; variant < 3; ++variant) {
      const bool masking = variant >= 1;
      const bool runs = variant == 2;
      if (!masking && holesNeeded) continue;
      // With nothing unchanged, masking only costs a table entry.
      if (masking && unchangedCount == 0 && !holesNeeded) continue;
      frameColors_.Clear();
      bool fits = true;
      bool anyKept = false;
      uint32_t run = 0;  // the colour the pixel before shows, 0 when transparent
      at = 0;
      std::vector<uint8_t>& indices = masking ? masked_ : opaque_;
      for (int y = rect.top; fits && y < rect.bottom; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
        for (int x = rect.left; x < rect.right; ++x, ++at) {
          const uint32_t color = current_[row + static_cast<size_t>(x)];
          kept_[at] = !unchanged_[at] || (runs && color != 0 && color == run);
          anyKept |= kept_[at] && unchanged_[at];
          run = kept_[at] || !masking ? color : 0;
          if (masking && !kept_[at]) continue;
          const int index = frameColors_.Find(color);
          if (index < 0 || index >= (masking ? 255 : 256)) {
            fits = false;
            break;
          }
          indices[at] = static_cast<uint8_t>(index);
        }
      }
      if (!fits || (runs && !anyKept)) continue;
      const int colors = frameColors_.Count() + (masking ? 1 : 0);
      const int bits = TableBits(colors);
      const uint8_t key = static_cast<uint8_t>(frameColors_.Count());
      if (masking) {
        for (size_t p = 0; p < area; ++p)
          if (!kept_[p]) indices[p] = key;
      }
      EncodeIndices(encoder_, data, indices, rect, bits);
      const size_t size = data.size() + (size_t{3} << bits);
      if (size < bestSize) {
        bestSize = size;
        best.data = std::move(data);
        best.transparent = masking;
        best.transparentIndex = key;
        best.tableBits = bits;
        std::vector<uint32_t> table;
        for (int i = 0; i < frameColors_.Count(); ++i) table.push_back(frameColors_.ColorAt(i));
        best.localTable.clear();
        PutTable(best.localTable, table, bits);
      }
    }
    if (bestSize == SIZE_MAX) platform::RaiseGIFError("Too many colors in one frame");
    return best;
  }

  TAnimationSource& source_;
  const TAnimationSettings& settings_;
  const int width_;
  const int height_;
  std::vector<uint32_t> previous_;
  std::vector<uint32_t> current_;
  std::vector<Step> steps_;
  ColorIndex globalColors_;
  ColorIndex frameColors_;
  std::vector<uint8_t> opaque_;
  std::vector<uint8_t> masked_;
  std::vector<uint8_t> unchanged_;
  std::vector<uint8_t> kept_;  // pixels a local-table trial draws
  lzw::TLZWEncoder encoder_;
};

// --- Pictures of one palette -------------------------------------------------

// The frame's rectangle: where its indices differ from the picture before.
Rect DifferingArea(std::span<const uint8_t> now, std::span<const uint8_t> before, int width,
                   int height) {
  Rect rect;
  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = now.data() + w * static_cast<size_t>(y);
    const uint8_t* b = before.data() + w * static_cast<size_t>(y);
    if (std::memcmp(a, b, w) == 0) continue;
    int left = 0, right = width;
    while (a[left] == b[left]) ++left;
    while (a[right - 1] == b[right - 1]) --right;
    rect.Add({left, y, right, y + 1});
  }
  return rect;
}

// The rectangle's indices, as they are (`masked` false), or with each pixel
// equal to the one shown before made `key` unless it continues a run of
// its own value.
void RectIndices(std::span<const uint8_t> now, std::span<const uint8_t> before, int width,
                 const Rect& rect, bool masked, uint8_t key, std::span<uint8_t> out) {
  size_t at = 0;
  const size_t w = static_cast<size_t>(width);
  const size_t span = static_cast<size_t>(rect.right - rect.left);
  for (int y = rect.top; y < rect.bottom; ++y, at += span) {
    const size_t row = w * static_cast<size_t>(y) + static_cast<size_t>(rect.left);
    const uint8_t* a = now.data() + row;
    uint8_t* o = out.data() + at;
    if (!masked) {
      std::copy_n(a, span, o);
      continue;
    }
    const uint8_t* b = before.data() + row;
    uint8_t last = at == 0 ? 0 : out[at - 1];
    for (size_t x = 0; x < span; ++x) {
      uint8_t value = a[x];
      if (value == b[x] && value != last) value = key;
      o[x] = last = value;
    }
  }
}

// The pixels the encoder may write as their alternates: `alternates` where
// the picture changes (`now` differs from `before`) and the alternate is a
// colour (below `key`), else the pixel as drawn. Without a branch, which
// would be as unpredictable as the grain; the rows never overlap.
void OfferAlternates(const uint8_t* __restrict now, const uint8_t* __restrict before,
                     const uint8_t* __restrict alternates, const uint8_t* __restrict drawn,
                     uint8_t* __restrict out, uint8_t key, size_t count) {
  size_t x = 0;
#if defined(__SSE2__)
  // Alternates below the key are those the unsigned minimum with key - 1
  // (key is at least 1) leaves as they are.
  const __m128i lastColor = _mm_set1_epi8(static_cast<char>(key - 1));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; x + 16 <= count; x += 16) {
    const __m128i alternate = load(alternates + x);
    const __m128i same = _mm_cmpeq_epi8(load(now + x), load(before + x));
    const __m128i colour = _mm_cmpeq_epi8(_mm_min_epu8(alternate, lastColor), alternate);
    const __m128i take = _mm_andnot_si128(same, colour);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + x),
        _mm_or_si128(_mm_and_si128(take, alternate), _mm_andnot_si128(take, load(drawn + x))));
  }
#endif
  for (; x < count; ++x) {
    const auto take =
        static_cast<uint8_t>(-static_cast<int>((now[x] != before[x]) & (alternates[x] < key)));
    out[x] = static_cast<uint8_t>((alternates[x] & take) | (drawn[x] & ~take));
  }
}

// Where a pixel was written as its alternate (`written` differs from
// `drawn`), that alternate into `before` and `shown`, which hold the
// picture drawn. A select rather than a branch: which pixels took their
// alternates is as unpredictable as the grain; the four rows never overlap,
// which lets the compiler take 16 pixels a step.
void ShowAlternates(const uint8_t* __restrict drawn, const uint8_t* __restrict written,
                    uint8_t* __restrict before, uint8_t* __restrict shown, size_t count) {
  for (size_t x = 0; x < count; ++x) {
    const uint8_t value = written[x] != drawn[x] ? written[x] : before[x];
    before[x] = value;
    shown[x] = value;
  }
}

// The rectangle's pixels equal to the ones shown before.
size_t Unchanged(std::span<const uint8_t> now, std::span<const uint8_t> before, int width,
                 const Rect& rect) {
  size_t count = 0;
  const size_t w = static_cast<size_t>(width);
  for (int y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* a = now.data() + w * static_cast<size_t>(y);
    const uint8_t* b = before.data() + w * static_cast<size_t>(y);
    for (int x = rect.left; x < rect.right; ++x) count += a[x] == b[x] ? 1 : 0;
  }
  return count;
}

// The estimate of which stream LZW writes shorter: the changes of value
// along the rows of the rectangle as it is (first) and masked as
// RectIndices masks it (second; see TChangeCounter).
std::pair<size_t, size_t> Changes(std::span<const uint8_t> now, std::span<const uint8_t> before,
                                  int width, const Rect& rect) {
  TChangeCounter counter;
  const size_t w = static_cast<size_t>(width);
  for (int y = rect.top; y < rect.bottom; ++y) {
    const size_t row = w * static_cast<size_t>(y) + static_cast<size_t>(rect.left);
    counter.Add(now.data() + row, before.data() + row, static_cast<size_t>(rect.right - rect.left));
  }
  return {counter.Plain(), counter.Masked()};
}

}  // namespace

struct TIndexedAnimationWriter::State {
  explicit State(platform::TStream& stream) : target(stream) {}
  platform::TStream& target;
  int width = 0, height = 0;
  uint8_t key = 0;  // the transparent index, past the colours
  int bits = 0;
  uint64_t bytes = 0;            // written to the target
  std::vector<uint8_t> before;   // the picture shown before
  std::vector<uint8_t> indices;  // a frame's rectangle
  std::vector<uint8_t> written;  // its alternates, then the indices written
  std::vector<uint8_t> head;     // the pending frame's blocks before its data
  PendingFrame pending;          // its data in `data`
  platform::TMemoryStream data;
  lzw::TLZWEncoder encoder;

  void Put(std::span<const uint8_t> chunk) {
    target.Write(chunk.data(), chunk.size());
    bytes += chunk.size();
  }
  void PutPending() {
    head.clear();
    WriteFrame(head, pending, kDisposeKeep);
    Put(head);
    Put(data.Bytes());
  }
};

TIndexedAnimationWriter::TIndexedAnimationWriter(platform::TStream& target,
                                                 std::span<const uint32_t> colors, int width,
                                                 int height, const TAnimationSettings& settings)
    : state_(std::make_unique<State>(target)) {
  State& s = *state_;
  const size_t pixels = static_cast<size_t>(platform::CheckedPixelCount(width, height));
  if (colors.empty() || colors.size() > 255)
    platform::RaiseGIFError("Too many colors in one frame");
  s.width = width;
  s.height = height;
  s.key = static_cast<uint8_t>(colors.size());
  // The spare entry is there whether or not a frame needs it: the frames
  // are written as they come.
  s.bits = TableBits(static_cast<int>(colors.size()) + 1);
  s.before.assign(pixels, 0);
  s.indices.resize(pixels);
  s.encoder.KeepFullTable = true;
  std::vector<uint8_t> header{'G', 'I', 'F', '8', '9', 'a'};
  PutWord(header, width);
  PutWord(header, height);
  header.push_back(static_cast<uint8_t>(0x80 | ((s.bits - 1) << 4) | (s.bits - 1)));
  header.push_back(0);  // background index
  header.push_back(0);  // aspect ratio
  PutTable(header, colors, s.bits);
  if (settings.loops) PutLoopExtension(header, *settings.loops);
  s.Put(header);
}

TIndexedAnimationWriter::~TIndexedAnimationWriter() = default;

void TIndexedAnimationWriter::Add(std::span<const uint8_t> indices, uint16_t delay) {
  Write(indices, {}, {}, delay);
}

void TIndexedAnimationWriter::Add(std::span<uint8_t> indices, std::span<const uint8_t> alternates,
                                  uint16_t delay) {
  if (alternates.size() < state_->before.size())
    platform::RaiseGIFError("Animation cannot be written");
  Write(indices, indices, alternates, delay);
}

void TIndexedAnimationWriter::Write(std::span<const uint8_t> indices, std::span<uint8_t> shown,
                                    std::span<const uint8_t> alternates, uint16_t delay) {
  State& s = *state_;
  const size_t pixels = s.before.size();
  if (indices.size() < pixels) platform::RaiseGIFError("Animation cannot be written");
  const auto now = indices.first(pixels);
  Rect rect{0, 0, s.width, s.height};
  bool masked = false;
  if (s.pending.present) {
    rect = DifferingArea(now, s.before, s.width, s.height);
    if (rect.Empty() && s.pending.delay + delay <= 0xFFFF) {
      s.pending.delay += delay;
      return;
    }
    if (rect.Empty()) rect = {0, 0, 1, 1};
    // With few pixels left as they were, transparency can only add a value
    // to the rows: the estimate is not worth its pass.
    if (Unchanged(now, s.before, s.width, rect) * 8 >= static_cast<size_t>(rect.Area())) {
      const auto [plain, holes] = Changes(now, s.before, s.width, rect);
      masked = holes < plain;
    }
    s.PutPending();
  }
  PendingFrame& frame = s.pending;
  frame.present = true;
  frame.rect = rect;
  frame.delay = delay;
  frame.transparent = masked;
  frame.transparentIndex = s.key;
  const auto area = std::span(s.indices).first(static_cast<size_t>(rect.Area()));
  RectIndices(now, s.before, s.width, rect, masked, s.key, area);
  s.data.Clear();
  const bool lossy = !alternates.empty();
  const size_t w = static_cast<size_t>(s.width);
  const size_t span = static_cast<size_t>(rect.right - rect.left);
  if (lossy) {
    // Only the pixels the frame changes take their alternates, and only
    // colours (an alternate past them would not be what is shown).
    s.written.resize(area.size());
    for (int y = rect.top; y < rect.bottom; ++y) {
      const size_t row = w * static_cast<size_t>(y) + static_cast<size_t>(rect.left);
      const size_t at = span * static_cast<size_t>(y - rect.top);
      OfferAlternates(now.data() + row, s.before.data() + row, alternates.data() + row,
                      area.data() + at, s.written.data() + at, s.key, span);
    }
    s.encoder.Alternates = s.written;
  }
  s.encoder.Encode(s.data, s.bits, rect.right - rect.left, rect.bottom - rect.top, false, area,
                   1 << s.bits);
  s.encoder.Alternates = {};
  std::copy(now.begin(), now.end(), s.before.begin());
  if (lossy) {
    // What the decoder shows where a pixel was written as its alternate.
    for (int y = rect.top; y < rect.bottom; ++y) {
      const size_t row = w * static_cast<size_t>(y) + static_cast<size_t>(rect.left);
      const size_t at = span * static_cast<size_t>(y - rect.top);
      ShowAlternates(area.data() + at, s.written.data() + at, s.before.data() + row,
                     shown.data() + row, span);
    }
  }
}

uint64_t TIndexedAnimationWriter::Finish() {
  State& s = *state_;
  if (s.pending.present) s.PutPending();
  s.pending = {};
  static constexpr uint8_t kTrailer[] = {0x3B};
  s.Put(kTrailer);
  return s.bytes;
}

// --- The document's pictures ---------------------------------------------------

TDocumentFrames::TDocumentFrames(const TGIFImage& document)
    : document_(document),
      compositor_(document),
      count_(TGIFCompositor::ShownFrameCount(document)) {}

uint16_t TDocumentFrames::Delay(int index) const {
  const auto* control = TGIFCompositor::ControlOf(*document_.FrameList().FrameAt(index));
  return control != nullptr ? control->Delay() : 0;
}

std::vector<TAnimationComment> TDocumentFrames::Comments() const {
  std::vector<TAnimationComment> comments;
  for (int f = 0; f < document_.FrameList().ItemCount(); ++f) {
    auto& list = document_.FrameList().FrameAt(f)->ExtensionList();
    for (int i = 0; i < list.ItemCount(); ++i) {
      if (const auto* comment = dynamic_cast<const frame::TGIFCommentExtension*>(list.ItemAt(i)))
        comments.push_back({std::min(f, count_), comment->Lines});
    }
  }
  return comments;
}

std::optional<uint16_t> TDocumentFrames::Loops() const {
  for (int f = 0; f < document_.FrameList().ItemCount(); ++f) {
    auto& list = document_.FrameList().FrameAt(f)->ExtensionList();
    for (int i = 0; i < list.ItemCount(); ++i) {
      if (const auto* loop = dynamic_cast<const frame::TGIFAppExtNSLoop*>(list.ItemAt(i)))
        return loop->Loops();
    }
  }
  return std::nullopt;
}

void TDocumentFrames::Compose(int index, std::span<uint32_t> canvas) {
  compositor_.ComposeFrame(index);
  const auto picture = compositor_.Canvas();
  std::copy(picture.begin(), picture.end(), canvas.begin());
}

// --- Entry points ----------------------------------------------------------------

std::vector<uint8_t> WriteOptimizedAnimation(TAnimationSource& source,
                                             const TAnimationSettings& settings) {
  Optimizer optimizer(source, settings);
  return optimizer.Run();
}

std::optional<std::vector<uint8_t>> OptimizeGIFBytes(std::span<const uint8_t> input) {
  TGIFImage document;
  platform::TSpanStream stream(input);
  document.LoadFromStream(stream);
  TDocumentFrames frames(document);
  if (frames.Count() == 0 || frames.Width() == 0 || frames.Height() == 0) return std::nullopt;
  TAnimationSettings settings;
  settings.loops = frames.Loops();
  settings.comments = frames.Comments();
  std::vector<uint8_t> output;
  try {
    output = WriteOptimizedAnimation(frames, settings);
  } catch (const platform::GIFException&) {
    return std::nullopt;
  }
  if (output.size() >= input.size()) return std::nullopt;
  return output;
}

}  // namespace gifengine::gif
