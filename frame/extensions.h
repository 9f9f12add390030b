// GIF extension blocks (0x21, a label, a body): graphic control, plain text,
// comment and application extensions, the list of them that a frame owns, and
// the process-wide registries that map a label (and, for application
// extensions, an 11-byte identifier) to the class that reads the block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/gif_item.h"
#include "platform/stream.h"

namespace gifengine::frame {

class TGIFSubImage;
class TGIFExtension;

inline constexpr uint8_t bsExtensionIntroducer = 0x21;  // "!"
inline constexpr uint8_t bsImageSeparator = 0x2C;       // ","
inline constexpr uint8_t bsTrailer = 0x3B;              // ";"

inline constexpr uint8_t bsPlainTextExtension = 0x01;
inline constexpr uint8_t bsGraphicControlExtension = 0xF9;
inline constexpr uint8_t bsCommentExtension = 0xFE;
inline constexpr uint8_t bsApplicationExtension = 0xFF;

// A class of extensions as a value: the registries hold these, and reading
// asks them which class should read a block before any object exists.
class TGIFExtensionClass {
 public:
  virtual ~TGIFExtensionClass() = default;
  virtual const char* ClassName() const = 0;
  // Creates an extension of this class for the frame (which may be null).
  virtual std::unique_ptr<TGIFExtension> CreateForFrame(TGIFSubImage* frame) const = 0;
  // Asked while reading, with the stream just after the label byte: the class
  // that should read the block, or null when none can. A class that answers
  // itself leaves the stream where it found it.
  virtual const TGIFExtensionClass* ResolveClass(platform::TStream& stream) const;
};

// The class object of extension type Ext. Base is the class object type whose
// ResolveClass Ext inherits (TGIFApplicationExtensionClass for application
// extensions). A program's own extension classes declare theirs the same way:
//   static const TGIFExtensionClass& Class() {
//     static const TGIFExtensionClassOf<MyExt, TGIFApplicationExtensionClass> c("MyExt");
//     return c;
//   }
template <class Ext, class Base = TGIFExtensionClass>
class TGIFExtensionClassOf : public Base {
 public:
  explicit TGIFExtensionClassOf(const char* name) : name_(name) {}
  const char* ClassName() const override { return name_; }
  std::unique_ptr<TGIFExtension> CreateForFrame(TGIFSubImage* frame) const override {
    return std::make_unique<Ext>(frame);
  }

 private:
  const char* name_;
};

// Base of every extension. Its Document is its frame's document.
class TGIFExtension : public TGIFItem {
 public:
  // Sets Frame and Document; does not add the extension to the frame's list.
  explicit TGIFExtension(TGIFSubImage* frame);
  // Leaves the frame's extension list (without freeing itself again), so an
  // extension may be freed directly as well as through the list.
  ~TGIFExtension() override;
  TGIFExtension(const TGIFExtension&) = delete;
  TGIFExtension& operator=(const TGIFExtension&) = delete;
  const char* ClassName() const override { return "TGIFExtension"; }

  TGIFVersionLevel RequiredVersion() const override { return vl89a; }
  // The head: introducer and label. Derived classes add their body.
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;

  virtual uint8_t ExtensionLabel() const = 0;
  // The class object of this extension's class.
  virtual const TGIFExtensionClass& ClassType() const = 0;

  TGIFSubImage* Frame;  // not owned
};

// The extensions that precede one image in the file; owned by the frame.
class TGIFExtensionList : public TGIFList<TGIFExtension> {
 public:
  using TGIFList<TGIFExtension>::TGIFList;
  ~TGIFExtensionList() override;
  const char* ClassName() const override { return "TGIFExtensionList"; }

  // Reads extensions up to the first byte that starts none, which is left
  // unread for the frame.
  void LoadFromStream(platform::TStream& stream, TGIFSubImage* frame);

  // An extension leaves this list when it is destroyed, so these take each
  // one out of the list before freeing it rather than freeing it in place.
  void DeleteItemAt(int index);
  void ClearItems();
};

// Finds the class that reads the extension at the stream, which stands just
// after the 0x21 introducer; null when none. The stream is left where it was.
const TGIFExtensionClass* FindExtensionReader(platform::TStream& stream);

// --- Graphic control -------------------------------------------------------

struct TGIFGraphicControlBlock {
  uint8_t BlockSize = 4;
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t TransparentIndex = 0;
  uint8_t Terminator = 0;
};

inline constexpr uint8_t gcTransparent = 0x01;
inline constexpr uint8_t gcUserInput = 0x02;
inline constexpr uint8_t gcDisposalMask = 0x1C;
inline constexpr int gcDisposalShift = 2;

// Frame timing, disposal and transparency. The first one made for a frame
// becomes its ControlExtension; its transparency flag is mirrored in the
// frame's IsTransparent.
class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
  ~TGIFGraphicControlExtension() override;
  const char* ClassName() const override { return "TGIFGraphicControlExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  uint8_t ExtensionLabel() const override { return bsGraphicControlExtension; }
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;

  bool IsTransparentColor() const { return (ControlBlock.ControlFlags & gcTransparent) != 0; }
  void SetTransparentColor(bool transparent);
  uint8_t TransparentIndex() const { return ControlBlock.TransparentIndex; }
  // An index beyond a non-empty effective colour map of the frame warns
  // "Invalid color index" and stores 0.
  void SetTransparentIndex(uint8_t index);
  uint16_t Delay() const { return ControlBlock.Delay; }
  void SetDelay(uint16_t delay) { ControlBlock.Delay = delay; }
  bool UserInput() const { return (ControlBlock.ControlFlags & gcUserInput) != 0; }
  uint8_t Disposal() const {
    return static_cast<uint8_t>((ControlBlock.ControlFlags & gcDisposalMask) >> gcDisposalShift);
  }
  void SetDisposal(uint8_t disposal);

  TGIFGraphicControlBlock ControlBlock;
};

// --- Plain text ------------------------------------------------------------

struct TGIFPlainTextBlock {
  uint8_t BlockSize = 12;
  uint16_t GridLeft = 0;
  uint16_t GridTop = 0;
  uint16_t GridWidth = 0;
  uint16_t GridHeight = 0;
  uint8_t CellWidth = 0;
  uint8_t CellHeight = 0;
  uint8_t ForegroundIndex = 0;
  uint8_t BackgroundIndex = 0;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFTextExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  uint8_t ExtensionLabel() const override { return bsPlainTextExtension; }
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;

