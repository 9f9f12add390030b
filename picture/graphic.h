// The picture framework's base classes: TPersistent (assignable objects) and
// TGraphic (a loadable, savable, drawable picture with change and progress
// handlers). TBitmap, TIcon, TMetafile, TJPEGImage and the GIF document derive
// from TGraphic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/stream.h"

namespace gifengine::picture {

class TCanvas;

// A colour 0x00BBGGRR: red in the low byte.
using TColor = uint32_t;
// The platform's value for "no colour".
inline constexpr TColor clNone = 0x1FFFFFFF;

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual const char* ClassName() const { return "TPersistent"; }
  // Copies the source into this object. The default asks the source to copy
  // itself here, which fails with EConvertError when it cannot.
  virtual void Assign(const TPersistent* source);

 protected:
  // Copies this object into the destination; the default raises
  // "Cannot assign a <this> to a <destination>".
  virtual void AssignTo(TPersistent* destination) const;
};

enum class ProgressStage { Starting = 0, Running = 1, Ending = 2 };

class TGraphic : public TPersistent {
 public:
  using ProgressHandler =
      std::function<void(TPersistent* sender, ProgressStage stage, int percent, bool redraw,
                         const TRect& rect, const std::string& message)>;
  using ChangeHandler = std::function<void(TPersistent* sender)>;

  const char* ClassName() const override { return "TGraphic"; }

  virtual void LoadFromStream(platform::TStream& stream) = 0;
  virtual void SaveToStream(platform::TStream& stream) = 0;
  // Opens the file for reading and loads it.
  virtual void LoadFromNamedFile(const std::string& fileName);
  // Writes through a temporary file that replaces the target only when the
  // whole picture was written.
  virtual void SaveToNamedFile(const std::string& fileName);

  // Draws the picture stretched into the rectangle of the canvas. Pictures
  // that cannot draw themselves draw nothing.
  virtual void Draw(TCanvas& canvas, const TRect& rect) const {
    (void)canvas;
    (void)rect;
  }

  virtual bool IsEmpty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  // Marks the graphic modified and calls the change handler.
  virtual void NotifyChange();
  void Progress(TPersistent* sender, ProgressStage stage, int percent, bool redraw,
                const TRect& rect, const std::string& message);

  ProgressHandler OnProgress;
  ChangeHandler OnChange;
  bool Modified = false;
  bool Transparent = false;
  bool PaletteDirty = false;
};

}  // namespace gifengine::picture
