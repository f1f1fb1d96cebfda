// The whole-stream inflater against zlib's one-shot inflate: hand-made streams that break one
// rule of the format each, and streams that only just keep it, must be refused or accepted
// exactly as zlib does (and as the rule says), with the same bytes and the same input taken;
// so must zlib's own streams of every kind, long enough for the inflater's fast loop.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png/WholeInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bits in the order deflate sends them: values lowest bit first, Huffman codes first bit first.
class BitWriter {
public:
    BitWriter& Put(uint32_t Value, int Count) {
        for (int i = 0; i < Count; ++i) PutBit((Value >> i) & 1);
        return *this;
    }
    BitWriter& Code(uint32_t Code, int Length) {
        for (int i = Length - 1; i >= 0; --i) PutBit((Code >> i) & 1);
        return *this;
    }
    BitWriter& Align() {
        while (used_ != 0) PutBit(0);
        return *this;
    }
    BitWriter& Byte(uint8_t B) { return Put(B, 8); }
    Bytes Get() const {
        Bytes out = bytes_;
        if (used_) out.push_back(partial_);
        return out;
    }

private:
    void PutBit(uint32_t Bit) {
        partial_ = static_cast<uint8_t>(partial_ | (Bit << used_));
        if (++used_ == 8) {
            bytes_.push_back(partial_);
            partial_ = 0;
            used_ = 0;
        }
    }
    Bytes bytes_;
    uint8_t partial_ = 0;
    int used_ = 0;
};

// The canonical code of a set of lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& Lengths) {
    int count[16] = {};
    for (int l : Lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) next[len] = code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    std::vector<uint32_t> codes(Lengths.size());
    for (size_t s = 0; s < Lengths.size(); ++s)
        if (Lengths[s]) codes[s] = next[Lengths[s]]++;
    return codes;
}

// A Huffman code for writing, from its lengths.
struct Code {
    std::vector<int> Lengths;
    std::vector<uint32_t> Codes;
    explicit Code(std::vector<int> L) : Lengths(std::move(L)), Codes(CanonicalCodes(Lengths)) {}
    void Write(BitWriter& W, int Symbol) const {
        W.Code(Codes[static_cast<size_t>(Symbol)], Lengths[static_cast<size_t>(Symbol)]);
    }
};

Code FixedLit() {
    std::vector<int> l(288);
    for (int s = 0; s < 288; ++s) l[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return Code(l);
}
Code FixedDist() { return Code(std::vector<int>(32, 5)); }

// A length or a distance as its symbol and extra bits.
struct Coded {
    int Symbol;
    uint32_t Extra;
    int ExtraBits;
};
Coded LengthCode(int Length) {
    static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int i = 28; i >= 0; --i)
        if (Length >= base[i]) return {257 + i, static_cast<uint32_t>(Length - base[i]), extra[i]};
    return {0, 0, 0};
}
Coded DistanceCode(int Distance) {
    static const int base[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int i = 29; i >= 0; --i)
        if (Distance >= base[i]) return {i, static_cast<uint32_t>(Distance - base[i]), i < 4 ? 0 : i / 2 - 1};
    return {0, 0, 0};
}

void Match(BitWriter& W, const Code& Lit, const Code& Dist, int Length, int Distance) {
    const Coded l = LengthCode(Length);
    Lit.Write(W, l.Symbol);
    W.Put(l.Extra, l.ExtraBits);
    const Coded d = DistanceCode(Distance);
    Dist.Write(W, d.Symbol);
    W.Put(d.Extra, d.ExtraBits);
}

void Literals(BitWriter& W, const Code& Lit, const std::string& Text) {
    for (char c : Text) Lit.Write(W, static_cast<uint8_t>(c));
}

// The code-length code used by the dynamic headers below: complete, symbols 0 to 12 of four
// bits, 13 to 18 of five.
std::vector<int> CodeLengthLengths() {
    std::vector<int> l(19, 4);
    for (int s = 13; s < 19; ++s) l[static_cast<size_t>(s)] = 5;
    return l;
}
constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A code-length symbol with its extra bits, as the header sends it.
struct LengthSymbol {
    int Symbol;
    uint32_t Extra = 0;
};

