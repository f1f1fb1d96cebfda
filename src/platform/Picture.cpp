// Picture: TPicture, one graphic of any registered class, and the registry of file formats.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/Graphics.h"

namespace {

struct FileFormat {
    std::string extension;  // lower case, without the dot
    std::string description;
    TGraphicFactory factory;
};

// The lock guards formats. Registering, unregistering and finding each hold it for their whole
// body, and since std::mutex is not recursive, none of them may call another while holding it.
struct Registry {
    std::mutex lock;
    std::vector<FileFormat> formats;
};

// A function-local static: built on first use, whatever the order of static start-up.
Registry& FileFormats() {
    static Registry registry;
    return registry;
}

std::string Lower(std::string Text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which bytes above 0x7F can be as plain char.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

// The extension of the last path element, without the dot; empty when there is none.
std::string ExtensionOf(const std::string& FileName) {
    const auto slash = FileName.rfind('/');
    const auto dot = FileName.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has its dot at 1 and its slash at
    // 3, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return FileName.substr(dot + 1);
}

}  // namespace

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value) {
    graphic_ = std::move(Value);
    if (graphic_) {
        // The handler captures this, so the graphic must not outlive the picture while it is
        // attached. OnChange is read at each call, so a handler set later is still reached.
        graphic_->SetOnChange([this](TObject*) {
            if (OnChange) OnChange(this);
        });
    }
    // Also signalled when Value is null and the picture has just become empty.
    if (OnChange) OnChange(this);
}

TBitmap& TPicture::Bitmap() {
    // The cast also fails for an empty picture, so the reference below always has an object.
    // Replacing the graphic signals OnChange.
    if (!dynamic_cast<TBitmap*>(graphic_.get())) SetGraphic(std::make_unique<TBitmap>());
    return static_cast<TBitmap&>(*graphic_);
}

void TPicture::LoadFromFile(const std::string& FileName) {
    const std::string extension = ExtensionOf(FileName);
    const TGraphicFactory factory = FindFileFormat(extension);
    if (!factory) throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
    std::unique_ptr<TGraphic> graphic(factory());
    // Handed over before loading so that progress can be reported during it; OnChange is attached
    // only by SetGraphic, once loading has succeeded.
    graphic->SetOnProgress(OnProgress);
    graphic->LoadFromFile(FileName);  // on an error the new graphic is freed here
    SetGraphic(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& FileName) {
    // The graphic's own class decides what is written, not the extension of FileName; an empty
    // picture writes nothing and raises no error.
    if (graphic_) graphic_->SaveToFile(FileName);
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicFactory Factory) {
    Registry& registry = FileFormats();
    const std::lock_guard guard(registry.lock);
    const std::string key = Lower(Extension);
    // Dropping the old entry first keeps one entry per extension, so the search order cannot
    // matter.
    std::erase_if(registry.formats, [&](const FileFormat& f) { return f.extension == key; });
    registry.formats.push_back(FileFormat{key, Description, Factory});
}

void TPicture::UnregisterGraphicClass(TGraphicFactory Factory) {
    Registry& registry = FileFormats();
    const std::lock_guard guard(registry.lock);
    std::erase_if(registry.formats, [&](const FileFormat& f) { return f.factory == Factory; });
}

TGraphicFactory TPicture::FindFileFormat(const std::string& Extension) {
    Registry& registry = FileFormats();
    const std::lock_guard guard(registry.lock);
    const std::string key = Lower(Extension);
    for (const FileFormat& f : registry.formats)
        if (f.extension == key) return f.factory;
    return nullptr;
}
