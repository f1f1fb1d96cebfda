// WholeInflate: a zlib stream inflated whole, from one buffer into another, with the rules of
// zlib's own inflate.
#include "png/WholeInflate.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "png/PngKernels.h"

namespace wholeinflate {
namespace {

// ---- decoding tables -----------------------------------------------------------------------
//
// A table entry is 32 bits: the bits the code takes (its whole length, 1 to 15) in the low byte;
// the extra bits of a length or distance (or, for a subtable link, the subtable's index bits) in
// bits 8 to 11; the kind flags in bits 12 to 15; the value in the high half: the literal byte,
// the base of a length or distance, or a subtable's offset in the table. An entry of neither a
// literal, an end of block, a link nor an invalid code is a length (lit/len table) or a
// distance (distance table). Codes no longer than the root bits are found with one lookup of the
// next root bits; a longer code's first root bits lead to a subtable indexed by the bits after.
constexpr uint32_t kInvalid = 1u << 12;  // no symbol has this code, or the symbol is not valid
constexpr uint32_t kEndOfBlock = 1u << 13;
constexpr uint32_t kLink = 1u << 14;
constexpr uint32_t kLiteral = 1u << 15;

constexpr int kMaxCodeBits = 15;
constexpr int kLitRootBits = 10;
constexpr int kDistRootBits = 8;
constexpr int kCodeLengthBits = 7;
constexpr int kLitSymbols = 288;  // the fixed code's count; a dynamic block has at most 286
constexpr int kDistSymbols = 32;  // likewise; at most 30
constexpr int kMaxDynamicLit = 286;
constexpr int kMaxDynamicDist = 30;
constexpr int kCodeLengthSymbols = 19;

// Every root entry, then at most one subtable of 2^(15 - root bits) entries per symbol.
constexpr int kLitTableSize = (1 << kLitRootBits) + kMaxDynamicLit * (1 << (kMaxCodeBits - kLitRootBits));
constexpr int kDistTableSize = (1 << kDistRootBits) + kDistSymbols * (1 << (kMaxCodeBits - kDistRootBits));

constexpr uint32_t Entry(uint32_t Value, uint32_t Extra, uint32_t Flags) {
    return Value << 16 | Extra << 8 | Flags;
}
constexpr uint32_t CodeBits(uint32_t E) { return E & 0x3F; }
constexpr uint32_t Extra(uint32_t E) { return (E >> 8) & 0xF; }
constexpr uint32_t Value(uint32_t E) { return E >> 16; }

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block stores the lengths of the code-length code.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

uint32_t LitEntry(int Symbol) {
    if (Symbol < 256) return Entry(static_cast<uint32_t>(Symbol), 0, kLiteral);
    if (Symbol == 256) return kEndOfBlock;
    if (Symbol < 286) return Entry(kLengthBase[Symbol - 257], kLengthExtra[Symbol - 257], 0);
    return kInvalid;  // 286 and 287: in the fixed code's table, but no length
}

uint32_t DistEntry(int Symbol) {
    if (Symbol < 30) return Entry(kDistBase[Symbol], kDistExtra[Symbol], 0);
    return kInvalid;  // 30 and 31, in the fixed code's table only
}

uint32_t CodeLengthEntry(int Symbol) { return Entry(static_cast<uint32_t>(Symbol), 0, 0); }

enum class TIncomplete {
    Refused,  // the code-length code: complete or nothing
    OneBit,   // lit/len and distance codes: also a single code of one bit, or none at all
};

// Fills Table (2^RootBits entries and the subtables behind them) for the canonical code of
// the Count code lengths at Lengths, each symbol's entry made by EntryOf. False when the
// lengths over-subscribe the code, or leave it incomplete where that is refused: a code whose
// longest length is 1 (one symbol), or that has no symbol at all, is kept under OneBit, its
// unused codewords invalid.
template <typename EntryOf>
bool BuildTable(const uint8_t* Lengths, int Count, int RootBits, TIncomplete Rule, EntryOf&& Of,
                uint32_t* Table) {
    int count[kMaxCodeBits + 1] = {};
    for (int s = 0; s < Count; ++s) ++count[Lengths[s]];
    count[0] = 0;
    int longest = 0;
    int32_t left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return false;  // over-subscribed
        if (count[len]) longest = len;
    }
    if (left > 0 && (Rule == TIncomplete::Refused || longest > 1)) return false;

    const int rootSize = 1 << RootBits;
    for (int i = 0; i < rootSize; ++i) Table[i] = kInvalid;
    if (longest == 0) return true;