// A dynamic block's header: HLIT, HDIST, the code-length code (ClLengths, 19 lengths) and the
// lengths as the code-length symbols given.
void DynamicHeader(BitWriter& W, bool Last, int Lit, int Dist, const std::vector<int>& ClLengths,
                   const std::vector<LengthSymbol>& Symbols) {
    W.Put(Last ? 1 : 0, 1).Put(2, 2);
    W.Put(static_cast<uint32_t>(Lit - 257), 5).Put(static_cast<uint32_t>(Dist - 1), 5).Put(19 - 4, 4);
    for (int i = 0; i < 19; ++i)
        W.Put(static_cast<uint32_t>(ClLengths[static_cast<size_t>(kCodeLengthOrder[i])]), 3);
    const Code cl(ClLengths);
    for (const LengthSymbol& s : Symbols) {
        cl.Write(W, s.Symbol);
        if (s.Symbol == 16) W.Put(s.Extra, 2);
        if (s.Symbol == 17) W.Put(s.Extra, 3);
        if (s.Symbol == 18) W.Put(s.Extra, 7);
    }
}

// Lengths sent one symbol each.
std::vector<LengthSymbol> Plain(const std::vector<int>& Lit, const std::vector<int>& Dist) {
    std::vector<LengthSymbol> out;
    for (int l : Lit) out.push_back({l});
    for (int l : Dist) out.push_back({l});
    return out;
}

// Lit/len lengths: the given symbols at the given lengths, every other symbol 0.
std::vector<int> Lengths(int Count, std::initializer_list<std::pair<int, int>> Set) {
    std::vector<int> l(static_cast<size_t>(Count), 0);
    for (auto [symbol, length] : Set) l[static_cast<size_t>(symbol)] = length;
    return l;
}

uint32_t Adler(const std::string& Text) {
    return static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(Text.data()), static_cast<uInt>(Text.size())));
}

// A zlib stream: the header (0x78 0x01 unless given), the blocks, the Adler-32 of Text.
Bytes Stream(const BitWriter& Blocks, const std::string& Text, uint8_t Cmf = 0x78, uint8_t Flg = 0x01) {
    Bytes out = {Cmf, Flg};
    const Bytes body = Blocks.Get();
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t a = Adler(Text);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(a >> shift));
    return out;
}

struct Result {
    bool Accepted = false;
    int64_t Used = 0;
    Bytes Out;
};

Result Zlib(const Bytes& In, size_t OutSize) {
    Result r;
    r.Out.assign(OutSize ? OutSize : 1, 0);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = r.Out.data();
    z.avail_out = static_cast<uInt>(OutSize);
    const int result = inflate(&z, Z_FINISH);
    r.Accepted = result == Z_STREAM_END && z.total_out == OutSize;
    r.Used = static_cast<int64_t>(z.total_in);
    r.Out.resize(OutSize);
    inflateEnd(&z);
    return r;
}

// Guard bytes on both sides of our output: zeros before it, so that a distance reaching before
// the start would read them and a lax inflater would make predictable bytes of them; a pattern
// after it. Neither may be written.
constexpr size_t kGuard = 64;
constexpr uint8_t kAfterGuard = 0xA5;

Result Ours(const Bytes& In, size_t OutSize) {
    Result r;
    Bytes space(kGuard + OutSize + kGuard, 0);
    std::fill(space.begin() + static_cast<std::ptrdiff_t>(kGuard + OutSize), space.end(), kAfterGuard);
    r.Accepted = wholeinflate::Inflate(In.data(), static_cast<int64_t>(In.size()), space.data() + kGuard,
                                       static_cast<int64_t>(OutSize), r.Used);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(space[i], 0) << "written before the output, " << kGuard - i << " bytes";
        EXPECT_EQ(space[kGuard + OutSize + i], kAfterGuard) << "written past the output, at " << i;
    }
    r.Out.assign(space.begin() + kGuard, space.begin() + static_cast<std::ptrdiff_t>(kGuard + OutSize));
    return r;
}

// Ours and zlib agree on In with room for OutSize bytes, and Accepted says what both do.
void ExpectAsZlib(const Bytes& In, size_t OutSize, bool Accepted) {
    const Result z = Zlib(In, OutSize);
    const Result o = Ours(In, OutSize);
    EXPECT_EQ(z.Accepted, Accepted) << "zlib";
    EXPECT_EQ(o.Accepted, Accepted) << "ours";
    if (o.Accepted && z.Accepted) {
        EXPECT_EQ(o.Used, z.Used);
        EXPECT_EQ(o.Out, z.Out);
    }
}

