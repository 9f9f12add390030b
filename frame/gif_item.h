// The ground of the GIF document tree: version levels, the engine's
// exception, the item base class every block object derives from, and the
// owning list of items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "picture/graphic.h"
#include "platform/exceptions.h"
#include "platform/gif_error.h"
#include "platform/stream.h"

namespace gifengine::frame {

class TGIFDocumentServices;

enum TGIFVersionLevel : uint8_t { vlUnknown = 0, vl87a = 1, vl89a = 2 };

// "87a" or "89a" for vl87a / vl89a, looked up in one "87a89a" table.
std::string_view VersionText(TGIFVersionLevel level);

// Base of every block object of a document: header, frames, colour maps,
// extensions. Warnings go to the owning document.
class TGIFItem : public picture::TPersistent {
 public:
  explicit TGIFItem(TGIFDocumentServices* document) : Document(document) {}
  const char* ClassName() const override { return "TGIFItem"; }

  virtual TGIFVersionLevel RequiredVersion() const { return vl87a; }
  virtual void ReportWarning(uint8_t severity, const std::string& message);
  virtual void SaveToStream(platform::TStream& stream) = 0;
  virtual void LoadFromStream(platform::TStream& stream) = 0;
  // Creates or truncates the file and saves into it.
  virtual void SaveToNamedFile(const std::string& fileName);
  virtual void LoadFromNamedFile(const std::string& fileName);

  TGIFDocumentServices* Document;  // not owned
};

// Sends a warning to the document if there is one.
void DispatchWarningTo(TGIFDocumentServices* document, picture::TPersistent* sender,
                       uint8_t severity, const std::string& message);

[[noreturn]] void RaiseListIndexError(int index);

// An ordered list that owns its items.
template <class T>
class TGIFList : public picture::TPersistent {
 public:
  explicit TGIFList(TGIFDocumentServices* document) : Document(document) {}
  ~TGIFList() override { ClearItems(); }
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;

  virtual void ReportWarning(uint8_t severity, const std::string& message) {
    DispatchWarningTo(Document, this, severity, message);
  }
  virtual void SaveToStream(platform::TStream& stream) {
    for (auto& item : items_) item->SaveToStream(stream);
  }

  T* ItemAt(int index) const {
    if (index < 0 || index >= ItemCount()) RaiseListIndexError(index);
    return items_[static_cast<size_t>(index)].get();
  }
  int ItemCount() const { return static_cast<int>(items_.size()); }
  int AppendItem(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return ItemCount() - 1;
  }
  void DeleteItemAt(int index) {
    ItemAt(index);
    // Unlink first: an item's destructor may look for itself in the list.
    std::unique_ptr<T> doomed = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    doomed.reset();
  }
  void ClearItems() {
    while (!items_.empty()) DeleteItemAt(0);
  }
  // Removes the first occurrence without freeing it; the caller owns it then.
  std::unique_ptr<T> DetachItem(const T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() == item) {
        std::unique_ptr<T> owned = std::move(*it);
        items_.erase(it);
        return owned;
      }
    }
    return nullptr;
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void InsertItem(int index, std::unique_ptr<T> item) {
    if (index < 0 || index > ItemCount()) RaiseListIndexError(index);
    items_.insert(items_.begin() + index, std::move(item));
  }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  TGIFDocumentServices* Document;  // not owned

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace gifengine::frame
