#include "frame/extensions.h"

#include <algorithm>
#include <mutex>

#include "frame/color_map.h"
#include "frame/gif_frame.h"
#include "platform/byte_order.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::frame {

namespace {

uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(platform::Get16(p));
}

// Moves forward over bytes nobody reads; nothing for a count of 0 or less.
void SkipBytes(platform::TStream& stream, int count) {
  if (count > 0) stream.Seek(count, platform::SeekOrigin::Current);
}

void StepBack(platform::TStream& stream) {
  stream.Seek(-1, platform::SeekOrigin::Current);
}

// Each class object question that changes the answer consumes at least 11
// bytes with the engine's classes, so the stream bounds the chain; this bound
// guards against a program's own classes answering each other forever.
constexpr int kMaxResolveSteps = 256;

}  // namespace

// ---------------------------------------------------------------------------
// Class objects and the reader lookup.

const TGIFExtensionClass* TGIFExtensionClass::ResolveClass(platform::TStream&) const {
  return this;
}

const TGIFExtensionClass* FindExtensionReader(platform::TStream& stream) {
  const int64_t start = stream.Position();
  const TGIFExtensionClass* found = nullptr;
  uint8_t label = 0;
  if (stream.Read(&label, 1) == 1) {
    found = FindExtensionClass(label);
    for (int step = 0; found != nullptr; ++step) {
      if (step == kMaxResolveSteps) {
        found = nullptr;
        break;
      }
      // The stream is not put back between questions: each one continues
      // where the previous answer left it.
      const TGIFExtensionClass* next = found->ResolveClass(stream);
      if (next == found) break;
      found = next;
    }
  }
  stream.SetPosition(start);
  return found;
}

// ---------------------------------------------------------------------------
// TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame != nullptr ? frame->Document : nullptr), Frame(frame) {}

TGIFExtension::~TGIFExtension() {
  // Still listed only when freed directly; the list then must not free it
  // again, so ownership is released rather than taken.
  if (Frame != nullptr) static_cast<void>(Frame->ExtensionList().DetachItem(this).release());
}

void TGIFExtension::SaveToStream(platform::TStream& stream) {
  const uint8_t head[2] = {bsExtensionIntroducer, ExtensionLabel()};
  stream.Write(head, sizeof head);
}

void TGIFExtension::LoadFromStream(platform::TStream& stream) {
  uint8_t head[2];
  platform::ReadExact(stream, head, sizeof head);
  if (head[0] != bsExtensionIntroducer) platform::RaiseGIFError(platform::kInvalidIntroducer);
  if (head[1] != ExtensionLabel()) platform::RaiseGIFError(platform::kExtensionMismatch);
}

// ---------------------------------------------------------------------------
// TGIFExtensionList

TGIFExtensionList::~TGIFExtensionList() {
  ClearItems();
}

void TGIFExtensionList::DeleteItemAt(int index) {
  // Out of the list first: the extension's destructor looks itself up there.
  std::unique_ptr<TGIFExtension> doomed = DetachItem(ItemAt(index));
}

void TGIFExtensionList::ClearItems() {
  TGIFList<TGIFExtension>::ClearItems();
}

void TGIFExtensionList::LoadFromStream(platform::TStream& stream, TGIFSubImage* frame) {
  uint8_t next = 0;
  if (stream.Read(&next, 1) != 1) return;
  // Every pass consumes at least the two head bytes, so the stream bounds
  // the loop.
  while (next != bsImageSeparator && next != bsTrailer) {
    if (next != bsExtensionIntroducer) {
      // Not an extension: leave the byte to the frame, which decides.
      ReportWarning(1, platform::kInvalidIntroducer);
      break;
    }
    const TGIFExtensionClass* reader = FindExtensionReader(stream);
    if (reader == nullptr) platform::RaiseGIFError(platform::kUnknownExtension);
    StepBack(stream);  // the extension reads its own introducer
    std::unique_ptr<TGIFExtension> extension = reader->CreateForFrame(frame);
    extension->LoadFromStream(stream);
    AppendItem(std::move(extension));
    if (stream.Read(&next, 1) != 1) return;
  }
  StepBack(stream);
}