struct Case {
    const char* Name;
    Bytes In;
    size_t OutSize;
    bool Accepted;
};

Bytes FixedBlock(const std::string& Text, bool Last = true) {
    BitWriter w;
    w.Put(Last ? 1 : 0, 1).Put(1, 2);
    Literals(w, FixedLit(), Text);
    FixedLit().Write(w, 256);
    return Stream(w, Text);
}

std::vector<Case> HeaderAndBlockCases() {
    const std::string abc = "abc";
    BitWriter fixed;
    fixed.Put(1, 1).Put(1, 2);
    Literals(fixed, FixedLit(), abc);
    FixedLit().Write(fixed, 256);
    std::vector<Case> cases = {
        {"a fixed block", Stream(fixed, abc), 3, true},
        {"a header that is no multiple of 31", Stream(fixed, abc, 0x78, 0x02), 3, false},
        {"compression method 7", Stream(fixed, abc, 0x77, 0x09), 3, false},
        {"a window of 64 KiB", Stream(fixed, abc, 0x88, 0x1C), 3, false},
        {"a window of 256 bytes", Stream(fixed, abc, 0x08, 0x1D), 3, true},
        {"a preset dictionary", Stream(fixed, abc, 0x78, 0x20), 3, false},
    };
    // The header values above are chosen to be multiples of 31; check that they are.
    for (const Case& c : cases) {
        if (std::string(c.Name) != "a header that is no multiple of 31") {
            EXPECT_EQ((c.In[0] * 256 + c.In[1]) % 31, 0) << c.Name;
        }
    }

    BitWriter reserved;
    reserved.Put(1, 1).Put(3, 2);
    cases.push_back({"block type 3", Stream(reserved, ""), 0, false});

    const auto stored = [](uint16_t Length, uint16_t Inverse, const std::string& Data, bool Last) {
        BitWriter w;
        w.Put(Last ? 1 : 0, 1).Put(0, 2).Align().Put(Length, 16).Put(Inverse, 16);
        for (char c : Data) w.Byte(static_cast<uint8_t>(c));
        return w;
    };
    cases.push_back({"a stored block", Stream(stored(3, 0xFFFC, abc, true), abc), 3, true});
    cases.push_back({"a stored block whose length is not its inverse's",
                     Stream(stored(3, 0xFFFD, abc, true), abc), 3, false});
    {
        // An empty stored block, then a fixed block after the stored block's byte boundary.
        BitWriter w = stored(0, 0xFFFF, "", false);
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), abc);
        FixedLit().Write(w, 256);
        cases.push_back({"an empty stored block before the last", Stream(w, abc), 3, true});
    }
    {
        Bytes cut = Stream(stored(3, 0xFFFC, abc, true), abc);
        cut.erase(cut.end() - 5, cut.end());  // the last data byte and the checksum
        cases.push_back({"a stored block cut short", cut, 3, false});
    }

    // The fixed code's lit/len symbols 286 and 287 and distance symbols 30 and 31 have codes
    // but no meaning.
    for (int symbol : {286, 287}) {
        BitWriter w;
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), abc);
        FixedLit().Write(w, symbol);
        FixedDist().Write(w, 0);
        FixedLit().Write(w, 256);
        // The checksum and size are those of the symbol taken as a length of 258.
        const std::string lax = abc + std::string(258, 'c');
        cases.push_back({symbol == 286 ? "fixed lit/len symbol 286" : "fixed lit/len symbol 287",
                         Stream(w, lax), lax.size(), false});
    }
    for (int symbol : {30, 31}) {
        BitWriter w;
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), abc);
        FixedLit().Write(w, 257);
        FixedDist().Write(w, symbol);
        FixedLit().Write(w, 256);
        cases.push_back({symbol == 30 ? "fixed distance symbol 30" : "fixed distance symbol 31",
                         Stream(w, abc + abc), 6, false});
    }
    return cases;
}

TEST(WholeInflateRules, HeaderAndBlocksAsZlib) {
    for (const Case& c : HeaderAndBlockCases()) {
        SCOPED_TRACE(c.Name);
        ExpectAsZlib(c.In, c.OutSize, c.Accepted);
    }
}

