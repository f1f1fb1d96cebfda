// WholeInflate: the decoder's inflater for a zlib stream held whole in memory whose output
// size is known: one call from the first byte to the checksum, without the streaming loop's
// stops, its window copies or its state kept between calls. It accepts a stream exactly when
// zlib's own one-shot inflate (window bits 15, all the input and OutSize bytes of room given
// at once, Z_FINISH) ends it with exactly OutSize bytes; anything else is refused, so the
// caller's answer for a broken stream stays the streaming loop's.
#pragma once

#include <cstdint>

namespace wholeinflate {

// Inflates the zlib stream at the start of In (InSize bytes) into exactly OutSize bytes at
// Out and checks its Adler-32. True with Used = the bytes the stream took, its four checksum
// bytes included (nothing behind them is read); false for anything zlib would not end so:
// a bad header or a preset dictionary, a bad block, an invalid or incomplete code, a distance
// reaching before the output's start, fewer or more bytes than OutSize, a stream cut short,
// a wrong checksum. On false, Out holds no defined bytes. Out needs no spare bytes behind it.
bool Inflate(const uint8_t* In, int64_t InSize, uint8_t* Out, int64_t OutSize, int64_t& Used);

}  // namespace wholeinflate
