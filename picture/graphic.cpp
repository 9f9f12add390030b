/*
 * Supplies the default assignment, file and notification behaviour of the picture base classes,
 * reducing file access to the stream methods that derived pictures implement.
 */
#include "picture/graphic.h"

#include "platform/exceptions.h"

namespace gifengine::picture {

void TPersistent::Assign(const TPersistent* source) {
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  platform::RaiseConvertError("nil", ClassName());
}

void TPersistent::AssignTo(TPersistent* destination) const {
  platform::RaiseConvertError(ClassName(), destination ? destination->ClassName() : "nil");
}

void TGraphic::LoadFromNamedFile(const std::string& fileName) {
  platform::TFileStream stream(fileName, platform::FileMode::OpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToNamedFile(const std::string& fileName) {
  platform::TSafeFileStream stream(fileName);
  SaveToStream(stream);
  // An exception from SaveToStream skips this step, so the target keeps its old contents.
  stream.Commit();
}

void TGraphic::NotifyChange() {
  // Set before the handler runs, so the handler already sees the modified state.
  Modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TPersistent* sender, ProgressStage stage, int percent, bool redraw,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percent, redraw, rect, message);
}

}  // namespace gifengine::picture
