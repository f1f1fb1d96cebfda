// Graphics: the graphic base class.
#include "platform/Graphics.h"

#include "platform/AtomicSave.h"

// ---- TGraphic -----------------------------------------------------------------------------

void TGraphic::SetTransparent(bool Value) {
    // Setting the same value again neither marks the graphic as modified nor calls the handler.
    if (Value == transparent_) return;
    transparent_ = Value;
    Changed();
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    // The stream is a local object, so it is released even when LoadFromStream throws.
    TFileStream stream(FileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    SaveFileAtomically(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

void TGraphic::LoadFromClipboardFormat(uint16_t, uintptr_t, HPALETTE) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(uint16_t&, uintptr_t&, HPALETTE&) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::Changed() {
    // Set before the handler runs, so that a handler looking at Modified already finds it true.
    Modified = true;
    if (onChange_) onChange_(this);
}
