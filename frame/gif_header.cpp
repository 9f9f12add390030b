/*
 * Reads and writes the outer parts of a GIF stream in their file order: signature with screen
 * descriptor and global colours, then the frames, then a one-byte trailer. The three loaders must
 * run in that order, because each starts where the one before left the stream; the frame loop
 * steps back onto the ';' so that the trailer can read it. On saving, the flag byte is worked out
 * anew from the colour table, so a value set by hand does not survive.
 */
#include "frame/gif_header.h"

#include <cstring>

#include "frame/document_services.h"
#include "platform/byte_order.h"
#include "platform/gif_messages.h"
#include "platform/stream_helpers.h"

namespace gifengine::frame {

namespace {

// Ignores case and looks at three bytes only, so the version digits are read but never checked.
bool IsGIFSignature(const uint8_t* bytes) {
  auto upper = [](uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; };
  return upper(bytes[0]) == 'G' && upper(bytes[1]) == 'I' && upper(bytes[2]) == 'F';
}

}  // namespace

TGIFHeader::TGIFHeader(TGIFDocumentServices* document)
    : TGIFItem(document), globalColors_(std::make_unique<TGIFGlobalColorMap>(this)) {
  ResetHeader();
}

TGIFHeader::~TGIFHeader() = default;

void TGIFHeader::ResetHeader() {
  globalColors_->ClearColors();
  ScreenDescriptor = TLogicalScreenDescriptor{};
}

TGIFVersionLevel TGIFHeader::RequiredVersion() const {
  return (globalColors_->UsageSorted() || ScreenDescriptor.PixelAspect != 0) ? vl89a : vl87a;
}

void TGIFHeader::LoadFromStream(platform::TStream& stream) {
  // The retry below counts from here, since the header need not begin at position 0 of the stream.
  int64_t start = stream.Position();
  uint8_t signature[6];
  platform::ReadExact(stream, signature, sizeof signature);
  if (!IsGIFSignature(signature)) {
    // Some writers put four bytes before the signature.
    stream.SetPosition(start + 4);
    platform::ReadExact(stream, signature, sizeof signature);
    if (!IsGIFSignature(signature)) platform::RaiseGIFError(platform::kInvalidSignature);
  }
  uint8_t raw[7];
  platform::ReadExact(stream, raw, sizeof raw);
  ScreenDescriptor.LogicalWidth = static_cast<uint16_t>(platform::Get16(raw));
  ScreenDescriptor.LogicalHeight = static_cast<uint16_t>(platform::Get16(raw + 2));
  ScreenDescriptor.ScreenFlags = raw[4];
  ScreenDescriptor.BackgroundIndex = raw[5];
  ScreenDescriptor.PixelAspect = raw[6];
  if (ScreenDescriptor.ScreenFlags & lsdGlobalColorTable) {
    // A size field of n means 2 << n entries: 0 gives 2 and 7 gives 256.
    globalColors_->LoadFromStream(stream, 2 << (ScreenDescriptor.ScreenFlags & lsdColorTableSize));
  } else {
    // Drops colours left from an earlier load, which would otherwise pass for this file's table.
    globalColors_->ClearColors();
  }
}

void TGIFHeader::SaveToStream(platform::TStream& stream) {
  // The version depends on the whole document, so a header without one raises here, before any
  // byte is written.
  TGIFVersionLevel version = Document != nullptr ? Document->RequiredFileVersion() : vlUnknown;
  if (version == vlUnknown) platform::RaiseGIFError(platform::kUnsupportedVersion);
  UpdateScreenFlags();
  uint8_t bytes[13] = {'G', 'I', 'F'};
  // The text is a view into a longer table with no terminator after it, hence the fixed length of
  // 3.
  std::memcpy(bytes + 3, VersionText(version).data(), 3);
  platform::Put16(bytes + 6, ScreenDescriptor.LogicalWidth);
  platform::Put16(bytes + 8, ScreenDescriptor.LogicalHeight);
  bytes[10] = ScreenDescriptor.ScreenFlags;
  bytes[11] = ScreenDescriptor.BackgroundIndex;
  bytes[12] = ScreenDescriptor.PixelAspect;
  stream.Write(bytes, sizeof bytes);
  if (ScreenDescriptor.ScreenFlags & lsdGlobalColorTable) globalColors_->SaveToStream(stream);
}

void TGIFHeader::Assign(const picture::TPersistent* source) {
  if (source == this) return;
  if (const auto* header = dynamic_cast<const TGIFHeader*>(source)) {
    globalColors_->Assign(header->globalColors_.get());
    ScreenDescriptor = header->ScreenDescriptor;
    return;
  }
  if (const auto* map = dynamic_cast<const TGIFColorMap*>(source)) {
    // A colour map carries no screen data, so size, background index and aspect go back to 0
    // instead of keeping old values.
    ResetHeader();
    globalColors_->Assign(map);
    return;
  }
  TGIFItem::Assign(source);
}

void TGIFHeader::UpdateScreenFlags() {
  uint8_t flags = 0;
  if (globalColors_->Count() > 0) {
    flags |= lsdGlobalColorTable;
    if (globalColors_->UsageSorted()) flags |= lsdSort;
  }
  int resolution =
      Document != nullptr ? Document->DocumentColorResolution() : GlobalColorResolution();
  int bits = Document != nullptr ? Document->DocumentBitsPerPixel() : GlobalBitsPerPixel();
  // The size field must describe the global table that is written after it;
  // a larger local table elsewhere must not make readers expect more
  // global colours than there are.
  if (globalColors_->Count() > 0) bits = GlobalBitsPerPixel();
  flags |= static_cast<uint8_t>((resolution & 7) << 4);
  // The field holds bits - 1: 8 bits store 7, which LoadFromStream turns back into 2 << 7 = 256
  // entries. The mask keeps the value out of the sort bit.
  flags |= static_cast<uint8_t>((bits - 1) & 7);
  ScreenDescriptor.ScreenFlags = flags;
}

picture::TColor TGIFHeader::BackgroundColor() {
  return globalColors_->ColorAt(ScreenDescriptor.BackgroundIndex);
}

int TGIFHeader::GlobalBitsPerPixel() const {
  return platform::BitsPerPixelForColors(globalColors_->Count());
}

int TGIFHeader::GlobalColorResolution() const {
  return GlobalBitsPerPixel() - 1;
}

// Peeks at the first byte of each block to choose what to do. Both '!' and ',' start a frame,
// because a frame also loads the extensions in front of its image. An unknown byte gives a warning
// and ends the loop, and the end of the stream ends it silently; frames already appended stay in
// both cases.
void TGIFImageList::LoadFromStream(platform::TStream& stream, TGIFDocumentServices* document) {
  auto readSkippingZeros = [&stream](uint8_t& byte) {
    do {
      if (stream.Read(&byte, 1) != 1) return false;
    } while (byte == 0);
    return true;
  };
  uint8_t byte = 0;
  if (!readSkippingZeros(byte)) return;
  while (byte != ';') {
    // The frame reads its own introducer byte, so the peeked one is given back.
    stream.Seek(-1, platform::SeekOrigin::Current);
    if (byte != '!' && byte != ',') {
      ReportWarning(1, platform::kUnknownBlockType);
      return;
    }
    auto frame = std::make_unique<TGIFSubImage>(document);
    frame->LoadFromStream(stream);
    // Appended only after a complete load; if loading throws, the half-read frame is freed and
    // never enters the list.
    AppendItem(std::move(frame));
    if (document != nullptr) {
      int64_t size = stream.Size();
      int percent = size > 0 ? static_cast<int>(stream.Position() * 100 / size) : 0;
      document->NotifyProgress(document->DocumentObject(), picture::ProgressStage::Running, percent,
                               EngineSettings::RenderFramesOnLoad, picture::TRect{}, "Loading...");
    }
    if (!readSkippingZeros(byte)) return;
  }
  stream.Seek(-1, platform::SeekOrigin::Current);
}

void TGIFImageList::SaveToStream(platform::TStream& stream) {
  int count = ItemCount();
  int written = 0;
  for (const auto& frame : *this) {
    frame->SaveToStream(stream);
    ++written;
    if (Document != nullptr) {
      // With three frames this reports 33, 66 and 100. An empty list never gets here, so count is
      // not 0.
      Document->NotifyProgress(Document->DocumentObject(), picture::ProgressStage::Running,
                               written * 100 / count, false, picture::TRect{}, "Saving...");
    }
  }
}

void TGIFTrailer::SaveToStream(platform::TStream& stream) {
  platform::WriteByte(stream, ';');
}

void TGIFTrailer::LoadFromStream(platform::TStream& stream) {
  uint8_t byte = 0;
  // A stream that ends without a trailer is accepted without a warning; a wrong byte is consumed
  // and only reported.
  if (stream.Read(&byte, 1) == 1 && byte != ';') ReportWarning(1, platform::kInvalidTrailer);
}

}  // namespace gifengine::frame
