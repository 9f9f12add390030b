#include "color/octree_quantizer.h"

#include <algorithm>
#include <new>

#include "color/dib_access.h"
#include "platform/buffers.h"
#include "platform/exceptions.h"

namespace gifengine::color {

namespace {

// The pool never needs more than (ColorLimit + 1) leaves, each with at most
// LeafDepth ancestors; reserving that much up front means the pool does not
// grow while a picture is counted. Larger limits than the program uses grow
// the pool on demand instead of reserving a lot at once.
constexpr size_t kMaxReservedNodes = size_t{1} << 16;

}  // namespace

TColorQuantizer::TColorQuantizer(int colorLimit, int leafDepth)
    : colorLimit_(std::max(colorLimit, 1)), leafDepth_(std::clamp(leafDepth, 0, kMaxLeafDepth)) {
  const size_t bound = (static_cast<size_t>(colorLimit_) + 1) * (leafDepth_ + 1);
  platform::Allocating([&] {
    nodes_.reserve(std::min(bound, kMaxReservedNodes));
    freeList_.reserve(std::min(bound, kMaxReservedNodes));
  });
}

TOctreeNodeRef TColorQuantizer::NewNode(int level) {
  TOctreeNodeRef node;
  if (!freeList_.empty()) {
    node = freeList_.back();
    freeList_.pop_back();
    nodes_[node] = TOctreeNode{};
  } else {
    platform::Allocating([&] { nodes_.emplace_back(); });
    node = static_cast<TOctreeNodeRef>(nodes_.size() - 1);
  }
  TOctreeNode& fresh = nodes_[node];
  fresh.Terminal = level == leafDepth_;
  if (fresh.Terminal) {
    ++leaves_;
  } else {
    // Newest first: merging takes the head, so the most recently created
    // node of a level is folded before older ones.
    fresh.NextInLevel = levelLists_[level];
    levelLists_[level] = node;
  }
  return node;
}

void TColorQuantizer::FreeSubtree(TOctreeNodeRef node) {
  if (node == kNoNode) return;
  for (TOctreeNodeRef child : nodes_[node].Child) FreeSubtree(child);
  // The slot goes back to the pool for the next new node.
  platform::Allocating([&] { freeList_.push_back(node); });
}

void TColorQuantizer::InsertColor(uint8_t red, uint8_t green, uint8_t blue) {
  if (root_ == kNoNode) root_ = NewNode(0);
  TOctreeNodeRef node = root_;
  for (int level = 0;; ++level) {
    TOctreeNode& current = nodes_[node];
    if (current.Terminal) {
      ++current.Hits;
      current.SumRed += red;
      current.SumGreen += green;
      current.SumBlue += blue;
      return;
    }
    const int shift = 7 - level;
    const int index =
        (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
    TOctreeNodeRef child = current.Child[index];
    if (child == kNoNode) {
      // NewNode may grow the pool, so the reference to the parent is taken
      // again afterwards.
      child = NewNode(level + 1);
      nodes_[node].Child[index] = child;
    }
    node = child;
  }
}

void TColorQuantizer::MergeDeepest() {
  int level = leafDepth_ - 1;
  while (level > 0 && levelLists_[level] == kNoNode) --level;
  // Only reachable with more leaves than the limit (at least 2), so the root
  // is an unmerged inner node and level 0 is never empty here; checked all
  // the same, so that a broken tree cannot loop forever.
  if (level < 0 || levelLists_[level] == kNoNode) return;

  const TOctreeNodeRef node = levelLists_[level];
  levelLists_[level] = nodes_[node].NextInLevel;
  nodes_[node].NextInLevel = kNoNode;

  int64_t hits = 0, red = 0, green = 0, blue = 0;
  int merged = 0;
  for (TOctreeNodeRef& child : nodes_[node].Child) {
    if (child == kNoNode) continue;
    const TOctreeNode& leaf = nodes_[child];
    hits += leaf.Hits;
    red += leaf.SumRed;
    green += leaf.SumGreen;
    blue += leaf.SumBlue;
    FreeSubtree(child);
    child = kNoNode;
    ++merged;
  }
  TOctreeNode& target = nodes_[node];
  target.Terminal = true;
  target.Hits += hits;
  target.SumRed = red;
  target.SumGreen = green;
  target.SumBlue = blue;
  leaves_ -= merged - 1;
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) {
  InsertColor(red, green, blue);
  while (leaves_ > colorLimit_) MergeDeepest();
}

bool TColorQuantizer::AddImage(const TDIBReader& reader) {
  const int width = reader.Width();
  const int height = reader.Height();
  if (reader.HostBitmap.BitsPerPixel() != 24) {
    // Not the 24-bit rows this loop is made for: go by pixel colour rather
    // than read three bytes per pixel past the end of a narrower row.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const picture::TColor color = reader.HostBitmap.PixelColor(x, y);
        AddColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
      }
    }
    return true;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = reader.RowAddress(y);
    for (int x = 0; x < width; ++x, row += 3) AddColor(row[2], row[1], row[0]);
  }
  return true;
}

void TColorQuantizer::CollectColors(TOctreeNodeRef node, std::span<picture::TRGBQuad> table,
                                    size_t& position) const {
  const TOctreeNode& current = nodes_[node];
  if (current.Terminal) {
    if (position >= table.size()) return;
    picture::TRGBQuad& entry = table[position++];
    if (current.Hits == 0) {
      entry = picture::TRGBQuad{};
    } else {
      entry.Red = static_cast<uint8_t>(current.SumRed / current.Hits);
      entry.Green = static_cast<uint8_t>(current.SumGreen / current.Hits);
      entry.Blue = static_cast<uint8_t>(current.SumBlue / current.Hits);
      entry.Reserved = 0;
    }
    return;
  }
  for (TOctreeNodeRef child : current.Child) {
    if (child != kNoNode) CollectColors(child, table, position);
  }
}

void TColorQuantizer::ReadColorTable(std::span<picture::TRGBQuad> table) const {
  if (root_ == kNoNode) return;
  size_t position = 0;
  CollectColors(root_, table, position);
}

}  // namespace gifengine::color