// A dynamic block (the last) with the lit/len lengths Lit and distance lengths Dist, sent as
// Symbols (each length as it is unless given) under the code-length code Cl; Body writes its
// codes. The stream's checksum is that of Text, what Body is meant to give after Before.
template <typename F>
Bytes Dynamic(const std::vector<int>& Lit, const std::vector<int>& Dist, std::vector<LengthSymbol> Symbols,
              const std::vector<int>& Cl, F&& Body, const std::string& Text, const BitWriter& Before = {}) {
    if (Symbols.empty()) Symbols = Plain(Lit, Dist);
    BitWriter w = Before;
    DynamicHeader(w, true, static_cast<int>(Lit.size()), static_cast<int>(Dist.size()), Cl, Symbols);
    Body(w, Code(Lit), Code(Dist));
    return Stream(w, Text);
}

// "abcabc": a, b, c, then a match of 3 at distance 3.
Bytes DynamicAbc(const std::vector<int>& Lit, const std::vector<int>& Dist,
                 std::vector<LengthSymbol> Symbols = {}, const std::vector<int>& Cl = CodeLengthLengths()) {
    return Dynamic(
        Lit, Dist, std::move(Symbols), Cl,
        [](BitWriter& W, const Code& L, const Code& D) {
            Literals(W, L, "abc");
            Match(W, L, D, 3, 3);
            L.Write(W, 256);
        },
        "abcabc");
}

// a, b and the length 3 (symbol 257) at two bits, c and the end of block at three: complete.
std::vector<int> AbcLit() { return Lengths(258, {{'a', 2}, {'b', 2}, {'c', 3}, {256, 3}, {257, 2}}); }
// Distance symbols 2 (distance 3) and 3 at one bit each: complete.
const std::vector<int> kAbcDist = {0, 0, 1, 1};

