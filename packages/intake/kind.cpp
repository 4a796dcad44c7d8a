#include "intake/intake.hpp"

#include <algorithm>
#include <array>

namespace vesk::intake {

namespace {

constexpr std::array<std::string_view, 9> PHOTO = {".bmp", ".gif", ".jpg", ".jpeg", ".png",
                                                   ".tif", ".tiff", ".heic", ".webp"};
constexpr std::array<std::string_view, 6> DOC = {".doc", ".docx", ".ged", ".odt", ".pdf", ".rtf"};
constexpr std::array<std::string_view, 6> ORAL = {".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};

// ASCII folding is exact here: no other character lowercases into the letters these rules compare.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view suffix) {
  return std::find(list.begin(), list.end(), suffix) != list.end();
}

}  // namespace

std::string file_suffix(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return std::string(name.substr(dot));
}

std::string classify_kind(const fs::path& path) {
  std::string name = ascii_lower(path.filename().string());
  std::string suffix = file_suffix(name);
  if (listed(PHOTO, suffix)) return "photo";
  if (listed(DOC, suffix)) return "doc";
  if (listed(ORAL, suffix)) return "oral";
  if (name.rfind("oral", 0) == 0) return "oral";
  // Text-like suffixes and everything else alike are text.
  return "text";
}

}  // namespace vesk::intake
