/*
 * Holds the shared helpers of the document tree: version text, the list index error, warnings
 * passed on to the document, and file wrappers around the stream methods.
 */
#include "frame/gif_item.h"

#include "frame/document_services.h"

namespace gifengine::frame {

std::string_view VersionText(TGIFVersionLevel level) {
  static constexpr std::string_view kTable = "87a89a";
  if (level != vl87a && level != vl89a) return {};
  // vl89a is 2, so the text starts at (2 - 1) * 3 = 3.
  return kTable.substr((level - 1) * 3, 3);
}

void RaiseListIndexError(int index) {
  throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void DispatchWarningTo(TGIFDocumentServices* document, picture::TPersistent* sender,
                       uint8_t severity, const std::string& message) {
  if (document != nullptr) document->DispatchWarning(sender, severity, message);
}

void TGIFItem::ReportWarning(uint8_t severity, const std::string& message) {
  DispatchWarningTo(Document, this, severity, message);
}

void TGIFItem::SaveToNamedFile(const std::string& fileName) {
  platform::TSafeFileStream stream(fileName);
  SaveToStream(stream);
  // Not reached when SaveToStream throws, so an incomplete file does not take the target's place.
  stream.Commit();
}

void TGIFItem::LoadFromNamedFile(const std::string& fileName) {
  platform::TFileStream stream(fileName, platform::FileMode::OpenRead);
  LoadFromStream(stream);
}

}  // namespace gifengine::frame