std::vector<Case> DynamicCases() {
    std::vector<Case> cases;
    const std::vector<int> lit = AbcLit();
    cases.push_back({"a dynamic block", DynamicAbc(lit, kAbcDist), 6, true});
    {
        std::vector<int> many = lit;
        many.resize(287, 0);
        cases.push_back({"287 lit/len lengths", DynamicAbc(many, kAbcDist), 6, false});
        std::vector<int> far = kAbcDist;
        far.resize(31, 0);
        cases.push_back({"31 distance lengths", DynamicAbc(lit, far), 6, false});
        std::vector<int> most = lit;
        most.resize(286, 0);
        std::vector<int> thirty = kAbcDist;
        thirty.resize(30, 0);
        cases.push_back({"286 lit/len and 30 distance lengths", DynamicAbc(most, thirty), 6, true});
    }
    {
        // The code-length code: symbol 18 a bit shorter over-subscribes it, a bit longer
        // leaves it incomplete; one symbol alone is incomplete too; none sends every length as 0.
        std::vector<int> over = CodeLengthLengths();
        over[18] = 4;
        cases.push_back(
            {"an over-subscribed code-length code", DynamicAbc(lit, kAbcDist, {}, over), 6, false});
        std::vector<int> under = CodeLengthLengths();
        under[18] = 6;
        cases.push_back({"an incomplete code-length code", DynamicAbc(lit, kAbcDist, {}, under), 6, false});
        std::vector<int> single(19, 0);
        single[2] = 1;
        cases.push_back(
            {"a code-length code of one symbol", DynamicAbc(lit, kAbcDist, {{2}}, single), 6, false});
        cases.push_back({"a code-length code without symbols",
                         DynamicAbc(lit, kAbcDist, {{0}}, std::vector<int>(19, 0)), 6, false});
    }
    {
        // Three copies of no length for symbols 0 to 2, whose lengths are 0: a stream that
        // taking the missing length as 0 would accept.
        std::vector<LengthSymbol> first = {{16, 0}};
        const std::vector<LengthSymbol> plain = Plain(lit, kAbcDist);
        first.insert(first.end(), plain.begin() + 3, plain.end());
        cases.push_back({"a repeat of no previous length", DynamicAbc(lit, kAbcDist, first), 6, false});

        // All lengths but the last as they are, then three copies of the one before: two too many.
        std::vector<LengthSymbol> past = Plain(lit, kAbcDist);
        past.pop_back();
        past.push_back({16, 0});
        cases.push_back({"a repeat past the last length", DynamicAbc(lit, kAbcDist, past), 6, false});

        // 259 lit/len lengths, the last 0: three zeros (17) for it and the first two distance
        // lengths, a run from one table into the other.
        std::vector<int> wide = lit;
        wide.resize(259, 0);
        std::vector<LengthSymbol> crossing;
        for (size_t s = 0; s < 258; ++s) crossing.push_back({wide[s]});
        crossing.push_back({17, 0});
        crossing.push_back({1});
        crossing.push_back({1});
        cases.push_back({"a run of zeros across into the distance lengths",
                         DynamicAbc(wide, kAbcDist, crossing), 6, true});
        // The same run with a fourth zero (17 with 1 extra) runs over distance symbol 2 as well.
        crossing[258] = {17, 1};
        crossing.pop_back();
        cases.push_back({"a run of zeros one longer", DynamicAbc(wide, kAbcDist, crossing), 6, false});
        // 138 zeros (18 with 127 extra) from symbol 200: past every length.
        std::vector<LengthSymbol> longRun;
        for (size_t s = 0; s < 200; ++s) longRun.push_back({wide[s]});
        longRun.push_back({18, 127});
        cases.push_back({"a run of 138 zeros past the end", DynamicAbc(wide, kAbcDist, longRun), 6, false});
    }
    {
        const std::vector<int> noEnd = Lengths(258, {{'a', 2}, {'b', 2}, {'c', 2}, {257, 2}});
        cases.push_back({"no end-of-block code", DynamicAbc(noEnd, kAbcDist), 6, false});
        const std::vector<int> over = Lengths(258, {{'a', 1}, {'b', 2}, {'c', 3}, {256, 3}, {257, 2}});
        cases.push_back({"an over-subscribed lit/len code", DynamicAbc(over, kAbcDist), 6, false});
        const std::vector<int> under = Lengths(258, {{'a', 2}, {'b', 2}, {'c', 4}, {256, 3}, {257, 2}});
        cases.push_back({"an incomplete lit/len code", DynamicAbc(under, kAbcDist), 6, false});
        cases.push_back({"an over-subscribed distance code", DynamicAbc(lit, {1, 1, 1}), 6, false});
        cases.push_back({"an incomplete distance code of two bits", DynamicAbc(lit, {0, 0, 1, 2}), 6, false});
        // One distance code of one bit: its codeword 0 is distance 3, 1 is none.
        cases.push_back({"a distance code of one symbol", DynamicAbc(lit, {0, 0, 1}), 6, true});
        cases.push_back({"the unused codeword of a one-symbol distance code",
                         Dynamic(
                             lit, {0, 0, 1}, {}, CodeLengthLengths(),
                             [](BitWriter& W, const Code& L, const Code&) {
                                 Literals(W, L, "abc");
                                 L.Write(W, 257);
                                 W.Put(1, 1);
                                 L.Write(W, 256);
                             },
                             "abcabc"),
                         6, false});
    }
    {
        // No distance code at all: literals only are fine, a match is not.
        const auto literalsOnly = [](BitWriter& W, const Code& L, const Code&) {
            Literals(W, L, "abc");
            L.Write(W, 256);
        };
        cases.push_back({"no distance code, literals only",
                         Dynamic(AbcLit(), {0}, {}, CodeLengthLengths(), literalsOnly, "abc"), 3, true});
        cases.push_back({"no distance code, a match",
                         Dynamic(
                             AbcLit(), {0}, {}, CodeLengthLengths(),
                             [](BitWriter& W, const Code& L, const Code&) {
                                 Literals(W, L, "abc");
                                 L.Write(W, 257);
                                 W.Put(0, 8);
                                 L.Write(W, 256);
                             },
                             "abcabc"),
                         6, false});
    }
    {
        // A lit/len code of the end of block alone, at one bit, after a stored "abc": its
        // codeword 0 ends the block, 1 is no symbol.
        BitWriter before;
        before.Put(0, 1).Put(0, 2).Align().Put(3, 16).Put(0xFFFC, 16);
        for (char c : std::string("abc")) before.Byte(static_cast<uint8_t>(c));
        const std::vector<int> endOnly = Lengths(257, {{256, 1}});
        cases.push_back({"a lit/len code of one symbol",
                         Dynamic(
                             endOnly, {0}, {}, CodeLengthLengths(),
                             [](BitWriter& W, const Code&, const Code&) { W.Put(0, 1); }, "abc", before),
                         3, true});
        cases.push_back(
            {"the unused codeword of a one-symbol lit/len code",
             Dynamic(
                 endOnly, {0}, {}, CodeLengthLengths(),
                 [](BitWriter& W, const Code&, const Code&) { W.Put(1, 1).Put(0, 1); }, "abc", before),
             3, false});
    }
    return cases;
}