// ---------------------------------------------------------------------------
// TGIFGraphicControlExtension

namespace {

constexpr size_t kControlBlockBytes = 6;

std::array<uint8_t, kControlBlockBytes> PackControlBlock(const TGIFGraphicControlBlock& block) {
  std::array<uint8_t, kControlBlockBytes> bytes{};
  bytes[0] = block.BlockSize;
  bytes[1] = block.ControlFlags;
  platform::Put16(&bytes[2], block.Delay);
  bytes[4] = block.TransparentIndex;
  bytes[5] = block.Terminator;
  return bytes;
}

TGIFGraphicControlBlock UnpackControlBlock(const std::array<uint8_t, kControlBlockBytes>& bytes) {
  return TGIFGraphicControlBlock{bytes[0], bytes[1], GetLE16(&bytes[2]), bytes[4], bytes[5]};
}

}  // namespace

const TGIFExtensionClass& TGIFGraphicControlExtension::Class() {
  static const TGIFExtensionClassOf<TGIFGraphicControlExtension> cls("TGIFGraphicControlExtension");
  return cls;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame)
    : TGIFExtension(frame) {
  if (Frame != nullptr && Frame->ControlExtension == nullptr) Frame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (Frame == nullptr) return;
  if (IsTransparentColor()) Frame->IsTransparent = false;
  if (Frame->ControlExtension == this) Frame->ControlExtension = nullptr;
}

void TGIFGraphicControlExtension::SaveToStream(platform::TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  const auto bytes = PackControlBlock(ControlBlock);
  stream.Write(bytes.data(), bytes.size());
}

void TGIFGraphicControlExtension::LoadFromStream(platform::TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  // A cut-off body keeps what arrived over what was there and only warns:
  // the frame data after it may still be good.
  auto bytes = PackControlBlock(ControlBlock);
  uint8_t arrived[kControlBlockBytes];
  const size_t count = stream.Read(arrived, kControlBlockBytes);
  std::copy_n(arrived, count, bytes.begin());
  ControlBlock = UnpackControlBlock(bytes);
  if (count < kControlBlockBytes) {
    ReportWarning(1, platform::kPrematureEnd);
    return;
  }
  if (ControlBlock.Terminator != 0) {
    // The block goes on past its four bytes: what stands in the terminator's
    // place is the length of a further sub-block. Step over the sub-blocks up
    // to the real terminator, as other readers do, instead of taking their
    // bytes for the image descriptor. They carry nothing this engine knows,
    // so they are dropped and the block is written back closed at once.
    uint8_t length = ControlBlock.Terminator;
    do {
      stream.Seek(length, platform::SeekOrigin::Current);
    } while (stream.Read(&length, 1) == 1 && length != 0);
    ControlBlock.Terminator = 0;
  }
  if (IsTransparentColor() && Frame != nullptr) Frame->IsTransparent = true;
}

void TGIFGraphicControlExtension::SetTransparentColor(bool transparent) {
  if (transparent)
    ControlBlock.ControlFlags |= gcTransparent;
  else
    ControlBlock.ControlFlags &= static_cast<uint8_t>(~gcTransparent);
  if (Frame != nullptr) Frame->IsTransparent = transparent;
}

void TGIFGraphicControlExtension::SetTransparentIndex(uint8_t index) {
  if (Frame != nullptr) {
    const TGIFColorMap& colors = Frame->EffectiveColorMap();
    if (colors.Count() > 0 && index >= colors.Count()) {
      ReportWarning(1, platform::kInvalidColorIndex);
      index = 0;
    }
  }
  ControlBlock.TransparentIndex = index;
}

void TGIFGraphicControlExtension::SetDisposal(uint8_t disposal) {
  ControlBlock.ControlFlags =
      static_cast<uint8_t>((ControlBlock.ControlFlags & ~gcDisposalMask) |
                           ((disposal << gcDisposalShift) & gcDisposalMask));
}

