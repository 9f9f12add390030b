/*
 * Keeps one content, made of bytes for registered formats plus an optional bitmap and palette,
 * behind a single mutex, and gives callers copies of it. Names go into a list that only grows, and
 * a format's number is its position plus a fixed base, so numbers stay valid after the content is
 * cleared or replaced. A format has to be registered before SetContents accepts bytes for it.
 */
#include "picture/clipboard.h"

#include <algorithm>

namespace gifengine::picture {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// A copy that shares the pixels: cheap, and safe to hand to another thread.
std::unique_ptr<TBitmap> CopyOf(const TBitmap* bitmap) {
  if (bitmap == nullptr) return nullptr;
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(bitmap);
  return copy;
}

}  // namespace

TClipboardFormat TClipboard::RegisterFormat(std::string_view name) {
  if (name.empty()) return 0;
  // Search and append share one lock, so two threads registering the same name get the same
  // number. The third name gets 0xC002.
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < names_.size(); ++i)
    if (SameName(names_[i], name)) return kFirstRegisteredFormat + static_cast<TClipboardFormat>(i);
  names_.emplace_back(name);
  return kFirstRegisteredFormat + static_cast<TClipboardFormat>(names_.size() - 1);
}

TClipboardFormat TClipboard::FindFormat(std::string_view name) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < names_.size(); ++i)
    if (SameName(names_[i], name)) return kFirstRegisteredFormat + static_cast<TClipboardFormat>(i);
  return 0;
}

std::string TClipboard::FormatName(TClipboardFormat format) const {
  std::lock_guard guard(lock_);
  // The first test keeps the unsigned subtraction from wrapping for small numbers.
  if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= names_.size())
    return {};
  return names_[format - kFirstRegisteredFormat];
}

bool TClipboard::SetContents(TClipboardContents contents) {
  std::lock_guard guard(lock_);
  size_t total = 0;
  for (const auto& [format, bytes] : contents.Data) {
    if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= names_.size())
      return false;
    // total never exceeds capacity_, so the subtraction cannot wrap. With a capacity of 100 and 70
    // counted, 40 more bytes are refused because 40 > 30. The bitmap and palette are not counted.
    if (bytes.size() > capacity_ - total) return false;
    total += bytes.size();
  }
  // Nothing is replaced until every entry has passed, which leaves the old content whole on
  // refusal.
  data_ = std::move(contents.Data);
  bitmap_ = std::move(contents.Bitmap);
  palette_ = std::move(contents.Palette);
  return true;
}

TClipboardContents TClipboard::Contents() const {
  std::lock_guard guard(lock_);
  TClipboardContents copy;
  copy.Data = data_;
  copy.Bitmap = CopyOf(bitmap_.get());
  copy.Palette = palette_;
  return copy;
}

void TClipboard::Clear() {
  std::lock_guard guard(lock_);
  data_.clear();
  bitmap_.reset();
  palette_.reset();
}

bool TClipboard::HasFormat(TClipboardFormat format) const {
  std::lock_guard guard(lock_);
  if (format == CF_BITMAP) return bitmap_ != nullptr;
  if (format == CF_PALETTE) return palette_ != nullptr;
  return data_.contains(format);
}

std::vector<TClipboardFormat> TClipboard::Formats() const {
  std::lock_guard guard(lock_);
  // The predefined numbers lie below the registered ones and the map iterates by key, so the list
  // comes out sorted.
  std::vector<TClipboardFormat> formats;
  if (bitmap_) formats.push_back(CF_BITMAP);
  if (palette_) formats.push_back(CF_PALETTE);
  for (const auto& entry : data_) formats.push_back(entry.first);
  return formats;
}

std::optional<TClipboardData> TClipboard::GetData(TClipboardFormat format) const {
  std::lock_guard guard(lock_);
  if (format == CF_BITMAP) {
    if (!bitmap_) return std::nullopt;
    TClipboardData data;
    data.Bitmap = CopyOf(bitmap_.get());
    return data;
  }
  auto found = data_.find(format);
  if (found == data_.end()) return std::nullopt;
  TClipboardData data;
  // A format stored with no bytes still counts as present and gives an empty Bytes.
  data.Bytes = found->second;
  return data;
}

std::unique_ptr<TBitmap> TClipboard::GetBitmap() const {
  std::lock_guard guard(lock_);
  return CopyOf(bitmap_.get());
}

HPALETTE TClipboard::GetPalette() const {
  std::lock_guard guard(lock_);
  return palette_;
}

size_t TClipboard::Capacity() const {
  std::lock_guard guard(lock_);
  return capacity_;
}

void TClipboard::SetCapacity(size_t bytes) {
  std::lock_guard guard(lock_);
  // A lower limit drops nothing already held; it applies from the next SetContents.
  capacity_ = bytes;
}

TClipboard& Clipboard() {
  // Built on the first call, which C++ makes safe when several threads arrive together.
  static TClipboard clipboard;
  return clipboard;
}

}  // namespace gifengine::picture