TEST(WholeInflateRules, DynamicBlocksAsZlib) {
    for (const Case& c : DynamicCases()) {
        SCOPED_TRACE(c.Name);
        ExpectAsZlib(c.In, c.OutSize, c.Accepted);
    }
}

std::vector<Case> OutputAndEndCases() {
    std::vector<Case> cases;
    const auto withMatch = [](int Distance, const std::string& Text) {
        BitWriter w;
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), "ab");
        Match(w, FixedLit(), FixedDist(), 3, Distance);
        FixedLit().Write(w, 256);
        return Stream(w, Text);
    };
    cases.push_back({"a distance of all the output so far", withMatch(2, "ababa"), 5, true});
    // The checksum is that of the output a distance taken as reaching zeros before the start
    // would give.
    cases.push_back(
        {"a distance before the output's start", withMatch(3, std::string("ab\0ab", 5)), 5, false});

    const Bytes abcd = FixedBlock("abcd");
    cases.push_back({"room for all the output", abcd, 4, true});
    cases.push_back({"more output than room", abcd, 3, false});
    cases.push_back({"less output than room", abcd, 5, false});
    cases.push_back({"the checksum cut short", Bytes(abcd.begin(), abcd.end() - 1), 4, false});
    cases.push_back({"the codes cut short", Bytes(abcd.begin(), abcd.end() - 6), 4, false});
    Bytes wrong = abcd;
    wrong.back() ^= 1;
    cases.push_back({"a wrong checksum", wrong, 4, false});
    Bytes tail = abcd;
    tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    cases.push_back({"bytes after the checksum", tail, 4, true});
    {
        // The room is full after the first block; an empty stored block and the end follow.
        BitWriter w;
        w.Put(0, 1).Put(1, 2);
        Literals(w, FixedLit(), "abc");
        FixedLit().Write(w, 256);
        w.Put(1, 1).Put(0, 2).Align().Put(0, 16).Put(0xFFFF, 16);
        cases.push_back({"an empty block after the room is full", Stream(w, "abc"), 3, true});
    }
    {
        // Output beyond the room in a later block: a literal after the room is full.
        BitWriter w;
        w.Put(0, 1).Put(1, 2);
        Literals(w, FixedLit(), "abc");
        FixedLit().Write(w, 256);
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), "d");
        FixedLit().Write(w, 256);
        cases.push_back({"a block after the room is full", Stream(w, "abcd"), 3, false});
    }
    return cases;
}

// The faults met where the inflater's fast loop runs: early in a block with plenty of input
// and room after them (500 more literals).
std::vector<Case> FastLoopCases() {
    const std::string more(500, 'a');
    std::vector<Case> cases;
    // Fault writes its codes after "ab"; the checksum and size are those of "ab", then Gives
    // (what an inflater lax about the fault would make of it), then the literals.
    const auto fixed = [&](const char* Name, auto&& Fault, const std::string& Gives, bool Accepted) {
        BitWriter w;
        w.Put(1, 1).Put(1, 2);
        Literals(w, FixedLit(), "ab");
        Fault(w);
        Literals(w, FixedLit(), more);
        FixedLit().Write(w, 256);
        const std::string text = "ab" + Gives + more;
        cases.push_back({Name, Stream(w, text), text.size(), Accepted});
    };
    fixed(
        "a match of the output so far", [](BitWriter& W) { Match(W, FixedLit(), FixedDist(), 3, 2); }, "aba",
        true);
    fixed(
        "a distance before the output's start", [](BitWriter& W) { Match(W, FixedLit(), FixedDist(), 3, 3); },
        std::string("\0ab", 3), false);
    fixed(
        "fixed lit/len symbol 286",
        [](BitWriter& W) {
            FixedLit().Write(W, 286);
            FixedDist().Write(W, 0);
        },
        std::string(258, 'b'), false);
    fixed(
        "fixed distance symbol 30",
        [](BitWriter& W) {
            FixedLit().Write(W, 257);
            FixedDist().Write(W, 30);
        },
        "aba", false);
    const auto dynamic = [&](const char* Name, const std::vector<int>& Dist, auto&& Fault) {
        cases.push_back({Name,
                         Dynamic(
                             AbcLit(), Dist, {}, CodeLengthLengths(),
                             [&](BitWriter& W, const Code& L, const Code& D) {
                                 Literals(W, L, "abc");
                                 Fault(W, L, D);
                                 Literals(W, L, more);
                                 L.Write(W, 256);
                             },
                             "abcabc" + more),
                         6 + more.size(), false});
    };
    dynamic("the unused codeword of a one-symbol distance code", {0, 0, 1},
            [](BitWriter& W, const Code& L, const Code&) {
                L.Write(W, 257);
                W.Put(1, 1);
            });
    dynamic("no distance code, a match", {0},
            [](BitWriter& W, const Code& L, const Code&) { L.Write(W, 257); });
    return cases;
}

