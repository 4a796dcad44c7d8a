#include "share/detail.hpp"
#include "share/site_files.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::share {

namespace detail {

fs::path data_path_or_expected(std::string_view relative) {
  if (auto found = core::find_data_path(relative)) return *found;
  if (auto dir = core::get_env_nonempty("VESK_DATA_DIR")) return fs::path(*dir) / std::string(relative);
  fs::path root = core::installation_root();
  std::error_code ec;
  if (fs::is_directory(root / "packages", ec)) return root / "packages" / std::string(relative);
  return root / "share" / "vesk" / std::string(relative);
}

}  // namespace detail

namespace site {

namespace {

bool excluded_from_viewer(const std::string& name) {
  return name == "VENDOR.md" || name == "branches" || name.ends_with(".map") || name.ends_with(".ged");
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& name : core::list_dir_sorted(from)) {
    if (excluded_from_viewer(name)) continue;
    fs::path source = from / name;
    std::error_code ec;
    auto status = fs::symlink_status(source, ec);
    if (fs::is_directory(status)) {
      copy_tree(source, to / name);
    } else if (fs::is_regular_file(fs::status(source, ec))) {
      copy_file_atomic(source, to / name);
    }
  }
}

}  // namespace

fs::path viewer_dir() {
  fs::path dir = detail::data_path_or_expected("share/vendor/topola");
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "index.html", ec)) {
    throw core::NotFound("vendored Topola missing at " + dir.string() +
                         " \u2014 run packages/share/scripts/sync_topola_vendor.sh");
  }
  return dir;
}

void copy_viewer(const fs::path& viewer, const fs::path& destination) { copy_tree(viewer, destination); }

std::optional<std::string> read_template(const std::string& name) {
  auto path = core::find_data_path("share/templates/" + name);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
  return core::read_file(*path);
}

std::string require_template(const std::string& name) {
  if (auto text = read_template(name)) return *text;
  throw core::NotFound("missing template: " + detail::data_path_or_expected("share/templates/" + name).string());
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '`': out += "&#96;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string render_shell(std::string shell, const std::string& focus_indi, const std::string& gedcom_version) {
  auto replace_all = [&](std::string_view key, const std::string& value) {
    for (size_t pos = shell.find(key); pos != std::string::npos; pos = shell.find(key, pos + value.size())) {
      shell.replace(pos, key.size(), value);
    }
  };
  // Both go into attribute values and URLs of the page: an xref may hold any character but '@'.
  replace_all("{{FOCUS_INDI}}", html_escape(focus_indi));
  replace_all("{{GEDCOM_VERSION}}", html_escape(gedcom_version));
  return shell;
}

void copy_file_atomic(const fs::path& from, const fs::path& to) {
  core::AtomicFile out(to);
  core::read_chunks(from, [&](std::string_view piece) { out.write(piece); }, core::ReadLimits{UINT64_MAX, false});
  out.commit();
}

}  // namespace site

}  // namespace vesk::share
