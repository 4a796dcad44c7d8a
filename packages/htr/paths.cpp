#include "htr/detail.hpp"
#include "htr/htr.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace vesk::htr {

namespace detail {

namespace {

// Length of the white-space character at the front of text, or 0.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  static const std::string_view wide[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
      "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto w : wide) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

// Length of the white-space character at the end of text, or 0.
size_t trailing_space(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    std::string_view tail = text.substr(text.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string trim_text(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string name_suffix(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
  std::string name = path.filename().string();
  std::string old = name_suffix(name);
  name = name.substr(0, name.size() - old.size()) + suffix;
  return path.parent_path() / name;
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) core::throw_errno("read", path, errno);
  core::Sha256 hash;
  std::vector<char> piece(65536);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() > 0) hash.update(std::string_view(piece.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) throw core::SystemError("cannot read " + path.string());
  return hash.hex_digest();
}

}  // namespace detail

fs::path prepared_in_project(const fs::path& project_dir, const fs::path& image_path) {
  // The content names the folder, so two sources of the same name never share a prepared copy.
  const std::string digest = detail::sha256_file(image_path).substr(0, 12);
  return project_dir / "htr" / "prepared" / digest / (image_path.filename().string() + ".prepped.png");
}

std::string normalised_path_text(const fs::path& path) {
  const std::string text = path.string();
  const bool absolute = !text.empty() && text.front() == '/';
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

}  // namespace vesk::htr