// ---------------------------------------------------------------------------
// TGIFTextExtension

const TGIFExtensionClass& TGIFTextExtension::Class() {
  static const TGIFExtensionClassOf<TGIFTextExtension> cls("TGIFTextExtension");
  return cls;
}

void TGIFTextExtension::SaveToStream(platform::TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  uint8_t bytes[13];
  bytes[0] = TextBlock.BlockSize;
  platform::Put16(&bytes[1], TextBlock.GridLeft);
  platform::Put16(&bytes[3], TextBlock.GridTop);
  platform::Put16(&bytes[5], TextBlock.GridWidth);
  platform::Put16(&bytes[7], TextBlock.GridHeight);
  bytes[9] = TextBlock.CellWidth;
  bytes[10] = TextBlock.CellHeight;
  bytes[11] = TextBlock.ForegroundIndex;
  bytes[12] = TextBlock.BackgroundIndex;
  stream.Write(bytes, sizeof bytes);
  platform::WriteTextSubBlocks(stream, Lines);
}

void TGIFTextExtension::LoadFromStream(platform::TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  uint8_t bytes[13];
  platform::ReadExact(stream, bytes, sizeof bytes);
  TextBlock = TGIFPlainTextBlock{bytes[0],           GetLE16(&bytes[1]), GetLE16(&bytes[3]),
                                 GetLE16(&bytes[5]), GetLE16(&bytes[7]), bytes[9],
                                 bytes[10],          bytes[11],          bytes[12]};
  platform::ReadTextSubBlocks(stream, Lines);
}

// ---------------------------------------------------------------------------
// TGIFCommentExtension

const TGIFExtensionClass& TGIFCommentExtension::Class() {
  static const TGIFExtensionClassOf<TGIFCommentExtension> cls("TGIFCommentExtension");
  return cls;
}

void TGIFCommentExtension::SaveToStream(platform::TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  platform::WriteTextSubBlocks(stream, Lines);
}

void TGIFCommentExtension::LoadFromStream(platform::TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  platform::ReadTextSubBlocks(stream, Lines);
}

// ---------------------------------------------------------------------------
// TGIFApplicationExtension

TGIFAppIdentifier MakeAppIdentifier(std::string_view text) {
  TGIFAppIdentifier identifier{};
  if (text.size() != identifier.size())
    platform::RaiseGIFError("Application identifier must be 11 bytes: \"" + std::string(text) +
                            "\"");
  std::copy(text.begin(), text.end(), identifier.begin());
  return identifier;
}

const TGIFExtensionClass* TGIFApplicationExtensionClass::ResolveClass(
    platform::TStream& stream) const {
  const int64_t start = stream.Position();
  uint8_t blockSize = 0;
  if (stream.Read(&blockSize, 1) != 1) return nullptr;
  if (blockSize == 10) {
    uint8_t header[10];
    return stream.Read(header, sizeof header) == sizeof header ? &TGIFUnknownAppExtension::Class()
                                                               : nullptr;
  }
  if (blockSize == 11) {
    TGIFAppIdentifier identifier{};
    if (stream.Read(identifier.data(), identifier.size()) == identifier.size()) {
      const TGIFExtensionClass* registered = FindAppExtensionClass(identifier);
      return registered != nullptr ? registered : &TGIFUnknownAppExtension::Class();
    }
  }
  stream.SetPosition(start);
  return this;
}

const TGIFExtensionClass& TGIFApplicationExtension::Class() {
  static const TGIFExtensionClassOf<TGIFApplicationExtension, TGIFApplicationExtensionClass> cls(
      "TGIFApplicationExtension");
  return cls;
}

void TGIFApplicationExtension::SaveToStream(platform::TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  platform::WriteByte(stream, identifierSize_);
  stream.Write(Identifier.data(), identifierSize_);
  WriteAppData(stream);
}

