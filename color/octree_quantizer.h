// TColorQuantizer picks at most ColorLimit representative colours of a 24-bit
// picture with an octree: every pixel walks down the tree by one bit of each
// channel per level, leaves count the pixels that reach them, and whenever
// there are more leaves than allowed the newest unmerged node of the deepest
// level folds its children into itself. The finished tree is read out as one
// colour per leaf, in depth-first order.
//
// Nodes live in a pool owned by the quantizer and refer to one another by
// index. The pool is reserved up front for the most nodes the limit allows
// and reuses the slots of merged children, so counting a picture does not
// allocate per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/bitmap.h"

namespace gifengine::color {

class TDIBReader;

// Index of a node in the quantizer's pool; kNoNode stands for "none".
using TOctreeNodeRef = int32_t;
inline constexpr TOctreeNodeRef kNoNode = -1;

struct TOctreeNode {
  bool Terminal = false;  // a leaf: one colour of the result
  // Pixel count and channel sums of a leaf. 64 bits: a picture of 2^28
  // pixels sums to more than 2^31 in one channel.
  int64_t Hits = 0;
  int64_t SumRed = 0;
  int64_t SumGreen = 0;
  int64_t SumBlue = 0;
  // Next unmerged node of the same level, newest first (not owning).
  TOctreeNodeRef NextInLevel = kNoNode;
  std::array<TOctreeNodeRef, 8> Child{kNoNode, kNoNode, kNoNode, kNoNode,
                                      kNoNode, kNoNode, kNoNode, kNoNode};
};

class TColorQuantizer {
 public:
  static constexpr int kMaxLeafDepth = 8;

  // colorLimit below 1 counts as 1; leafDepth is kept within 0..8.
  TColorQuantizer(int colorLimit, int leafDepth);
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;

  // Counts every pixel of a 24-bit reader's bitmap, rows top to bottom,
  // pixels left to right. Always true.
  bool AddImage(const TDIBReader& reader);
  // Counts one pixel, then merges until the leaves fit the limit again.
  void AddColor(uint8_t red, uint8_t green, uint8_t blue);

  // Writes one entry per leaf (blue, green, red, 0), depth-first, from entry
  // 0; Leaves() entries, or as many as the table holds if it is shorter.
  void ReadColorTable(std::span<picture::TRGBQuad> table) const;

  int Leaves() const { return leaves_; }
  int ColorLimit() const { return colorLimit_; }
  int LeafDepth() const { return leafDepth_; }

 private:
  TOctreeNodeRef NewNode(int level);
  void FreeSubtree(TOctreeNodeRef node);
  void InsertColor(uint8_t red, uint8_t green, uint8_t blue);
  void MergeDeepest();
  void CollectColors(TOctreeNodeRef node, std::span<picture::TRGBQuad> table,
                     size_t& position) const;

  std::vector<TOctreeNode> nodes_;        // the pool
  std::vector<TOctreeNodeRef> freeList_;  // slots of destroyed nodes
  TOctreeNodeRef root_ = kNoNode;
  int leaves_ = 0;
  std::array<TOctreeNodeRef, kMaxLeafDepth> levelLists_{kNoNode, kNoNode, kNoNode, kNoNode,
                                                        kNoNode, kNoNode, kNoNode, kNoNode};
  int colorLimit_;
  int leafDepth_;
};

}  // namespace gifengine::color
