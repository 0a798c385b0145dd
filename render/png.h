// PNG output of render::Image: 8-bit RGB, rows filtered one by one, one IDAT chunk holding a
// zlib stream compressed by render/deflate.h; CRC-32 and Adler-32 are computed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/image.h"

namespace render {

// CRC-32 (ISO-HDLC polynomial, as used by PNG chunks); `crc` continues an earlier value.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
// Adler-32 checksum of zlib streams; `adler` continues an earlier value.
std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// The complete PNG file of the image.
std::vector<std::uint8_t> encode_png(const Image& image);
// Writes the PNG file (a temporary file renamed over the target). Returns false and sets
// *error (when given) if the file cannot be written.
bool write_png(const std::string& path, const Image& image, std::string* error = nullptr);

}  // namespace render
