// PNG through libpng's simplified interface, which reports errors by return value and message
// (no setjmp in this code).
#include "render/png.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"

namespace render {
namespace {

// Deflate shrinks at most about 1032 to 1: a PNG cannot honestly hold more pixel bytes.
constexpr std::uint64_t kMaxExpansion = 1100;

// The struct must be zeroed and carry the version before libpng accepts it. PNG_FORMAT_RGB means
// three bytes per pixel, the layout encode_png checks for in image.rgb.
png_image rgb_header(const Image& image) {
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(image.width);
  header.height = static_cast<png_uint_32>(image.height);
  header.format = PNG_FORMAT_RGB;
  return header;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const Image& image) {
  // libpng gets only a pointer to the pixels, so the buffer length has to match exactly: a 4 x 2
  // image needs 24 bytes. Testing the signs first keeps a negative width from becoming a huge
  // size_t.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw std::runtime_error("PNG: cannot encode an image of " + std::to_string(image.width) +
                             " x " + std::to_string(image.height) + " pixels");
  png_image header = rgb_header(image);
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  if (!memory) throw std::runtime_error("PNG: out of memory");
  const int ok = png_image_write_to_stdio(&header, memory, 0, image.rgb.data(), 0, nullptr);
  const std::string message = header.message;
  png_image_free(&header);
  // The memory stream guarantees buffer and size only after a flush or close, so both are read
  // after fclose. The buffer then belongs to the caller, and owned takes it before the throws
  // below so that they release it too.
  const bool closed = std::fclose(memory) == 0;
  std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok) throw std::runtime_error("PNG: " + message);
  if (!closed) throw std::runtime_error("PNG: out of memory");
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

bool write_png(const std::string& path, const Image& image, std::string* error) {
  std::vector<std::uint8_t> data;
  // Encoding finishes before the file is touched, so an image that cannot be encoded leaves an
  // existing file at path as it was.
  try {
    data = encode_png(image);
  } catch (const std::runtime_error& e) {
    if (error) *error = path + ": " + e.what();
    return false;
  }
  return orla::try_replace_file(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

bool decode_png(const std::uint8_t* data, std::size_t size, Image& image, std::string* error,
                const std::string& name) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = name + ": " + why;
    return false;
  };
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&header, data, size))
    return fail(std::string("not a readable PNG (") + header.message + ")");
  // Reading the header sets the format to that of the file. It is replaced before PNG_IMAGE_SIZE,
  // which computes the size from it.
  header.format = PNG_FORMAT_RGB;
  const std::uint64_t bytes = PNG_IMAGE_SIZE(header);
  // A file of 1000 bytes may announce 1100 * 1000 + 65536 = 1165536 bytes: 600 x 600 pixels
  // (1080000) pass, 700 x 700 (1470000) are refused before memory is reserved for them.
  if (header.width == 0 || header.height == 0 || header.width > 1000000 ||
      header.height > 1000000 || bytes > kMaxExpansion * size + 65536) {
    png_image_free(&header);
    return fail("announces " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " pixels, more than the file can hold");
  }
  Image out;
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  out.rgb.resize(static_cast<std::size_t>(bytes));
  // The RGB output has no alpha channel, so libpng blends transparent pixels over this colour.
  // With a null background it would blend them over the zeroed buffer, that is, over black.
  const png_color white = {255, 255, 255};
  if (!png_image_finish_read(&header, &white, out.rgb.data(), 0, nullptr)) {
    const std::string message = header.message;
    png_image_free(&header);
    return fail("damaged PNG (" + message + ")");
  }
  image = std::move(out);
  return true;
}

bool read_png(const std::string& path, Image& image, std::string* error) {
  // Pictures of this project take kilobytes to a few megabytes.
  constexpr long long kMaxPngBytes = 256LL << 20;
  orla::InputFile in;
  std::string why;
  if (!in.open(path, why) || !in.regular()) {
    // An open file here means that regular() refused it. Otherwise the path and the two characters
    // after it are cut from why, which relies on open() starting its message with them.
    const std::string reason = in.is_open() ? "is a pipe" : why.substr(path.size() + 2);
    if (error) *error = path + ": cannot be opened (" + reason + ")";
    return false;
  }
  if (in.size() > kMaxPngBytes) {
    if (error) *error = path + ": larger than 256 MiB, not a picture of this program";
    return false;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.size()));
  // Shrinks the buffer to the bytes really read, so a short read does not hand trailing zeros to
  // the decoder.
  data.resize(in.read(reinterpret_cast<char*>(data.data()), data.size()));
  if (in.failed()) {
    if (error) *error = in.error();
    return false;
  }
  return decode_png(data.data(), data.size(), image, error, path);
}

}  // namespace render
