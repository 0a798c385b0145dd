// Deflate compression: hash-chain LZ77 with one-step lazy matching; the symbols of each block
// are coded with whichever of dynamic Huffman, fixed Huffman or stored blocks is shortest.
#include "render/deflate.h"

#include <algorithm>
#include <array>

namespace render {
namespace {

constexpr int kWindow = 32768;  // largest distance a deflate stream can refer back
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;                   // hash of the next 3 bytes
constexpr int kMaxChain = 48;                   // candidates tried per position: bounded time
constexpr int kLazyLimit = 32;                  // matches this long are taken without looking ahead
constexpr std::size_t kBlockSymbols = 1 << 15;  // symbols per block before it is written
constexpr std::size_t kStoredMax = 65535;       // bytes one stored block can hold

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the lengths of the code-length code are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Match length -> length code index, distance -> distance code.
struct CodeTables {
  std::array<std::uint8_t, kMaxMatch + 1> length_code{};
  std::array<std::uint8_t, kWindow + 1> dist_code{};
  CodeTables() {
    for (int c = 0; c < 29; ++c)
      for (int l = kLengthBase[c]; l < (c == 28 ? kMaxMatch + 1 : kLengthBase[c + 1]); ++l)
        length_code[l] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 30; ++c)
      for (int d = kDistBase[c]; d < (c == 29 ? kWindow + 1 : kDistBase[c + 1]); ++d)
        dist_code[d] = static_cast<std::uint8_t>(c);
  }
};

const CodeTables& code_tables() {
  static const CodeTables t;
  return t;
}

// Bits in deflate order: least significant first, bytes filled from their low end.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t bits, int n) {
    acc_ |= static_cast<std::uint64_t>(bits) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads with zero bits to the next byte boundary.
  void align() {
    if (count_ > 0) put(0, 8 - count_);
  }
  // Appends whole bytes; the writer must be aligned.
  void bytes(const std::uint8_t* data, std::size_t n) { out_.insert(out_.end(), data, data + n); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// Canonical codes for the lengths, bit-reversed so they can be written least significant first.
std::vector<std::uint16_t> canonical_codes(const std::vector<std::uint8_t>& len) {
  int count[16] = {0};
  for (std::uint8_t l : len)
    if (l) ++count[l];
  int next[16] = {0};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint16_t> codes(len.size(), 0);
  for (std::size_t s = 0; s < len.size(); ++s) {
    if (!len[s]) continue;
    const int code = next[len[s]]++;
    int reversed = 0;
    for (int b = 0; b < len[s]; ++b) reversed |= ((code >> b) & 1) << (len[s] - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

// One LZ77 symbol: a literal byte (dist 0) or a match of `value` bytes `dist` back.
struct Symbol {
  std::uint16_t value, dist;
};

// A code-length code symbol with its extra bits.
struct LengthSymbol {
  std::uint8_t symbol, extra;
};

// Run-length codes the lengths with 16 (repeat previous 3-6), 17 (zeros 3-10), 18 (zeros 11-138).
std::vector<LengthSymbol> run_length(const std::vector<std::uint8_t>& lens) {
  std::vector<LengthSymbol> out;
  for (std::size_t i = 0; i < lens.size();) {
    const std::uint8_t l = lens[i];
    std::size_t run = 1;
    while (i + run < lens.size() && lens[i + run] == l) ++run;
    i += run;
    if (l == 0) {
      while (run >= 11) {
        const std::size_t r = std::min<std::size_t>(run, 138);
        out.push_back({18, static_cast<std::uint8_t>(r - 11)});
        run -= r;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({l, 0});
      --run;
      while (run >= 3) {
        const std::size_t r = std::min<std::size_t>(run, 6);
        out.push_back({16, static_cast<std::uint8_t>(r - 3)});
        run -= r;
      }
    }
    for (; run > 0; --run) out.push_back({l, 0});
  }
  return out;
}

constexpr int kLengthSymbolExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

class Compressor {
 public:
  Compressor(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
      : data_(data),
        size_(size),
        bits_(out),
        head_(std::size_t(1) << kHashBits, -1),
        prev_(kWindow, -1) {
    reset_counts();
  }

  void run() {
    std::size_t p = 0;
    int len = 0, dist = 0;
    bool cached = false;  // len/dist already hold the match at p
    while (p < size_) {
      if (symbols_.size() >= kBlockSymbols) write_block(p, false);
      if (!cached) len = find(p, dist);
      cached = false;
      insert(p);
      if (len == 0) {
        literal(data_[p++]);
        continue;
      }
      if (len < kLazyLimit && p + 1 < size_) {
        int dist2 = 0;
        const int len2 = find(p + 1, dist2);
        if (len2 > len) {  // a longer match one byte later: this byte goes out as a literal
          literal(data_[p++]);
          len = len2, dist = dist2, cached = true;
          continue;
        }
      }
      match(len, dist);
      for (std::size_t q = p + 1; q < p + static_cast<std::size_t>(len); ++q) insert(q);
      p += static_cast<std::size_t>(len);
    }
    write_block(size_, true);
    bits_.align();
  }

 private:
  std::uint32_t hash(std::size_t p) const {
    const std::uint32_t v =
        data_[p] | (std::uint32_t(data_[p + 1]) << 8) | (std::uint32_t(data_[p + 2]) << 16);
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }

  void insert(std::size_t p) {
    if (p + 3 > size_) return;
    std::int64_t& h = head_[hash(p)];
    prev_[p & (kWindow - 1)] = h;
    h = static_cast<std::int64_t>(p);
  }

  // Longest match (at least 3 bytes) for position p among the chain's candidates; 0 if none.
  int find(std::size_t p, int& dist) const {
    if (p + 3 > size_) return 0;
    const int max_len = static_cast<int>(std::min<std::size_t>(kMaxMatch, size_ - p));
    const std::int64_t oldest = static_cast<std::int64_t>(p) - kWindow;  // candidates must be newer
    const std::uint8_t* here = data_ + p;
    int best = 2, best_dist = 0;
    std::int64_t cand = head_[hash(p)];
    for (int chain = kMaxChain; cand > oldest && cand >= 0 && chain > 0; --chain) {
      const std::uint8_t* there = data_ + cand;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        int l = 0;
        while (l < max_len && there[l] == here[l]) ++l;
        if (l > best) {
          best = l;
          best_dist = static_cast<int>(static_cast<std::int64_t>(p) - cand);
          if (l >= max_len) break;
        }
      }
      cand = prev_[cand & (kWindow - 1)];
    }
    if (best < 3 || (best == 3 && best_dist > 4096))
      return 0;  // a far 3-byte match costs more than literals
    dist = best_dist;
    return best;
  }

  void literal(std::uint8_t b) {
    symbols_.push_back({b, 0});
    ++lit_freq_[b];
  }

  void match(int len, int dist) {
    const CodeTables& t = code_tables();
    symbols_.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)});
    const int lc = t.length_code[len], dc = t.dist_code[dist];
    ++lit_freq_[257 + lc];
    ++dist_freq_[dc];
    extra_bits_ += kLengthExtra[lc] + kDistExtra[dc];
  }

  void reset_counts() {
    symbols_.clear();
    lit_freq_.assign(286, 0);
    dist_freq_.assign(30, 0);
    lit_freq_[256] = 1;  // end of block
    extra_bits_ = 0;
  }

  static std::uint64_t cost(const std::vector<std::uint32_t>& freq,
                            const std::vector<std::uint8_t>& len) {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) bits += std::uint64_t(freq[s]) * len[s];
    return bits;
  }

  // Writes the symbols gathered since the last block (raw bytes block_start_..end).
  void write_block(std::size_t end, bool last) {
    // Dynamic Huffman: trees, their run-length coded lengths and the code-length code.
    const std::vector<std::uint8_t> lit_len = huffman_lengths(lit_freq_, 15),
                                    dist_len = huffman_lengths(dist_freq_, 15);
    std::size_t hlit = 286, hdist = 30;
    while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
    while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;
    std::vector<std::uint8_t> all(lit_len.begin(), lit_len.begin() + hlit);
    all.insert(all.end(), dist_len.begin(), dist_len.begin() + hdist);
    const std::vector<LengthSymbol> rle = run_length(all);
    std::vector<std::uint32_t> cl_freq(19, 0);
    for (const LengthSymbol& s : rle) ++cl_freq[s.symbol];
    const std::vector<std::uint8_t> cl_len = huffman_lengths(cl_freq, 7);
    std::size_t hclen = 19;
    while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;
    std::uint64_t dynamic_bits =
        3 + 14 + 3 * hclen + cost(lit_freq_, lit_len) + cost(dist_freq_, dist_len) + extra_bits_;
    for (const LengthSymbol& s : rle)
      dynamic_bits += cl_len[s.symbol] + kLengthSymbolExtra[s.symbol];

    std::vector<std::uint8_t> fixed_lit(288), fixed_dist(30, 5);
    for (int s = 0; s < 288; ++s) fixed_lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    const std::vector<std::uint8_t> fixed_lit_used(fixed_lit.begin(), fixed_lit.begin() + 286);
    const std::uint64_t fixed_bits =
        3 + cost(lit_freq_, fixed_lit_used) + cost(dist_freq_, fixed_dist) + extra_bits_;

    const std::size_t span = end - block_start_;
    const std::size_t pieces = std::max<std::size_t>(1, (span + kStoredMax - 1) / kStoredMax);
    const std::uint64_t stored_bits = pieces * (3 + 7 + 32) + 8 * std::uint64_t(span);

    if (stored_bits < dynamic_bits && stored_bits < fixed_bits) {
      write_stored(end, last);
    } else if (fixed_bits <= dynamic_bits) {
      bits_.put(last ? 1 : 0, 1);
      bits_.put(1, 2);
      write_symbols(fixed_lit, fixed_dist);
    } else {
      bits_.put(last ? 1 : 0, 1);
      bits_.put(2, 2);
      bits_.put(static_cast<std::uint32_t>(hlit - 257), 5);
      bits_.put(static_cast<std::uint32_t>(hdist - 1), 5);
      bits_.put(static_cast<std::uint32_t>(hclen - 4), 4);
      for (std::size_t i = 0; i < hclen; ++i) bits_.put(cl_len[kCodeLengthOrder[i]], 3);
      const std::vector<std::uint16_t> cl_code = canonical_codes(cl_len);
      for (const LengthSymbol& s : rle) {
        bits_.put(cl_code[s.symbol], cl_len[s.symbol]);
        if (kLengthSymbolExtra[s.symbol]) bits_.put(s.extra, kLengthSymbolExtra[s.symbol]);
      }
      write_symbols(lit_len, dist_len);
    }
    block_start_ = end;
    reset_counts();
  }

  void write_stored(std::size_t end, bool last) {
    std::size_t at = block_start_;
    do {
      const std::size_t n = std::min(kStoredMax, end - at);
      bits_.put(last && at + n == end ? 1 : 0, 1);
      bits_.put(0, 2);
      bits_.align();
      bits_.put(static_cast<std::uint32_t>(n), 16);
      bits_.put(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
      bits_.bytes(data_ + at, n);
      at += n;
    } while (at < end);
  }

  void write_symbols(const std::vector<std::uint8_t>& lit_len,
                     const std::vector<std::uint8_t>& dist_len) {
    const CodeTables& t = code_tables();
    const std::vector<std::uint16_t> lit_code = canonical_codes(lit_len),
                                     dist_code = canonical_codes(dist_len);
    for (const Symbol& s : symbols_) {
      if (s.dist == 0) {
        bits_.put(lit_code[s.value], lit_len[s.value]);
        continue;
      }
      const int lc = t.length_code[s.value], dc = t.dist_code[s.dist];
      bits_.put(lit_code[257 + lc], lit_len[257 + lc]);
      if (kLengthExtra[lc]) bits_.put(s.value - kLengthBase[lc], kLengthExtra[lc]);
      bits_.put(dist_code[dc], dist_len[dc]);
      if (kDistExtra[dc]) bits_.put(s.dist - kDistBase[dc], kDistExtra[dc]);
    }
    bits_.put(lit_code[256], lit_len[256]);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  BitWriter bits_;
  std::vector<std::int64_t> head_, prev_;  // hash chains: newest position per hash, older link
  std::vector<Symbol> symbols_;
  std::vector<std::uint32_t> lit_freq_, dist_freq_;
  std::uint64_t extra_bits_ = 0;
  std::size_t block_start_ = 0;
};

}  // namespace

std::vector<std::uint8_t> huffman_lengths(std::vector<std::uint32_t> freq, int limit) {
  if (freq.size() < 2) return std::vector<std::uint8_t>(freq.size(), 1);  // no code to build
  std::size_t used = 0;
  for (std::uint32_t f : freq) used += f != 0;
  for (std::size_t s = 0; s < freq.size() && used < 2; ++s)
    if (freq[s] == 0) freq[s] = 1, ++used;
  std::vector<std::uint8_t> len(freq.size(), 0);
  for (;;) {
    std::vector<int> leaves;
    for (std::size_t s = 0; s < freq.size(); ++s)
      if (freq[s]) leaves.push_back(static_cast<int>(s));
    std::sort(leaves.begin(), leaves.end(),
              [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    // Two queues: the sorted leaves and the merged nodes (which come out in weight order).
    const int m = static_cast<int>(leaves.size()), nodes = 2 * m - 1;
    std::vector<std::uint64_t> weight(nodes);
    std::vector<int> parent(nodes, -1);
    for (int i = 0; i < m; ++i) weight[i] = freq[leaves[i]];
    int leaf = 0, merged = m, next = m;
    auto take = [&] {
      return (leaf < m && (merged >= next || weight[leaf] <= weight[merged])) ? leaf++ : merged++;
    };
    while (next < nodes) {
      const int a = take(), b = take();
      weight[next] = weight[a] + weight[b];
      parent[a] = parent[b] = next++;
    }
    std::vector<int> depth(nodes, 0);
    int deepest = 0;
    for (int i = nodes - 2; i >= 0; --i) {
      depth[i] = depth[parent[i]] + 1;
      if (i < m) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      for (int i = 0; i < m; ++i) len[leaves[i]] = static_cast<std::uint8_t>(depth[i]);
      return len;
    }
    // Too deep: flatten the frequencies and build again (all equal ends it at log2 of the count).
    for (std::uint32_t& f : freq)
      if (f) f = (f + 1) / 2;
  }
}

std::vector<std::uint8_t> deflate_compress(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  Compressor(data, size, out).run();
  return out;
}

}  // namespace render
