// The runner's shared helpers: banner, directory creation, padded numbers.
#include "experiments/toolkit.h"

#include <filesystem>
#include <iostream>

namespace orla {
namespace experiments {

void bigMessage(const std::string& title, const std::string& subtitle) {
  std::cout << " *\n *\n *   " << title << std::endl;
  if (!subtitle.empty()) std::cout << " *   " << subtitle << std::endl;
  // The flush at the end lets an outside observer time a run from the banner that opens it.
  std::cout << " *\n *\n" << std::flush;
}

void mkdir(const std::string& path) {
  namespace fs = std::filesystem;
  if (fs::status(path).type() == fs::file_type::not_found) fs::create_directory(path);
}

std::string to_padded_string(int value, unsigned width, char fill) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(text.begin(), width - text.size(), fill);
  return text;
}

}  // namespace experiments
}  // namespace orla
