// PNG files of render::Image through libpng: 8-bit RGB out, any PNG that libpng reads in
// (turned into 8-bit RGB, transparency composed over white).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/image.h"

namespace render {

// The complete PNG file of the image. Throws std::runtime_error when libpng refuses it (an
// empty image, sizes beyond what PNG allows).
std::vector<std::uint8_t> encode_png(const Image& image);

// Writes the PNG file, replacing `path` completely or not at all. Returns false and sets
// *error (when given) to a message naming the file and the cause.
bool write_png(const std::string& path, const Image& image, std::string* error = nullptr);

// Decodes a PNG held in memory. A damaged file, or one announcing more pixels than its size
// could hold, gives false and *error (naming `name`); `image` is then unchanged.
bool decode_png(const std::uint8_t* data, std::size_t size, Image& image,
                std::string* error = nullptr, const std::string& name = "PNG data");

// Reads and decodes a PNG file; false and *error (naming the file) when it cannot.
bool read_png(const std::string& path, Image& image, std::string* error = nullptr);

}  // namespace render
