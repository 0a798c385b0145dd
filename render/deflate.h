// Deflate compression (RFC 1951 streams, no zlib wrapper) for the PNG writer: LZ77 over a
// 32 KiB window with hash chains, then per block the cheapest of dynamic Huffman, fixed
// Huffman and stored coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

// The raw deflate stream of `size` bytes. Blocks that would not shrink are stored. The same
// input always gives the same bytes.
std::vector<std::uint8_t> deflate_compress(const std::uint8_t* data, std::size_t size);

// The code lengths deflate_compress uses: a Huffman code for `freq` with no code longer than
// `limit` bits. Unused symbols get 0, except that at least two symbols (of two or more) always
// get a code, so every code is complete.
std::vector<std::uint8_t> huffman_lengths(std::vector<std::uint32_t> freq, int limit);

}  // namespace render
