// FaceFiles: the process's font file mappings, by file name, under one lock.
#include "platform/FaceFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace fontengine {

namespace {

struct Mapping {
    const FT_Byte* Data = nullptr;
    size_t Size = 0;
};

struct Mappings {
    std::mutex Lock;
    std::unordered_map<std::string, Mapping> Files;
};

// Never destroyed: faces of threads that end after main still read their files.
Mappings& State() {
    static auto* state = new Mappings;
    return *state;
}

// File mapped read-only; nothing when it cannot be opened or mapped (or is empty).
Mapping MapFile(const std::string& File) {
    const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    Mapping m;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) m = {static_cast<const FT_Byte*>(data), static_cast<size_t>(st.st_size)};
    }
    ::close(fd);
    return m;
}

// The file's mapping, made on first use; nothing when it cannot be made or the table is full.
// A file that cannot be mapped is tried again next time: it may have appeared since.
Mapping MappingOf(const std::string& File) {
    Mappings& s = State();
    std::lock_guard lock(s.Lock);
    if (const auto it = s.Files.find(File); it != s.Files.end()) return it->second;
    if (s.Files.size() >= kMaxMappedFaceFiles) return {};
    const Mapping m = MapFile(File);
    if (m.Data) s.Files.emplace(File, m);
    return m;
}

}  // namespace

FT_Error OpenFace(FT_Library Library, const std::string& File, int Index, FT_Face* Face) {
    const Mapping m = MappingOf(File);
    if (!m.Data) return FT_New_Face(Library, File.c_str(), Index, Face);
    return FT_New_Memory_Face(Library, m.Data, static_cast<FT_Long>(m.Size), Index, Face);
}

}  // namespace fontengine
