#pragma once

// The files a share site is assembled from: the page templates and the tree viewer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::share::site {

namespace fs = std::filesystem;

// Return the viewer folder shipped with the program; throw NotFound naming the script that builds it.
fs::path viewer_dir();

// Copy the viewer into a site, leaving out source maps, GEDCOM files, notes and branch folders.
void copy_viewer(const fs::path& viewer, const fs::path& destination);

// Return a template's text, or nothing when it is not shipped.
std::optional<std::string> read_template(const std::string& name);

// Return a template's text; throw NotFound "missing template: <path>" when it is not shipped.
std::string require_template(const std::string& name);

// Return the text with the characters that end an HTML attribute or open markup written as entities.
std::string html_escape(std::string_view text);

// Return the tree shell with its placeholders filled in, escaped for HTML.
std::string render_shell(std::string shell, const std::string& focus_indi, const std::string& gedcom_version);

// Copy a file through a temporary file renamed into place.
void copy_file_atomic(const fs::path& from, const fs::path& to);

}  // namespace vesk::share::site
