// PngChunkList.cpp: see PngChunkList.h.
#include "png/PngChunkList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/SysUtils.h"

using namespace pngformat;

namespace {

// Walks a PNG from its signature to IEND, listing chunk lengths and types and seeking past the
// data; checksums are not verified. The walk stops at the first fault, which goes into Problem
// beside the chunks found so far, so a broken file still yields a list. A file that cannot be
// opened throws instead.
bool IsLetter(uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

}  // namespace

TPngChunkList ReadPngChunkList(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EFOpenError(FileName, std::strerror(errno));
    return ReadPngChunkList(in);
}

TPngChunkList ReadPngChunkList(std::istream& in) {
    // Needs a seekable stream: a failing tellg gives -1, which is reported below as a missing
    // signature.
    in.seekg(0, std::ios::end);
    const int64_t fileSize = static_cast<int64_t>(in.tellg());
    in.seekg(0, std::ios::beg);

    TPngChunkList list;
    uint8_t signature[sizeof kSignature] = {};
    if (fileSize < static_cast<int64_t>(sizeof signature) ||
        !in.read(reinterpret_cast<char*>(signature), sizeof signature) ||
        std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
        list.Problem = "no PNG signature";
        return list;
    }
    list.Signature = true;

    int64_t position = static_cast<int64_t>(sizeof signature);
    for (;;) {
        // position is at a chunk header on each pass, and the body check below keeps left from
        // going negative.
        const int64_t left = fileSize - position;
        if (left == 0) {
            list.Problem = "the file ends before IEND";
            return list;
        }
        std::array<uint8_t, kChunkHeaderBytes> header{};
        if (left < kChunkHeaderBytes || !in.read(reinterpret_cast<char*>(header.data()), header.size())) {
            list.Problem = "the file ends inside a chunk header";
            return list;
        }
        TPngChunkEntry entry;
        entry.Length = BigEndian32(header.data());
        entry.Type.assign(reinterpret_cast<const char*>(header.data()) + 4, 4);
        const uint32_t type = BigEndian32(header.data() + 4);
        // Listed before the checks, so a faulty chunk shows up too; beyond the limit chunks are
        // only counted and the walk goes on.
        if (list.Chunks.size() < kMaxListedChunks)
            list.Chunks.push_back(entry);
        else
            ++list.Unlisted;
        if (!std::all_of(header.begin() + 4, header.begin() + 8, IsLetter)) {
            list.Problem = "a chunk type that is not four letters";
            return list;
        }
        if (entry.Length > kMaxChunkLength) {
            list.Problem = "a chunk length beyond 2^31 - 1";
            return list;
        }
        const int64_t body = static_cast<int64_t>(entry.Length) + kChunkCrcBytes;
        // Comes before the IEND test, so an IEND without its full checksum counts as cut short.
        if (left - kChunkHeaderBytes < body) {
            list.Problem = "the file ends inside a chunk";
            return list;
        }
        if (type == kIEND) return list;
        if (list.Chunks.size() == 1 && type == kIHDR && entry.Length == sizeof(TIhdr)) {
            TIhdr ihdr{};
            // The bytes are copied as stored, so the fields keep the file's byte order.
            if (in.read(reinterpret_cast<char*>(&ihdr), sizeof ihdr)) {
                list.HasHeader = true;
                list.Header = ihdr;
            }
        }
        position += kChunkHeaderBytes + body;
        // The seek is absolute, so it does not matter whether the IHDR data was read: 13 bytes in
        // a chunk at 8 lead to 8 + 8 + 13 + 4 = 33.
        in.seekg(position, std::ios::beg);
    }
}