void TGIFApplicationExtension::LoadFromStream(platform::TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  uint8_t blockSize = 0;
  platform::ReadExact(stream, &blockSize, 1);
  if (blockSize < 10) platform::RaiseGIFError(platform::kUnsupportedAppBlockSize);
  platform::ReadExact(stream, Identifier.data(), Identifier.size());
  if (blockSize == 10) {
    // A 10-byte header: the 11th byte read is the first sub-block's size,
    // which the data reader must see again.
    StepBack(stream);
    identifierSize_ = 10;
  } else {
    SkipBytes(stream, blockSize - 11);
    identifierSize_ = 11;
  }
  ReadAppData(stream);
}

void TGIFApplicationExtension::WriteAppData(platform::TStream& stream) {
  platform::WriteByte(stream, 0);
}

void TGIFApplicationExtension::ReadAppData(platform::TStream&) {
  // Reached for a block whose size is above 11: no class knows its layout.
  platform::RaiseGIFError(platform::kUnsupportedAppBlockSize);
}

// ---------------------------------------------------------------------------
// TGIFBlock and TGIFUnknownAppExtension

void TGIFBlock::SaveToStream(platform::TStream& stream) const {
  platform::WriteByte(stream, Size());
  stream.Write(data_.data(), data_.size());
}

void TGIFBlock::LoadFromStream(platform::TStream& stream) {
  platform::ReadExact(stream, data_.data(), data_.size());
}

const TGIFExtensionClass& TGIFUnknownAppExtension::Class() {
  static const TGIFExtensionClassOf<TGIFUnknownAppExtension, TGIFApplicationExtensionClass> cls(
      "TGIFUnknownAppExtension");
  return cls;
}

void TGIFUnknownAppExtension::WriteAppData(platform::TStream& stream) {
  for (const TGIFBlock& block : Blocks) {
    // An empty block would read back as the terminator.
    if (block.Size() > 0) block.SaveToStream(stream);
  }
  platform::WriteByte(stream, 0);
}

void TGIFUnknownAppExtension::ReadAppData(platform::TStream& stream) {
  Blocks.clear();
  // The end of the stream ends the list as a terminator would; every block
  // needs its bytes, so the stream bounds both the loop and the memory.
  uint8_t size = 0;
  while (stream.Read(&size, 1) == 1 && size != 0) {
    TGIFBlock block(size);
    block.LoadFromStream(stream);
    Blocks.push_back(std::move(block));
  }
}

// ---------------------------------------------------------------------------
// TGIFAppExtNSLoop

namespace {
constexpr uint8_t kLoopSubBlock = 1;
constexpr uint8_t kBufferSubBlock = 2;
}  // namespace

