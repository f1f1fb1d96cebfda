// PngChunkList: the chunk layout of a PNG file as it lies on disk (type and data length of
// every chunk, in file order), read without decoding anything, for the command-line tool's
// report. The file is read by seeking from chunk to chunk, so memory stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "png/PngFormat.h"

struct TPngChunkEntry {
    std::string Type;     // the four type bytes as stored (not necessarily letters)
    uint32_t Length = 0;  // the data length from the chunk's header
};

// The most chunks a walk keeps; a file of more (a flood of small chunks) has the rest counted.
inline constexpr std::size_t kMaxListedChunks = 100'000;

struct TPngChunkList {
    bool Signature = false;  // the file starts with the eight PNG signature bytes
    bool HasHeader = false;  // the first chunk is an IHDR of 13 bytes; Header holds it
    pngformat::TIhdr Header{};
    std::vector<TPngChunkEntry> Chunks;  // at most kMaxListedChunks, in file order
    uint64_t Unlisted = 0;               // the chunks walked past those, counted only
    std::string Problem;                 // empty, or why the walk stopped before IEND
};

// Walks FileName's chunks until IEND, the end of the file, a chunk whose type is not four
// ASCII letters (zeros, say, where a file goes on without chunks), or one that cannot be
// complete (a length beyond 2^31 - 1 or beyond the bytes left). EFOpenError when it cannot be
// opened.
TPngChunkList ReadPngChunkList(const std::string& FileName);
// The same walk over bytes already open for reading (a file read into memory); In must seek.
TPngChunkList ReadPngChunkList(std::istream& In);
