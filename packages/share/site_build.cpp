#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/progress.hpp"
#include "share/site_files.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "audit/record.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::share {

namespace {

constexpr const char* INDEX_FALLBACK =
    "<!DOCTYPE html><html><body><p><a href='tree/'>Family tree</a></p></body></html>\n";
constexpr const char* HEADERS_FALLBACK =
    "/tree/*.ged\n  Content-Type: text/plain; charset=utf-8\n  Content-Disposition: inline\n";
constexpr const char* VIEW_FALLBACK =
    "<!DOCTYPE html><html><body><p><a href='family.ged'>family.ged</a></p></body></html>\n";
constexpr size_t WRITE_CHUNK = 1 << 20;

// Streams the scrubbed body into both copies of the site's GEDCOM, hashing it and noting the
// first individual on the way.
class BodyWriter {
 public:
  BodyWriter(const fs::path& first, const fs::path& second) : first_(first), second_(second) {}

  void line(std::string_view line) {
    ++lines_;
    if (!focus_ && line.starts_with("0 @")) {
      static const core::Regex first_individual(R"(^0 @([^@]+)@ INDI\s*$)");
      if (auto m = first_individual.search(line)) {
        std::string id(m->str(1));
        focus_ = detail::strip(id).empty() ? "I1" : id;
      }
    }
    buffer_.append(line);
    buffer_.push_back('\n');
    if (buffer_.size() >= WRITE_CHUNK) drain();
  }

  void commit() {
    // An empty tree is still one line end, as the text form of zero lines joined with one.
    if (lines_ == 0) buffer_ = "\n";
    drain();
    first_.commit();
    second_.commit();
  }

  std::string focus_indi() const { return focus_.value_or("I1"); }
  std::string version() { return sha_.hex_digest().substr(0, 12); }

 private:
  void drain() {
    sha_.update(buffer_);
    first_.write(buffer_);
    second_.write(buffer_);
    buffer_.clear();
  }

  core::AtomicFile first_;
  core::AtomicFile second_;
  core::Sha256 sha_;
  std::string buffer_;
  size_t lines_ = 0;
  std::optional<std::string> focus_;
};

// The non-empty secret ids of the project's registry; none when it has no registry file.
std::optional<std::vector<std::string>> registry_secret_ids(const fs::path& project) {
  fs::path path = project / vault::REGISTRY_JSON;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  core::Json registry = core::read_json_file(path);
  std::vector<std::string> ids;
  if (!registry.is_object()) throw core::InvalidValue(std::string(vault::REGISTRY_JSON) + ": not a JSON object");
  if (!registry.contains("secrets") || registry["secrets"].is_null()) return ids;
  if (!registry["secrets"].is_array()) {
    throw core::InvalidValue(std::string(vault::REGISTRY_JSON) + ": secrets is not a list");
  }
  for (const auto& entry : registry["secrets"]) {
    if (!entry.is_object() || !entry.contains("secret_id")) continue;
    const auto& id = entry["secret_id"];
    if (id.is_string() && !id.get<std::string>().empty()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Put the staged site in place of the old one. Swapping the two names in one step means there is
// never a moment without a site; where the file system cannot swap, the old site goes first.
void swap_into_place(const fs::path& staging, const fs::path& dist) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dist, ec))) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dist.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(staging, ec);
      fsync_dir(dist.parent_path());
      return;
    }
    fs::remove_all(dist);
  }
  if (::rename(staging.c_str(), dist.c_str()) != 0) {
    int err = errno;
    core::throw_errno("move " + staging.string() + " to", dist, err);
  }
  fsync_dir(dist.parent_path());
}

}  // namespace

std::optional<std::string> built_mode(const fs::path& dist_dir) {
  std::error_code ec;
  if (!fs::exists(dist_dir / "build.json", ec)) return std::nullopt;
  core::Json build = core::read_json_file(dist_dir / "build.json");
  if (build.is_object() && build.contains("mode") && build["mode"].is_string()) return build["mode"].get<std::string>();
  return std::nullopt;
}

fs::path build_share(const vault::Project& target, const std::string& mode, BuildReport* report) {
  require_mode(mode);
  const fs::path& project = target.ensure();
  fs::path truth = project / "gedcom" / "truth.ged";
  std::error_code ec;
  if (!fs::exists(truth, ec)) throw core::NotFound("truth.ged not found for project " + target.id());

  fs::path dist = project / "share" / "dist";
  fs::path staging = project / "share" / "dist.staging";
  fs::remove_all(staging);
  fs::create_directories(staging);
  try {
    // Fail before the export when the viewer is missing: the export of a large tree is the slow part.
    fs::path viewer = site::viewer_dir();
    fs::create_directories(staging / "tree" / "topola");

    BodyWriter body(staging / "tree" / "family.ged", staging / "tree" / "topola" / "family.ged");
    // Two passes: who is living depends on families and children that may come later in the file.
    core::Progress progress("share build", 2 * fs::file_size(truth, ec));
    detail::LivingIndex index;
    detail::for_each_ged_line(truth, [&](const detail::GedLine& line) {
      index.line(line);
      // About the line's length in the file: a one-digit level, the fields and their spaces, the line end.
      progress.add(2 + (line.xref.empty() ? 0 : line.xref.size() + 1) + line.tag.size() +
                   (line.value.empty() ? 0 : line.value.size() + 1) + 1);
    });
    index.finish();
    detail::GedcomExporter exporter(mode, index, [&](std::string_view line) { body.line(line); });
    detail::for_each_gedcom_line(truth, [&](std::string_view line) {
      exporter.line(line);
      progress.add(line.size() + 1);
    });
    progress.finish();
    exporter.finish();
    body.commit();
    const std::string focus = body.focus_indi();
    const std::string version = body.version();

    site::copy_viewer(viewer, staging / "tree" / "topola");
    // A public site has pages of its own wording: the family pages say the site is private. Without the
    // public shell the family one is used, and the privacy assert then refuses its wording.
    const bool public_site = mode == MODE_PUBLIC;
    std::string shell = public_site ? site::read_template("tree-shell-public.html").value_or("") : "";
    if (shell.empty()) shell = site::require_template("tree-shell.html");
    core::write_file_atomic(staging / "tree" / "index.html", site::render_shell(shell, focus, version));
    core::write_file_atomic(staging / "index.html",
                            site::read_template(public_site ? "index-public.html" : "index.html").value_or(INDEX_FALLBACK));
    core::write_file_atomic(staging / "_headers", site::read_template("_headers").value_or(HEADERS_FALLBACK));
    core::write_file_atomic(
        staging / "tree" / "view.html",
        site::read_template(public_site ? "tree-view-public.html" : "tree-view.html").value_or(VIEW_FALLBACK));

    core::Json build = core::Json::object();
    // A public site says nothing of the case: not the project id (often the client's name), not how many
    // living people it hides.
    if (!public_site) build["project_id"] = target.id();
    build["mode"] = mode;
    if (!public_site) build["living_count"] = exporter.living().size();
    build["gedcom"] = "tree/family.ged";
    build["focus_indi"] = focus;
    build["gedcom_version"] = version;
    build["topola"] = "tree/topola/";
    core::write_json_file(staging / "build.json", build);

    detail::assert_site_clean(staging, registry_secret_ids(project),
                              mode == MODE_PUBLIC ? exporter.living() : std::vector<std::string>{});
    detail::independent_privacy_check(staging, truth, public_site);
    if (report) report->left_out = exporter.left_out();
    swap_into_place(staging, dist);
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
  audit::record_event(project, "share.build", mode, core::Json{{"dist", dist.string()}});
  return dist;
}

}  // namespace vesk::share