    // Canonical codes, first of each length, then bit-reversed: the stream sends a code's
    // first bit first, and the bit buffer holds the next bit lowest.
    uint32_t next[kMaxCodeBits + 2] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
        next[len] = code;
    }
    uint8_t subBits[1 << kLitRootBits] = {};
    uint16_t reversed[kLitSymbols];
    for (int s = 0; s < Count; ++s) {
        const int len = Lengths[s];
        if (len == 0) continue;
        uint32_t c = next[len]++;
        uint32_t r = 0;
        for (int i = 0; i < len; ++i, c >>= 1) r = (r << 1) | (c & 1);
        reversed[s] = static_cast<uint16_t>(r);
        if (len > RootBits) {
            uint8_t& sub = subBits[r & static_cast<uint32_t>(rootSize - 1)];
            if (len - RootBits > sub) sub = static_cast<uint8_t>(len - RootBits);
        }
    }
    // The subtables, one per root prefix of long codes, behind the root entries.
    uint32_t end = static_cast<uint32_t>(rootSize);
    for (int s = 0; s < Count; ++s) {
        const int len = Lengths[s];
        if (len <= RootBits) continue;
        const uint32_t prefix = reversed[s] & static_cast<uint32_t>(rootSize - 1);
        if (Table[prefix] & kLink) continue;
        const uint32_t bits = subBits[prefix];
        Table[prefix] = Entry(end, bits, kLink);
        for (uint32_t i = 0; i < (1u << bits); ++i) Table[end + i] = kInvalid;
        end += 1u << bits;
    }
    for (int s = 0; s < Count; ++s) {
        const int len = Lengths[s];
        if (len == 0) continue;
        const uint32_t entry = Of(s) | static_cast<uint32_t>(len);
        const uint32_t r = reversed[s];
        if (len <= RootBits) {
            for (uint32_t i = r; i < static_cast<uint32_t>(rootSize); i += 1u << len) Table[i] = entry;
        } else {
            const uint32_t link = Table[r & static_cast<uint32_t>(rootSize - 1)];
            const uint32_t size = 1u << Extra(link);
            for (uint32_t i = r >> RootBits; i < size; i += 1u << (len - RootBits))
                Table[Value(link) + i] = entry;
        }
    }
    return true;
}

struct TTables {
    uint32_t Lit[kLitTableSize];
    uint32_t Dist[kDistTableSize];
};