TEST(WholeInflateRules, FaultsInTheFastLoopAsZlib) {
    for (const Case& c : FastLoopCases()) {
        SCOPED_TRACE(c.Name);
        ExpectAsZlib(c.In, c.OutSize, c.Accepted);
    }
}

TEST(WholeInflateRules, OutputAndEndAsZlib) {
    for (const Case& c : OutputAndEndCases()) {
        SCOPED_TRACE(c.Name);
        ExpectAsZlib(c.In, c.OutSize, c.Accepted);
    }
    const Bytes abcd = FixedBlock("abcd");
    Bytes tail = abcd;
    tail.insert(tail.end(), 20, 0xEE);
    const Result r = Ours(tail, 4);
    ASSERT_TRUE(r.Accepted);
    EXPECT_EQ(r.Used, static_cast<int64_t>(abcd.size())) << "the checksum is the last byte taken";
}

// The image data of a file that an earlier whole-stream inflater accepted and zlib refuses: a
// code of an incomplete Huffman code that no symbol has.
TEST(WholeInflateRules, RefusesTheStreamAnEarlierInflaterTook) {
    std::ifstream in(std::string(SOLVINA_SOURCE_DIR) +
                         "/tests/data/crashers/fuzz_png_whole/crash-de5b9315f3319f412dbf0666d18ca52ef18d37a9",
                     std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 0x3Au + 0x35u);
    // One IDAT of 0x35 bytes at 0x3A; 32 rows of a filter byte and 32 grey samples.
    const Bytes data(file.begin() + 0x3A, file.begin() + 0x3A + 0x35);
    ExpectAsZlib(data, 32 * 33, false);
}

// zlib's own streams at every level and strategy, of data with matches at every kind of
// distance (1, below 8, below 16, longer) and of long runs, much longer than the fast loop's
// margins, so that its literals, copies and refills all run, also across checksum pieces.
TEST(WholeInflateRules, ZlibStreamsOfEveryKindAsZlib) {
    Bytes raw;
    uint32_t state = 99;
    const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    while (raw.size() < 400000) {
        const uint32_t kind = next() % 6;
        const size_t n = 3 + next() % 300;
        const size_t distance = kind == 0   ? 1
                                : kind == 1 ? 2 + next() % 6
                                : kind == 2 ? 8 + next() % 8
                                            : 16 + next() % 5000;
        if (kind == 5 || raw.size() < distance) {
            for (size_t i = 0; i < n; ++i) raw.push_back(static_cast<uint8_t>(next()));
        } else {
            for (size_t i = 0; i < n; ++i) raw.push_back(raw[raw.size() - distance]);
        }
    }
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE("strategy " + std::to_string(strategy) + ", level " + std::to_string(level));
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
            Bytes out(deflateBound(&z, raw.size()));
            z.next_in = raw.data();
            z.avail_in = static_cast<uInt>(raw.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            out.resize(z.total_out);
            deflateEnd(&z);
            const Result o = Ours(out, raw.size());
            ASSERT_TRUE(o.Accepted);
            EXPECT_EQ(o.Used, static_cast<int64_t>(out.size()));
            EXPECT_TRUE(o.Out == raw);
            ExpectAsZlib(out, raw.size() - 1, false);
            ExpectAsZlib(Bytes(out.begin(), out.end() - 1), raw.size(), false);
        }
    }
}

}  // namespace
