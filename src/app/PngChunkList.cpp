// PngChunkList.cpp: see PngChunkList.h.
#include "app/PngChunkList.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/SysUtils.h"

namespace {

constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kChunkHeaderBytes = 8;  // length and type
constexpr int64_t kChunkCrcBytes = 4;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr uint32_t kIhdrLength = 13;

uint32_t ReadBigEndian32(const uint8_t* P) {
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}

}  // namespace

TPngChunkList ReadPngChunkList(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EFOpenError(FileName, std::strerror(errno));
    return ReadPngChunkList(in);
}

TPngChunkList ReadPngChunkList(std::istream& in) {
    // The stream must be seekable: its size is measured first, and each chunk is checked against
    // it. A failed measurement gives -1, which ends as a missing signature.
    in.seekg(0, std::ios::end);
    const int64_t fileSize = static_cast<int64_t>(in.tellg());
    in.seekg(0, std::ios::beg);

    TPngChunkList list;
    std::array<uint8_t, kSignature.size()> signature{};
    if (fileSize < static_cast<int64_t>(signature.size()) ||
        !in.read(reinterpret_cast<char*>(signature.data()), signature.size()) || signature != kSignature) {
        list.Problem = "no PNG signature";
        return list;
    }
    list.Signature = true;

    // Offset at which the next chunk starts; at the top of each round the stream stands there too.
    int64_t position = static_cast<int64_t>(signature.size());
    for (;;) {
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
        entry.Length = ReadBigEndian32(header.data());
        entry.Type.assign(reinterpret_cast<const char*>(header.data()) + 4, 4);
        // Listed before its length is checked, so that when a chunk is too long or cut short, the
        // last entry shows which one it was.
        list.Chunks.push_back(entry);
        if (entry.Length > kMaxChunkLength) {
            list.Problem = "a chunk length beyond 2^31 - 1";
            return list;
        }
        // Added in 64 bits, as a length near 2^31 plus the CRC would not fit a signed 32-bit
        // value. An IHDR of 13 bytes gives 17, which moves the position from 8 to 33.
        const int64_t body = static_cast<int64_t>(entry.Length) + kChunkCrcBytes;
        if (left - kChunkHeaderBytes < body) {
            list.Problem = "the file ends inside a chunk";
            return list;
        }
        // The only exit that sets no Problem; bytes after IEND are not looked at.
        if (entry.Type == "IEND") return list;
        // Only a first chunk of exactly 13 bytes is read as the header. Otherwise the walk goes on
        // and HasHeader is not set.
        if (list.Chunks.size() == 1 && entry.Type == "IHDR" && entry.Length == kIhdrLength) {
            std::array<uint8_t, kIhdrLength> ihdr{};
            if (in.read(reinterpret_cast<char*>(ihdr.data()), ihdr.size())) {
                list.HasHeader = true;
                // Width and height are four bytes each, highest byte first; the other five fields
                // are single bytes.
                list.Header = {ReadBigEndian32(ihdr.data()), ReadBigEndian32(ihdr.data() + 4),
                               ihdr[8], ihdr[9], ihdr[10], ihdr[11], ihdr[12]};
            }
        }
        position += kChunkHeaderBytes + body;
        // An absolute seek, so it does not matter whether the body was read above or not.
        in.seekg(position, std::ios::beg);
    }
}
