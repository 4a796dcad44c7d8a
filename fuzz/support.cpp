/*
 * Gives the fuzz targets their shared ways to report and to use the disk. A failed expect throws
 * and so ends the target's run, while refused returns normally, since turning an input down is an
 * acceptable outcome.
 */
#include "targets.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vesk::fuzz {

void expect(bool condition, const std::string& what) {
  if (!condition) throw FuzzFinding(what);
}

void refused(const std::exception& e) {
  // Read once, on the first call; later changes to the variable have no effect.
  static const bool verbose = std::getenv("VESK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %s\n", e.what());
}

void write_plain(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check has to follow it to catch a late write error.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempFolder::TempFolder(const char* label) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string("vesk-fuzz-") + label + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vesk::fuzz
