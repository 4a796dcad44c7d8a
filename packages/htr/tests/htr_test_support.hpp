#pragma once

#include "htr/htr.hpp"
#include "htr/image_module/image_module.h"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/module.hpp"
#include "core/process.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::htr::testing {

namespace fs = std::filesystem;

// Samples of a decoded image.
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<uint8_t> data;
};

// Write 8-bit samples (1 or 3 bands) as a PNG through the kit's own codec plug-in.
inline void write_png(const fs::path& path, const std::vector<uint8_t>& samples, int width, int height, int bands) {
  const auto& module = core::Module::load("vesk_image");
  auto encode = module.function<vesk_image_encode_png_fn>(VESK_IMAGE_ENCODE_PNG_SYMBOL);
  auto release = module.function<vesk_image_free_fn>(VESK_IMAGE_FREE_SYMBOL);
  unsigned char* png = nullptr;
  size_t size = 0;
  char error[512] = {0};
  ASSERT_EQ(encode(samples.data(), width, height, bands, &png, &size, error, sizeof error), 0) << error;
  fs::create_directories(path.parent_path());
  core::write_file_atomic(path, std::string(reinterpret_cast<char*>(png), size));
  release(png);
}

// A gray PNG of the given size with a horizontal ramp, so that it is not one flat level.
inline void write_ramp_png(const fs::path& path, int width, int height) {
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) samples[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(40 + x % 160);
  }
  write_png(path, samples, width, height, 1);
}

// Decode an image through the codec plug-in (1 band gray or 3 bands RGB).
inline Pixels read_pixels(const fs::path& path) {
  const auto& module = core::Module::load("vesk_image");
  auto decode = module.function<vesk_image_decode_fn>(VESK_IMAGE_DECODE_SYMBOL);
  auto release = module.function<vesk_image_free_fn>(VESK_IMAGE_FREE_SYMBOL);
  Pixels out;
  unsigned char* data = nullptr;
  char error[512] = {0};
  if (decode(path.c_str(), 1ULL << 40, &data, &out.width, &out.height, &out.bands, error, sizeof error) != 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << error;
    return out;
  }
  out.data.assign(data, data + static_cast<size_t>(out.width) * out.height * out.bands);
  release(data);
  return out;
}

// The header of a PNG file as stored: size, bit depth and colour type (0 = gray, 2 = RGB).
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = -1;
};

inline PngHeader read_png_header(const fs::path& path) {
  const std::string bytes = core::read_file(path);
  PngHeader header;
  if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    ADD_FAILURE() << path << " is not a PNG file";
    return header;
  }
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  header.width = be32(16);
  header.height = be32(20);
  header.bit_depth = uint8_t(bytes[24]);
  header.colour_type = uint8_t(bytes[25]);
  return header;
}

using vesk::testing::snapshot;

// A fresh folder holding a vault with project "p"; kept when the test fails.
class HtrFolder : public ::testing::Test {
 protected:
  std::string root_note() const { return vesk::testing::root_note_for(root); }
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-htr");
    root = dir / "vault";
    project = vault::create_project("p", root.string());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  std::optional<std::string> vault_root() const { return root.string(); }
  vault::Project at(const std::string& id = "p") const { return vault::Project::at(id, vault_root()); }
  fs::path inbox() const { return project / "inbox" / "evidence"; }

  void write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, content);
  }

  // Run the built binary against this vault from inside the test folder.
  core::ProcessResult vesk(std::vector<std::string> args, vesk::testing::Env env = {}) const {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vesk::testing::run_program(std::move(argv), {.env = std::move(env), .cwd = dir, .timeout_seconds = 120});
  }

  fs::path dir;
  fs::path root;
  fs::path project;
};

}  // namespace vesk::htr::testing
