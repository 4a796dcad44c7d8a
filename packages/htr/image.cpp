#include "htr/detail.hpp"
#include "htr/htr.hpp"
#include "htr/image_module/image_module.h"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/module.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace vesk::htr {

namespace {

// The codec functions of the image plug-in, loaded on first use so that other commands never map libvips.
struct ImageCodec {
  vesk_image_decode_fn decode;
  vesk_image_encode_png_fn encode_png;
  vesk_image_free_fn release;
};

const ImageCodec& codec() {
  static const ImageCodec loaded = [] {
    const core::Module& module = core::Module::load("vesk_image");
    return ImageCodec{module.function<vesk_image_decode_fn>(VESK_IMAGE_DECODE_SYMBOL),
                      module.function<vesk_image_encode_png_fn>(VESK_IMAGE_ENCODE_PNG_SYMBOL),
                      module.function<vesk_image_free_fn>(VESK_IMAGE_FREE_SYMBOL)};
  }();
  return loaded;
}

// A buffer owned by the plug-in, released through it.
struct ModuleBuffer {
  unsigned char* data = nullptr;
  ~ModuleBuffer() {
    if (data) codec().release(data);
  }
};

// The decoded samples of an image: 1 band (gray) or 3 (RGB).
struct Decoded {
  int width = 0;
  int height = 0;
  int bands = 0;
  ModuleBuffer buffer;
};

// Decode fully; throws InvalidValue "unreadable image: <path>: <error>".
void decode_image(const fs::path& path, Decoded& out) {
  char error[1024] = {0};
  if (codec().decode(path.c_str(), MAX_IMAGE_PIXELS, &out.buffer.data, &out.width, &out.height, &out.bands, error,
                     sizeof error) != 0) {
    throw core::InvalidValue("unreadable image: " + path.string() + ": " + error);
  }
}

// Encode as an 8-bit gray PNG; throws with the codec's reason.
std::string encode_gray_png(const GrayImage& image) {
  char error[1024] = {0};
  ModuleBuffer png;
  size_t size = 0;
  if (codec().encode_png(image.pixels.data(), image.width, image.height, 1, &png.data, &size, error, sizeof error) !=
      0) {
    throw core::SystemError(error);
  }
  return std::string(reinterpret_cast<const char*>(png.data), size);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Normalised filter taps of one axis: output pixel i reads count[i] input samples from start[i].
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<double> weights;  // row i at i * stride
  int stride = 0;
};

Taps make_taps(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // Enlarging samples the filter at its own width; shrinking widens it to cover every input sample.
  const double filterscale = std::max(scale, 1.0);
  const double support = 3.0 * filterscale;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.start.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<size_t>(out_size) * taps.stride, 0.0);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
    const int n = std::min(hi - lo, taps.stride);
    double* w = &taps.weights[static_cast<size_t>(i) * taps.stride];
    double total = 0.0;
    for (int k = 0; k < n; ++k) {
      w[k] = lanczos3((lo + k - center + 0.5) / filterscale);
      total += w[k];
    }
    if (total != 0.0) {
      for (int k = 0; k < n; ++k) w[k] /= total;
    }
    taps.start[i] = lo;
    taps.count[i] = n;
  }
  return taps;
}

uint8_t clamp_round(double value) {
  if (value <= 0.0) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(std::lround(value));
}

GrayImage resample_rows(const GrayImage& in, int width) {
  GrayImage out{width, in.height, std::vector<uint8_t>(static_cast<size_t>(width) * in.height)};
  const Taps taps = make_taps(in.width, width);
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* row = &in.pixels[static_cast<size_t>(y) * in.width];
    uint8_t* dst = &out.pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      const double* w = &taps.weights[static_cast<size_t>(x) * taps.stride];
      const uint8_t* src = row + taps.start[x];
      double sum = 0.0;
      for (int k = 0; k < taps.count[x]; ++k) sum += w[k] * src[k];
      dst[x] = clamp_round(sum);
    }
  }
  return out;
}

GrayImage resample_columns(const GrayImage& in, int height) {
  GrayImage out{in.width, height, std::vector<uint8_t>(static_cast<size_t>(in.width) * height)};
  const Taps taps = make_taps(in.height, height);
  std::vector<double> sums(static_cast<size_t>(in.width));
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const double* w = &taps.weights[static_cast<size_t>(y) * taps.stride];
    for (int k = 0; k < taps.count[y]; ++k) {
      const uint8_t* src = &in.pixels[static_cast<size_t>(taps.start[y] + k) * in.width];
      for (int x = 0; x < in.width; ++x) sums[x] += w[k] * src[x];
    }
    uint8_t* dst = &out.pixels[static_cast<size_t>(y) * in.width];
    for (int x = 0; x < in.width; ++x) dst[x] = clamp_round(sums[x]);
  }
  return out;
}

