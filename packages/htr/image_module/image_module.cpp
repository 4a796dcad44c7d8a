// The image codec plug-in: decoding and PNG encoding through libvips. Pixel arithmetic (luma,
// contrast, resampling) stays in the htr package, where it is exact integer code of our own.
#include "image_module.h"

#include <vips/vips8>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

#define VESK_IMAGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Copy a reason into the caller's buffer as one line (libvips reports several lines, one per layer).
void set_error(char* error, size_t error_size, std::string text) {
  if (!error || error_size == 0) return;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    while (!part.empty() && (part.back() == '\r' || part.back() == ' ')) part.pop_back();
    if (!part.empty()) line += (line.empty() ? "" : "; ") + part;
    start = end + 1;
  }
  if (line.empty()) line = "image library failure";
  std::snprintf(error, error_size, "%s", line.c_str());
}

// Warnings libvips logs while decoding (from any of its threads); they explain a failure better than
// its last error line, and must never reach the operator's terminal as stray lines.
std::mutex warnings_mutex;
std::string warnings;

void collect_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard lock(warnings_mutex);
  if (message && warnings.find(message) == std::string::npos)
    warnings += std::string(warnings.empty() ? "" : "; ") + message;
}

std::string take_warnings() {
  std::lock_guard lock(warnings_mutex);
  std::string out;
  out.swap(warnings);
  return out;
}

// The error text of a failure, with what libvips warned about on the way.
std::string with_warnings(std::string text) {
  std::string seen = take_warnings();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!seen.empty()) text += " (" + seen + ")";
  return text;
}

// Start libvips once per process; false with the reason when it cannot start.
bool start_vips(std::string& why) {
  static std::once_flag once;
  static bool ok = false;
  static std::string failure;
  std::call_once(once, [] {
    if (vips_init("vesk") != 0) {
      failure = vips_error_buffer();
      vips_error_clear();
      return;
    }
    // One image per run: caching operations would only hold memory.
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      collect_warning, nullptr);
    ok = true;
  });
  if (!ok) why = failure.empty() ? "cannot start the image library" : failure;
  return ok;
}

bool needs_srgb(VipsInterpretation interpretation) {
  switch (interpretation) {
    case VIPS_INTERPRETATION_CMYK:
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_HSV:
    case VIPS_INTERPRETATION_scRGB:
      return true;
    default:
      return false;
  }
}

}  // namespace

VESK_IMAGE_EXPORT int vesk_image_decode(const char* path, unsigned long long max_pixels, unsigned char** pixels,
                                        int* width, int* height, int* bands, char* error, size_t error_size) {
  try {
    std::string why;
    if (!start_vips(why)) {
      set_error(error, error_size, why);
      return 1;
    }
    take_warnings();
    // Opened as a source, not by file name, so that a "[...]" in a name is never read as loader options.
    vips::VSource source = vips::VSource::new_from_file(path);
    vips::VImage image = vips::VImage::new_from_source(
        source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    const unsigned long long count =
        static_cast<unsigned long long>(image.width()) * static_cast<unsigned long long>(image.height());
    if (count > max_pixels) {
      set_error(error, error_size,
                "image too large: " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                    " pixels (limit " + std::to_string(max_pixels) + ")");
      return 1;
    }
    if (needs_srgb(image.interpretation())) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    const int out_bands = image.bands() >= 3 ? 3 : 1;
    image = image.extract_band(0, vips::VImage::option()->set("n", out_bands));
    if (image.format() == VIPS_FORMAT_USHORT) {
      image = image.cast(VIPS_FORMAT_UCHAR, vips::VImage::option()->set("shift", true));
    } else if (image.format() != VIPS_FORMAT_UCHAR) {
      image = image.cast(VIPS_FORMAT_UCHAR);
    }
    size_t size = 0;
    void* memory = image.write_to_memory(&size);
    if (!memory) {
      set_error(error, error_size, with_warnings(vips_error_buffer()));
      vips_error_clear();
      return 1;
    }
    *pixels = static_cast<unsigned char*>(memory);
    *width = image.width();
    *height = image.height();
    *bands = out_bands;
    take_warnings();
    vips_error_clear();
    return 0;
  } catch (const std::exception& e) {
    set_error(error, error_size, with_warnings(e.what()));
  } catch (...) {
    set_error(error, error_size, "image library failure");
  }
  vips_error_clear();
  return 1;
}

VESK_IMAGE_EXPORT int vesk_image_encode_png(const unsigned char* pixels, int width, int height, int bands,
                                            unsigned char** png, size_t* png_size, char* error, size_t error_size) {
  try {
    std::string why;
    if (!start_vips(why)) {
      set_error(error, error_size, why);
      return 1;
    }
    if (width < 1 || height < 1 || bands < 1 || bands > 4) {
      set_error(error, error_size, "cannot encode an image of that shape");
      return 1;
    }
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bands);
    vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char*>(pixels), size, width, height, bands,
                                                       VIPS_FORMAT_UCHAR);
    image = image.copy(
        vips::VImage::option()->set("interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".png", &buffer, &length, vips::VImage::option()->set("bitdepth", 8));
    *png = static_cast<unsigned char*>(buffer);
    *png_size = length;
    vips_error_clear();
    return 0;
  } catch (const std::exception& e) {
    set_error(error, error_size, e.what());
  } catch (...) {
    set_error(error, error_size, "image library failure");
  }
  vips_error_clear();
  return 1;
}

VESK_IMAGE_EXPORT void vesk_image_free(void* buffer) { g_free(buffer); }

static_assert(std::is_same_v<decltype(&vesk_image_decode), vesk_image_decode_fn>);
static_assert(std::is_same_v<decltype(&vesk_image_encode_png), vesk_image_encode_png_fn>);
static_assert(std::is_same_v<decltype(&vesk_image_free), vesk_image_free_fn>);