  TGIFPlainTextBlock TextBlock;
  std::vector<std::string> Lines;
};

// --- Comment ---------------------------------------------------------------

class TGIFCommentExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFCommentExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  uint8_t ExtensionLabel() const override { return bsCommentExtension; }
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;

  std::vector<std::string> Lines;
};

// --- Application -----------------------------------------------------------

// 8 bytes of application identifier and 3 of authentication code.
using TGIFAppIdentifier = std::array<uint8_t, 11>;
// The identifier of an 11-character text; raises GIFException for any other
// length.
TGIFAppIdentifier MakeAppIdentifier(std::string_view text);

// Class object of application extensions and their descendants: looks past
// the block size at the identifier to pick the class that reads the block.
class TGIFApplicationExtensionClass : public TGIFExtensionClass {
 public:
  const TGIFExtensionClass* ResolveClass(platform::TStream& stream) const override;
};

class TGIFApplicationExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  const char* ClassName() const override { return "TGIFApplicationExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  uint8_t ExtensionLabel() const override { return bsApplicationExtension; }
  void SaveToStream(platform::TStream& stream) override;
  void LoadFromStream(platform::TStream& stream) override;

  // What follows the identifier. This class knows no data: reading refuses
  // (only a block with a size above 11 is read by this class itself), and
  // writing gives an empty data part, the terminator alone.
  virtual void WriteAppData(platform::TStream& stream);
  virtual void ReadAppData(platform::TStream& stream);

  TGIFAppIdentifier Identifier{};

 protected:
  // Bytes of Identifier that the block holds: 11, or 10 for a block read with
  // a 10-byte header, which is written back as it came.
  uint8_t identifierSize_ = 11;
};

// One raw data sub-block: a size byte (1 to 255) and that many bytes.
class TGIFBlock {
 public:
  explicit TGIFBlock(uint8_t size) : data_(size, 0) {}
  uint8_t Size() const { return static_cast<uint8_t>(data_.size()); }
  std::span<uint8_t> Data() { return data_; }
  std::span<const uint8_t> Data() const { return data_; }
  void SaveToStream(platform::TStream& stream) const;
  // Reads Size() bytes; "Premature end of data" when fewer arrive.
  void LoadFromStream(platform::TStream& stream);

 private:
  std::vector<uint8_t> data_;
};

// An application extension whose identifier no class is registered for: its
// data sub-blocks are kept as they are and written back unchanged.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  using TGIFApplicationExtension::TGIFApplicationExtension;
  const char* ClassName() const override { return "TGIFUnknownAppExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  void WriteAppData(platform::TStream& stream) override;
  void ReadAppData(platform::TStream& stream) override;

  std::vector<TGIFBlock> Blocks;
};

// The animation loop block ("NETSCAPE2.0", also read for "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
  const char* ClassName() const override { return "TGIFAppExtNSLoop"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ClassType() const override { return Class(); }
  void WriteAppData(platform::TStream& stream) override;
  void ReadAppData(platform::TStream& stream) override;

  // 0 loops for ever.
  uint16_t Loops() const { return loops_; }
  void SetLoops(uint16_t loops) { loops_ = loops; }
  // 0 (or below) means absent and is not written.
  int32_t BufferSize() const { return bufferSize_; }
  void SetBufferSize(int32_t size) { bufferSize_ = size; }

 private:
  uint16_t loops_ = 0;
  int32_t bufferSize_ = 0;
};

// --- Registries --------------------------------------------------------------

// (label, class) pairs, searched from the last registration backwards so a
// later registration of a label overrides an earlier one.
class TExtensionList {
 public:
  void Add(uint8_t label, const TGIFExtensionClass& extensionClass);
  const TGIFExtensionClass* Find(uint8_t label) const;
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<uint8_t, const TGIFExtensionClass*>> entries_;
};

// (identifier, class) pairs for application extensions; identifiers compare
// as 11 raw bytes. Searched from the last registration backwards.
class TAppExtensionList {
 public:
  void Add(const TGIFAppIdentifier& identifier, const TGIFExtensionClass& extensionClass);
  const TGIFExtensionClass* Find(const TGIFAppIdentifier& identifier) const;
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<TGIFAppIdentifier, const TGIFExtensionClass*>> entries_;
};

// The process-wide registries. Each is created on first use with the
// engine's own classes; a program may add its classes at any time. The class
// objects must outlive their registration (function-local statics do).
void RegisterExtension(uint8_t label, const TGIFExtensionClass& extensionClass);
void RegisterAppExtension(const TGIFAppIdentifier& identifier,
                          const TGIFExtensionClass& extensionClass);
const TGIFExtensionClass* FindExtensionClass(uint8_t label);
const TGIFExtensionClass* FindAppExtensionClass(const TGIFAppIdentifier& identifier);
// Frees both registries at engine shutdown; a later use creates them afresh
// with only the engine's own classes.
void FreeExtensionRegistries();

}  // namespace gifengine::frame
