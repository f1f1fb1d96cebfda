// FontCache: the per-thread FreeType state. Each thread has its own FreeType library and
// HarfBuzz buffer, the unscaled metrics of the faces it has met and its recently used faces
// opened at an em, each with its HarfBuzz font.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace fontengine {

struct FaceRef;

struct FaceMetrics {
    int64_t UnitsPerEm = 0;
    int64_t Ascent = 0;   // font units, OS/2 win metrics or hhea
    int64_t Descent = 0;  // font units, positive below the baseline
};

// A FreeType face at one em with its HarfBuzz font; owned by the thread that opened it.
struct SizedFace {
    std::string File;
    int Index = 0;
    int64_t Em = 0;
    FT_Face Face = nullptr;
    hb_font_t* Font = nullptr;
    hb_face_t* Tables = nullptr;  // Font's face, shared by the file's other ems; one reference

    SizedFace() = default;
    SizedFace(const SizedFace&) = delete;
    SizedFace& operator=(const SizedFace&) = delete;
    ~SizedFace() {
        if (Font) hb_font_destroy(Font);
        if (Tables) hb_face_destroy(Tables);  // the last one drops its reference on a Face
        if (Face) FT_Done_Face(Face);
    }
};

class ThreadEngine {
public:
    ThreadEngine();
    ~ThreadEngine();
    ThreadEngine(const ThreadEngine&) = delete;
    ThreadEngine& operator=(const ThreadEngine&) = delete;

    FT_Library Library() const { return library_; }
    hb_buffer_t* Buffer() const { return buffer_; }

    // The unscaled metrics of a face; false when it cannot be opened.
    bool Metrics(const FaceRef& Ref, FaceMetrics& Out);
    // The face at an em, opened on first use; nullptr when it cannot be opened, EOutOfMemory
    // when HarfBuzz cannot make its face or font.
    std::shared_ptr<SizedFace> Sized(const FaceRef& Ref, int64_t Em);

private:
    FT_Library library_ = nullptr;
    hb_buffer_t* buffer_ = nullptr;
    std::list<std::shared_ptr<SizedFace>> faces_;  // most recently used first
    std::unordered_map<std::string, FaceMetrics> metrics_;
};

// The call that makes a HarfBuzz font on a face (hb_font_create), replaceable so that a test
// can make it fail as an allocation does; returns the one it replaces. For every thread.
using FontMaker = hb_font_t* (*)(hb_face_t* Face);
FontMaker SetFontMaker(FontMaker Maker);

// The calling thread's engine, made on its first use.
ThreadEngine& Engine();

}  // namespace fontengine
