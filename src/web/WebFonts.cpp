// WebFonts.cpp: see WebFonts.h.
#include "web/WebFonts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/FontConfig.h"
#include "platform/Graphics.h"

// Tests for the first face in the table before it sets the search path, so a throw leaves the
// earlier path in force.
void UseWebFontFolder(const std::string& Folder) {
    const fontengine::TableFace& display = fontengine::kFaceTable.front().Faces.front();
    const std::string file = (std::filesystem::path(Folder) / display.File).string();
    std::error_code ec;
    // With ec, a failed status query returns false and is reported as ENOENT too.
    if (!std::filesystem::is_regular_file(file, ec)) throw EFOpenError(file, std::strerror(ENOENT));
    SetFontSearchPath({Folder});
}
