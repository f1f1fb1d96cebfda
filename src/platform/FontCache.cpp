// FontCache: each thread's FreeType library, its faces' metrics and its faces at an em.
#include "platform/FontCache.h"

#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/FontConfig.h"
#include "platform/SysUtils.h"

namespace fontengine {

namespace {

std::atomic<FontMaker> fontMaker{hb_font_create};

// Per-thread caches stay small: the program uses a handful of faces at two sizes.
constexpr size_t kMaxSizedFaces = 16;
constexpr size_t kMaxMetrics = 64;

FaceMetrics ReadMetrics(FT_Face Face) {
    FaceMetrics m;
    m.UnitsPerEm = Face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(Face, FT_SFNT_HHEA));
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent != 0 || os2->usWinDescent != 0)) {
        m.Ascent = os2->usWinAscent;
        m.Descent = os2->usWinDescent;
    } else if (hhea) {
        m.Ascent = hhea->Ascender;
        m.Descent = -static_cast<int64_t>(hhea->Descender);
    } else {
        m.Ascent = Face->ascender;
        m.Descent = -static_cast<int64_t>(Face->descender);
    }
    m.Ascent = std::max<int64_t>(m.Ascent, 0);
    m.Descent = std::max<int64_t>(m.Descent, 0);
    return m;
}

// A scalable face at the em; a face of colour bitmaps at its largest size, which the drawing
// scales to the em (the shaping scales its advances to the em itself).
bool SizeToEm(FT_Face Face, int64_t Em) {
    if (FT_IS_SCALABLE(Face)) return FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(Em)) == 0;
    if (!FT_HAS_COLOR(Face) || Face->num_fixed_sizes <= 0) return false;
    int largest = 0;
    for (int i = 1; i < Face->num_fixed_sizes; ++i)
        if (Face->available_sizes[i].y_ppem > Face->available_sizes[largest].y_ppem) largest = i;
    return FT_Select_Size(Face, largest) == 0;
}

}  // namespace

ThreadEngine::ThreadEngine() {
    if (FT_Init_FreeType(&library_) != 0) throw EOutOfResources();
    try {
        buffer_ = hb_buffer_create();  // raises where HarfBuzz cannot be loaded
    } catch (...) {
        FT_Done_FreeType(library_);  // no destructor runs for a constructor that throws
        throw;
    }
}

ThreadEngine::~ThreadEngine() {
    faces_.clear();
    hb_buffer_destroy(buffer_);
    FT_Done_FreeType(library_);
}

bool ThreadEngine::Metrics(const FaceRef& Ref, FaceMetrics& Out) {
    const std::string key = Ref.File + '\0' + std::to_string(Ref.Index);
    if (auto it = metrics_.find(key); it != metrics_.end()) {
        Out = it->second;
        return Out.UnitsPerEm > 0;
    }
    FaceMetrics m;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, Ref.File.c_str(), Ref.Index, &face) == 0) {
        if (FT_IS_SCALABLE(face)) m = ReadMetrics(face);
        FT_Done_Face(face);
    }
    if (metrics_.size() >= kMaxMetrics) metrics_.clear();
    metrics_.emplace(key, m);
    Out = m;
    return m.UnitsPerEm > 0;
}

std::shared_ptr<SizedFace> ThreadEngine::Sized(const FaceRef& Ref, int64_t Em) {
    for (auto it = faces_.begin(); it != faces_.end(); ++it) {
        if ((*it)->Em == Em && (*it)->Index == Ref.Index && (*it)->File == Ref.File) {
            faces_.splice(faces_.begin(), faces_, it);
            return faces_.front();
        }
    }
    auto sized = std::make_shared<SizedFace>();
    sized->File = Ref.File;
    sized->Index = Ref.Index;
    sized->Em = Em;
    if (FT_New_Face(library_, Ref.File.c_str(), Ref.Index, &sized->Face) != 0) {
        sized->Face = nullptr;
        return nullptr;
    }
    if (!SizeToEm(sized->Face, Em)) return nullptr;
    // HarfBuzz reads the face's tables through FreeType but scales with its own font
    // functions: the advances are the same linear ones FreeType gives under light
    // hinting, and they stay exact up to the largest em (FreeType's 16.16 advances, as
    // hb-ft passes them on, overflow from 32,768 pixels).
    // One HarfBuzz face for every em of a file's face: it loads and checks the layout
    // tables on first use, which needs no second time for another size.
    hb_face_t* face = nullptr;
    for (const auto& other : faces_) {
        if (other->Index == Ref.Index && other->File == Ref.File) {
            face = other->Tables;
            break;
        }
    }
    // Without memory HarfBuzz gives its empty face or font, which hold nothing and draw
    // nothing: a failure, not a face to keep.
    if (face) {
        sized->Tables = hb_face_reference(face);
    } else {
        sized->Tables = hb_ft_face_create_referenced(sized->Face);
        if (sized->Tables == hb_face_get_empty()) throw EOutOfMemory();
    }
    sized->Font = fontMaker.load(std::memory_order_relaxed)(sized->Tables);
    if (sized->Font == hb_font_get_empty()) {
        sized->Font = nullptr;
        throw EOutOfMemory();
    }
    const int scale = static_cast<int>(Em * 64);
    hb_font_set_scale(sized->Font, scale, scale);
    hb_font_set_ppem(sized->Font, static_cast<unsigned>(Em), static_cast<unsigned>(Em));
    faces_.push_front(sized);
    if (faces_.size() > kMaxSizedFaces) faces_.pop_back();
    return sized;
}

FontMaker SetFontMaker(FontMaker Maker) { return fontMaker.exchange(Maker); }

ThreadEngine& Engine() {
    // Freed with its thread through a key, not kept as a thread_local object: glibc registers
    // such an object's destructor on first use with an allocation whose failure ends the
    // process ("failed to register TLS destructor"); without memory the engine itself fails,
    // as an error of the one rendering.
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        if (pthread_key_create(&made, [](void* Engine) { delete static_cast<ThreadEngine*>(Engine); }) != 0)
            throw EOutOfResources();
        return made;
    }();
    thread_local ThreadEngine* engine = nullptr;
    if (!engine) {
        auto made = std::make_unique<ThreadEngine>();
        if (pthread_setspecific(key, made.get()) != 0) throw EOutOfMemory();
        engine = made.release();
    }
    return *engine;
}

}  // namespace fontengine