std::string lower_ascii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

core::Json PreprocessResult::as_dict() const {
  core::Json out = core::Json::object();
  out["path"] = path.string();
  out["recipe"] = recipe;
  out["sha256_before"] = sha256_before;
  out["sha256_after"] = sha256_after;
  out["width"] = width;
  out["height"] = height;
  out["upscaled"] = upscaled;
  return out;
}

GrayImage luma_from_rgb(const uint8_t* rgb, int width, int height) {
  GrayImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    out.pixels[i] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
  }
  return out;
}

void autocontrast(GrayImage& image) {
  if (image.pixels.empty()) return;
  const auto [lo_it, hi_it] = std::minmax_element(image.pixels.begin(), image.pixels.end());
  const unsigned lo = *lo_it, hi = *hi_it;
  if (lo == hi) return;
  uint8_t table[256];
  for (unsigned v = 0; v < 256; ++v) {
    table[v] = static_cast<uint8_t>(v <= lo ? 0 : v >= hi ? 255 : (v - lo) * 255 / (hi - lo));
  }
  for (auto& p : image.pixels) p = table[p];
}

GrayImage resample_lanczos3(const GrayImage& image, int width, int height) {
  // Each pass runs only where its axis changes size, so an unchanged axis keeps its samples exactly.
  GrayImage out = image.width == width ? image : resample_rows(image, width);
  if (out.height != height) out = resample_columns(out, height);
  return out;
}

std::optional<std::pair<int, int>> upscaled_size(int width, int height, int min_short_side) {
  const int short_side = std::min(width, height);
  if (short_side <= 0 || short_side >= min_short_side) return std::nullopt;
  const double scale = static_cast<double>(min_short_side) / short_side;
  const double w = std::max(1.0, std::trunc(width * scale));
  const double h = std::max(1.0, std::trunc(height * scale));
  if (w * h > static_cast<double>(MAX_IMAGE_PIXELS)) {
    throw core::InvalidValue("image too large to enlarge: " + std::to_string(width) + "x" + std::to_string(height) +
                             " to a short side of " + std::to_string(min_short_side));
  }
  return std::make_pair(static_cast<int>(w), static_cast<int>(h));
}

fs::path prepared_destination(const fs::path& image_path, const std::optional<fs::path>& output_path) {
  fs::path dest = output_path ? fs::path(normalised_path_text(*output_path))
                              : fs::path(normalised_path_text(image_path) + ".prepped.png");
  if (lower_ascii(detail::name_suffix(dest.filename().string())) != ".png") dest = detail::with_suffix(dest, ".png");
  return dest;
}

PreprocessResult preprocess_image(const fs::path& image_path, const std::optional<fs::path>& output_path,
                                  int min_short_side) {
  std::error_code ec;
  if (!fs::is_regular_file(image_path, ec)) throw core::NotFound("image not found: " + image_path.string());
  const std::string unreadable = "unreadable image: " + image_path.string() + ": ";

  PreprocessResult result;
  result.recipe = RECIPE_ID;
  result.sha256_before = detail::sha256_file(image_path);

  GrayImage gray;
  {
    Decoded decoded;
    decode_image(image_path, decoded);
    const uint8_t* samples = decoded.buffer.data;
    if (decoded.bands == 3) {
      gray = luma_from_rgb(samples, decoded.width, decoded.height);
    } else {
      gray = GrayImage{decoded.width, decoded.height,
                       std::vector<uint8_t>(samples, samples + static_cast<size_t>(decoded.width) * decoded.height)};
    }
  }
  autocontrast(gray);

  std::optional<std::pair<int, int>> size;
  try {
    size = upscaled_size(gray.width, gray.height, min_short_side);
  } catch (const core::InvalidValue& e) {
    throw core::InvalidValue(unreadable + e.what());
  }
  if (size) {
    gray = resample_lanczos3(gray, size->first, size->second);
    result.upscaled = true;
  }

  result.path = prepared_destination(image_path, output_path);
  // The source scan is evidence: its prepared copy must never take its place.
  if (fs::exists(result.path, ec) && fs::equivalent(result.path, image_path, ec)) {
    throw core::InvalidValue(unreadable + "the output path is the input image");
  }
  std::string png;
  try {
    png = encode_gray_png(gray);
    if (result.path.has_parent_path()) fs::create_directories(result.path.parent_path());
    core::write_file_atomic(result.path, png);
  } catch (const core::InvalidValue&) {
    throw;
  } catch (const fs::filesystem_error& e) {
    throw core::InvalidValue(unreadable + e.code().message() + ": " + e.path1().string());
  }
  result.sha256_after = core::sha256_hex(png);
  result.width = gray.width;
  result.height = gray.height;
  return result;
}

}  // namespace vesk::htr