const TTables& FixedTables() {
    static const TTables* const fixed = [] {
        auto* t = new TTables;
        uint8_t lengths[kLitSymbols];
        for (int s = 0; s < kLitSymbols; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        BuildTable(lengths, kLitSymbols, kLitRootBits, TIncomplete::Refused, LitEntry, t->Lit);
        for (int s = 0; s < kDistSymbols; ++s) lengths[s] = 5;
        BuildTable(lengths, kDistSymbols, kDistRootBits, TIncomplete::Refused, DistEntry, t->Dist);
        return t;
    }();
    return *fixed;
}

// ---- the decoder ---------------------------------------------------------------------------

// The bit buffer is filled a word at a time, in the little-endian order of every machine the
// codec runs on.
static_assert(std::endian::native == std::endian::little, "the bit buffer is filled little-endian");

inline uint64_t Load64(const uint8_t* P) {
    uint64_t v;
    std::memcpy(&v, P, 8);
    return v;
}

inline void Copy8(uint8_t* Dst, const uint8_t* Src) { std::memcpy(Dst, Src, 8); }

inline void Copy16(uint8_t* Dst, const uint8_t* Src) { std::memcpy(Dst, Src, 16); }

// The fast loop runs while this many input bytes remain (two refills of 8 bytes) and while this
// much room is left for output: two literals, or a literal and a match of 258 bytes whose last
// word copy runs up to 15 bytes past it.
constexpr int64_t kFastInput = 16;
constexpr int64_t kFastOutput = 1 + 258 + 16;
// The Adler-32 is taken over each piece of this many bytes as it is finished, still in cache.
constexpr int64_t kChecksumPiece = 64 * 1024;

struct TDecoder {
    const uint8_t* In;
    int64_t InSize;
    // The next byte to load. Past the end the bit buffer is filled with zeros and Pos goes on
    // counting, so that bits taken past the end show in the bytes consumed.
    int64_t Pos = 0;
    // The next bits, lowest first: Count of them are valid; the bits above them are zero or
    // the input's bytes at their places, so that loading those bytes again changes nothing.
    uint64_t Bits = 0;
    uint32_t Count = 0;

    uint8_t* const OutStart;
    uint8_t* const OutEnd;
    uint8_t* Out;
    uint8_t* Checked;  // the Adler-32 covers OutStart up to here
    uint32_t Adler = 1;

    TDecoder(const uint8_t* In_, int64_t InSize_, uint8_t* Out_, int64_t OutSize)
        : In(In_), InSize(InSize_), OutStart(Out_), OutEnd(Out_ + OutSize), Out(Out_), Checked(Out_) {}

    // At least 56 bits, from an unaligned 8-byte load; only while 8 bytes remain.
    void RefillFast() {
        Bits |= Load64(In + Pos) << Count;
        Pos += (63 - Count) >> 3;
        Count |= 56;
    }

    // At least 56 bits, byte by byte, zeros past the end. False once the bits held are all
    // past the end: the stream is cut, and decoding on would only make up output.
    bool Refill() {
        if (InSize - Pos >= 8) {
            RefillFast();
            return true;
        }
        while (Count < 56) {
            const uint64_t byte = Pos < InSize ? In[Pos] : 0;
            Bits |= byte << Count;
            ++Pos;
            Count += 8;
        }
        return Pos <= InSize + 8;
    }

    uint32_t Peek(uint32_t N) const { return static_cast<uint32_t>(Bits & ((uint64_t{1} << N) - 1)); }
    void Drop(uint32_t N) {
        Bits >>= N;
        Count -= N;
    }
    uint32_t Take(uint32_t N) {
        const uint32_t v = Peek(N);
        Drop(N);
        return v;
    }

    // Where the next unread bit lies, in whole bytes (a byte partly read counts as read).
    int64_t BytesTaken() const { return Pos - Count / 8; }

    void Checksum() {
        Adler = pngkernels::Kernels().Adler32(Adler, Checked, Out - Checked);
        Checked = Out;
    }

    bool Stored();
    bool Dynamic(TTables& Tables);
    bool Codes(const uint32_t* Lit, const uint32_t* Dist);
};

bool TDecoder::Stored() {
    Drop(Count & 7);
    if (!Refill()) return false;
    const uint32_t length = Take(16);
    const uint32_t inverse = Take(16);
    if (length != (~inverse & 0xFFFF)) return false;
    // Count is a whole number of bytes now: the block's bytes start that many bytes back.
    const int64_t start = BytesTaken();
    if (start > InSize || InSize - start < length || OutEnd - Out < length) return false;
    if (length) std::memcpy(Out, In + start, length);
    Out += length;
    Pos = start + length;
    Bits = 0;
    Count = 0;
    return true;
}

bool TDecoder::Dynamic(TTables& Tables) {
    if (!Refill()) return false;
    const int lit = static_cast<int>(Take(5)) + 257;
    const int dist = static_cast<int>(Take(5)) + 1;
    const int lengthCodes = static_cast<int>(Take(4)) + 4;
    if (lit > kMaxDynamicLit || dist > kMaxDynamicDist) return false;
    uint8_t codeLengths[kCodeLengthSymbols] = {};
    for (int i = 0; i < lengthCodes; ++i) {
        if (Count < 3 && !Refill()) return false;
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(3));
    }
    // The code-length code must be complete; one without any symbol decodes every length as
    // 0, which leaves the end-of-block code out, and is refused at once.
    uint32_t* const table = Tables.Dist;  // free until the distance code is built
    if (!BuildTable(codeLengths, kCodeLengthSymbols, kCodeLengthBits, TIncomplete::Refused, CodeLengthEntry,
                    table))
        return false;
    uint8_t lengths[kMaxDynamicLit + kMaxDynamicDist];
    const int total = lit + dist;
    int have = 0;
    while (have < total) {
        // A code of 7 bits and 7 extra bits at most.
        if (Count < 14 && !Refill()) return false;
        const uint32_t e = table[Peek(kCodeLengthBits)];
        Drop(CodeBits(e));
        const uint32_t symbol = Value(e);
        if (symbol < 16) {
            lengths[have++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        int times = 0;
        if (symbol == 16) {
            if (have == 0) return false;
            repeated = lengths[have - 1];
            times = 3 + static_cast<int>(Take(2));
        } else if (symbol == 17) {
            times = 3 + static_cast<int>(Take(3));
        } else {
            times = 11 + static_cast<int>(Take(7));
        }
        // A run may cross from the lit/len lengths into the distance lengths, not past them.
        if (times > total - have) return false;
        std::memset(lengths + have, repeated, static_cast<size_t>(times));
        have += times;
    }
    if (lengths[256] == 0) return false;
    return BuildTable(lengths, lit, kLitRootBits, TIncomplete::OneBit, LitEntry, Tables.Lit) &&
           BuildTable(lengths + lit, dist, kDistRootBits, TIncomplete::OneBit, DistEntry, Tables.Dist);
}

// One block's codes up to its end-of-block code: false on an invalid code, a distance before
// the output's start, more output than there is room for, or a stream cut short.
bool TDecoder::Codes(const uint32_t* Lit, const uint32_t* Dist) {
    constexpr uint64_t kLitMask = (1u << kLitRootBits) - 1;
    constexpr uint64_t kDistMask = (1u << kDistRootBits) - 1;
    const auto lookupLit = [&](uint64_t B) {
        uint32_t e = Lit[B & kLitMask];
        if (e & kLink) e = Lit[Value(e) + ((B >> kLitRootBits) & ((1u << Extra(e)) - 1))];
        return e;
    };
    const auto lookupDist = [&](uint64_t B) {
        uint32_t e = Dist[B & kDistMask];
        if (e & kLink) e = Dist[Value(e) + ((B >> kDistRootBits) & ((1u << Extra(e)) - 1))];
        return e;
    };

    // While input and room are plentiful: no bounds checks but these. After a refill 56 bits
    // are held: two codes of 15 bits, or a code and a length of 15 + 5; a distance of 15 + 13
    // bits comes after a refill of its own.
    // The input and the output's start in locals: the output's byte stores could otherwise
    // alias the members, which would then be loaded again after each.
    const uint8_t* const in = In;
    uint8_t* const outStart = OutStart;
    const int64_t inFast = InSize - kFastInput;
    uint8_t* const outFast = OutEnd - OutStart > kFastOutput ? OutEnd - kFastOutput : OutStart;
    for (;;) {
        uint8_t* const pieceEnd = outFast - Checked > kChecksumPiece ? Checked + kChecksumPiece : outFast;
        uint8_t* out = Out;
        int64_t pos = Pos;
        uint64_t bits = Bits;
        uint32_t count = Count;
        bool fail = false;
        bool end = false;
        if (!(pos <= inFast && out < pieceEnd)) break;
        // The next code's entry is looked up ahead, at the end of the step before: its load
        // overlaps the copy of the match.
        bits |= Load64(in + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
        uint32_t e = lookupLit(bits);
        while (pos <= inFast && out < pieceEnd) {
            if (e & kLiteral) {
                bits >>= CodeBits(e);
                count -= CodeBits(e);
                *out++ = static_cast<uint8_t>(Value(e));
                e = lookupLit(bits);
                if (e & kLiteral) {
                    bits >>= CodeBits(e);
                    count -= CodeBits(e);
                    *out++ = static_cast<uint8_t>(Value(e));
                    // A third literal, or a length after two: 26 bits are left for it.
                    e = lookupLit(bits);
                    if (e & kLiteral) {
                        bits >>= CodeBits(e);
                        count -= CodeBits(e);
                        *out++ = static_cast<uint8_t>(Value(e));
                        bits |= Load64(in + pos) << count;
                        pos += (63 - count) >> 3;
                        count |= 56;
                        e = lookupLit(bits);
                        continue;
                    }
                }
            }
            if (e & (kEndOfBlock | kInvalid)) {
                if (e & kInvalid) {
                    fail = true;
                } else {
                    bits >>= CodeBits(e);
                    count -= CodeBits(e);
                    end = true;
                }
                break;
            }
            bits >>= CodeBits(e);
            count -= CodeBits(e);
            const uint32_t length = Value(e) + static_cast<uint32_t>(bits & ((uint64_t{1} << Extra(e)) - 1));
            bits >>= Extra(e);
            count -= Extra(e);

            bits |= Load64(in + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
            const uint32_t d = lookupDist(bits);
            if (d & kInvalid) {
                fail = true;
                break;
            }
            bits >>= CodeBits(d);
            count -= CodeBits(d);
            const uint32_t distance =
                Value(d) + static_cast<uint32_t>(bits & ((uint64_t{1} << Extra(d)) - 1));
            bits >>= Extra(d);
            count -= Extra(d);
            if (distance > static_cast<uint64_t>(out - outStart)) {
                fail = true;
                break;
            }
            bits |= Load64(in + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
            e = lookupLit(bits);
            // Word copies may run up to 15 bytes past the match: the room kept allows it, and
            // later output overwrites them.
            uint8_t* dst = out;
            uint8_t* const stop = out + length;
            const uint8_t* src = out - distance;
            if (distance >= 16) {
                do {
                    Copy16(dst, src);
                    dst += 16;
                    src += 16;
                } while (dst < stop);
            } else if (distance >= 8) {
                do {
                    Copy8(dst, src);
                    dst += 8;
                    src += 8;
                } while (dst < stop);
            } else if (distance == 1) {
                const uint64_t v = uint64_t{*src} * 0x0101010101010101u;
                do {
                    std::memcpy(dst, &v, 8);
                    dst += 8;
                } while (dst < stop);
            } else {
                // The first 8 bytes one by one; after them the bytes repeat with a period of
                // the smallest multiple of the distance of 8 or more, which word copies keep.
                for (int i = 0; i < 8; ++i) dst[i] = src[i];
                dst += 8;
                const uint32_t period = distance * ((8 + distance - 1) / distance);
                while (dst < stop) {
                    Copy8(dst, dst - period);
                    dst += 8;
                }
            }
            out = stop;
        }
        Out = out;
        Pos = pos;
        Bits = bits;
        Count = count;
        if (fail) return false;
        if (end) return true;
        if (Out - Checked >= kChecksumPiece) Checksum();
        if (!(Pos <= inFast && Out < outFast)) break;
    }

    // Near the end of the input or the output: every bound checked.
    for (;;) {
        if (!Refill()) return false;
        const uint32_t e = lookupLit(Bits);
        if (e & kInvalid) return false;
        Drop(CodeBits(e));
        if (e & kLiteral) {
            if (Out == OutEnd) return false;
            *Out++ = static_cast<uint8_t>(Value(e));
            continue;
        }
        if (e & kEndOfBlock) return true;
        const uint32_t length = Value(e) + Take(Extra(e));
        if (!Refill()) return false;
        const uint32_t d = lookupDist(Bits);
        if (d & kInvalid) return false;
        Drop(CodeBits(d));
        const uint32_t distance = Value(d) + Take(Extra(d));
        if (distance > static_cast<uint64_t>(Out - OutStart) || length > static_cast<uint64_t>(OutEnd - Out))
            return false;
        const uint8_t* src = Out - distance;
        for (uint32_t i = 0; i < length; ++i) Out[i] = src[i];
        Out += length;
    }
}

}  // namespace

bool Inflate(const uint8_t* In, int64_t InSize, uint8_t* Out, int64_t OutSize, int64_t& Used) {
    Used = 0;
    // zlib counts both sides in 32 bits.
    if (InSize < 2 || OutSize < 0 || InSize > UINT32_MAX || OutSize > UINT32_MAX) return false;
    // The header: a multiple of 31, deflate, a window of at most 32 KiB, no preset dictionary.
    const uint32_t cmf = In[0];
    const uint32_t flg = In[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) return false;

    TDecoder z(In, InSize, Out, OutSize);
    z.Pos = 2;
    TTables* dynamic = nullptr;
    bool last = false;
    bool good = true;
    while (good && !last) {
        if (!z.Refill()) {
            good = false;
            break;
        }
        last = z.Take(1) != 0;
        switch (z.Take(2)) {
            case 0: good = z.Stored(); break;
            case 1: good = z.Codes(FixedTables().Lit, FixedTables().Dist); break;
            case 2:
                if (!dynamic) dynamic = new (std::nothrow) TTables;
                good = dynamic && z.Dynamic(*dynamic) && z.Codes(dynamic->Lit, dynamic->Dist);
                break;
            default: good = false; break;
        }
        // A block cut short may have read zeros past the end as its code.
        good = good && z.BytesTaken() <= InSize;
        if (z.Out - z.Checked >= kChecksumPiece) z.Checksum();
    }
    delete dynamic;
    if (!good || z.Out != z.OutEnd) return false;
    z.Drop(z.Count & 7);
    const int64_t at = z.BytesTaken();
    if (at > InSize - 4) return false;
    z.Checksum();
    const uint32_t stored =
        uint32_t{In[at]} << 24 | uint32_t{In[at + 1]} << 16 | uint32_t{In[at + 2]} << 8 | In[at + 3];
    if (stored != z.Adler) return false;
    Used = at + 4;
    return true;
}

}  // namespace wholeinflate