const TGIFExtensionClass& TGIFAppExtNSLoop::Class() {
  static const TGIFExtensionClassOf<TGIFAppExtNSLoop, TGIFApplicationExtensionClass> cls(
      "TGIFAppExtNSLoop");
  return cls;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  Identifier = MakeAppIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::WriteAppData(platform::TStream& stream) {
  uint8_t loop[4] = {3, kLoopSubBlock, 0, 0};
  platform::Put16(&loop[2], loops_);
  stream.Write(loop, sizeof loop);
  if (bufferSize_ > 0) {
    const auto size = static_cast<uint32_t>(bufferSize_);
    const uint8_t buffer[6] = {5,
                               kBufferSubBlock,
                               static_cast<uint8_t>(size & 0xFF),
                               static_cast<uint8_t>((size >> 8) & 0xFF),
                               static_cast<uint8_t>((size >> 16) & 0xFF),
                               static_cast<uint8_t>(size >> 24)};
    stream.Write(buffer, sizeof buffer);
  }
  platform::WriteByte(stream, 0);
}

void TGIFAppExtNSLoop::ReadAppData(platform::TStream& stream) {
  // Each pass reads at least two bytes or ends, and the end of the stream
  // (before a size or an id) ends the block as a 0 size byte would.
  for (;;) {
    uint8_t size = 0;
    if (stream.Read(&size, 1) != 1 || size == 0) return;
    uint8_t id = 0;
    if (stream.Read(&id, 1) != 1) return;
    switch (id & 7) {
      case kLoopSubBlock: {
        if (size < 3) platform::RaiseGIFError(platform::kInvalidGIFData);
        uint8_t value[2];
        platform::ReadExact(stream, value, sizeof value);
        loops_ = GetLE16(value);
        SkipBytes(stream, size - 3);
        break;
      }
      case kBufferSubBlock: {
        if (size < 5) platform::RaiseGIFError(platform::kInvalidGIFData);
        uint8_t value[4];
        platform::ReadExact(stream, value, sizeof value);
        bufferSize_ = static_cast<int32_t>(platform::Get32(value));
        SkipBytes(stream, size - 5);
        break;
      }
      default:
        SkipBytes(stream, size - 1);
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Registries

void TExtensionList::Add(uint8_t label, const TGIFExtensionClass& extensionClass) {
  entries_.emplace_back(label, &extensionClass);
}

const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->first == label) return it->second;
  return nullptr;
}

void TAppExtensionList::Add(const TGIFAppIdentifier& identifier,
                            const TGIFExtensionClass& extensionClass) {
  entries_.emplace_back(identifier, &extensionClass);
}

const TGIFExtensionClass* TAppExtensionList::Find(const TGIFAppIdentifier& identifier) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->first == identifier) return it->second;
  return nullptr;
}

namespace {

// The registries are process-wide; painter threads never read files, but a
// program might load documents on several threads, so access is locked.
struct Registries {
  std::mutex lock;
  std::unique_ptr<TExtensionList> extensions;
  std::unique_ptr<TAppExtensionList> appExtensions;
};

Registries& TheRegistries() {
  static Registries registries;
  return registries;
}

TExtensionList& Extensions(Registries& r) {
  if (!r.extensions) {
    r.extensions = std::make_unique<TExtensionList>();
    r.extensions->Add(bsPlainTextExtension, TGIFTextExtension::Class());
    r.extensions->Add(bsGraphicControlExtension, TGIFGraphicControlExtension::Class());
    r.extensions->Add(bsCommentExtension, TGIFCommentExtension::Class());
    r.extensions->Add(bsApplicationExtension, TGIFApplicationExtension::Class());
  }
  return *r.extensions;
}

TAppExtensionList& AppExtensions(Registries& r) {
  if (!r.appExtensions) {
    r.appExtensions = std::make_unique<TAppExtensionList>();
    r.appExtensions->Add(MakeAppIdentifier("NETSCAPE2.0"), TGIFAppExtNSLoop::Class());
    r.appExtensions->Add(MakeAppIdentifier("ANIMEXTS1.0"), TGIFAppExtNSLoop::Class());
  }
  return *r.appExtensions;
}

}  // namespace

void RegisterExtension(uint8_t label, const TGIFExtensionClass& extensionClass) {
  Registries& r = TheRegistries();
  std::lock_guard guard(r.lock);
  Extensions(r).Add(label, extensionClass);
}

void RegisterAppExtension(const TGIFAppIdentifier& identifier,
                          const TGIFExtensionClass& extensionClass) {
  Registries& r = TheRegistries();
  std::lock_guard guard(r.lock);
  AppExtensions(r).Add(identifier, extensionClass);
}

const TGIFExtensionClass* FindExtensionClass(uint8_t label) {
  Registries& r = TheRegistries();
  std::lock_guard guard(r.lock);
  return Extensions(r).Find(label);
}

const TGIFExtensionClass* FindAppExtensionClass(const TGIFAppIdentifier& identifier) {
  Registries& r = TheRegistries();
  std::lock_guard guard(r.lock);
  return AppExtensions(r).Find(identifier);
}

void FreeExtensionRegistries() {
  Registries& r = TheRegistries();
  std::lock_guard guard(r.lock);
  r.extensions.reset();
  r.appExtensions.reset();
}

}  // namespace gifengine::frame
