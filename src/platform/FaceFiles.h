// FaceFiles: each font file mapped into memory once per process and shared by every face
// opened on it, in every thread and at every em, so that a file is opened and its tables read
// from the page cache once, not once per thread, size and question.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <string>

namespace fontengine {

// At most this many files are kept mapped; a face of a file past them is opened from the file
// each time, as FreeType does itself.
constexpr size_t kMaxMappedFaceFiles = 256;

// Opens face Index of File with Library, as FT_New_Face does, over the process's one mapping
// of the file. The mapping stays for the life of the process, so the face may outlive any
// other user of it.
FT_Error OpenFace(FT_Library Library, const std::string& File, int Index, FT_Face* Face);

}  // namespace fontengine
