#include "tint/tint.hpp"

#include "tint/detail.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vesk::tint {

namespace {

bool force_is_on() {
  std::string value(core::trim(core::get_env("VESK_TINT_FORCE").value_or("")));
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

std::optional<std::string> env_tint_home() {
  std::string value(core::trim(core::get_env("VESK_TINT_HOME").value_or("")));
  if (value.empty()) return std::nullopt;
  return value;
}

// A private folder for one run, removed with everything in it whatever happens.
class RunFolder {
 public:
  RunFolder() {
    std::string tmpl = (fs::absolute(fs::temp_directory_path()) / "vesk-tint-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw TintError("cannot create a temporary folder for Tint in " + tmpl);
    path_ = tmpl;
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<fs::path> launcher_script(const fs::path& home) {
  for (const fs::path& candidate : {home / "tint.sh", home / "src/main/scripts/tint.sh"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string java_launcher() {
  if (auto java = core::get_env_nonempty("VESK_TINT_JAVA")) return *java;
  if (auto found = core::find_executable("java")) return found->string();
  return "java";
}

std::string class_path(const fs::path& home) {
  if (auto cp = core::get_env_nonempty("VESK_TINT_CP")) return *cp;
  for (const char* folder : {"lib", "tint-runner/target/lib", "target/lib", "src/main/scripts/lib"}) {
    std::error_code ec;
    if (fs::is_directory(home / folder, ec)) return (home / folder).string() + "/*";
  }
  throw TintError("Tint lib/ not found under " + home.string() +
                  " (set VESK_TINT_HOME to a Tint runner with lib/*, or set VESK_TINT_CP)");
}

std::string seconds_text(double seconds) {
  if (seconds == std::floor(seconds)) return std::to_string(static_cast<long long>(seconds));
  return core::Json(seconds).dump();
}

}  // namespace

ModeChoice resolve_mode(std::optional<TintMode> mode, const std::function<std::optional<long long>()>& free_ram) {
  if (mode) return {*mode == TintMode::live ? MODE_LIVE : MODE_MOCK, std::nullopt};
  if (!env_tint_home()) return {MODE_MOCK, std::nullopt};
  if (force_is_on()) return {MODE_LIVE, std::nullopt};
  std::optional<long long> free_mb = free_ram ? free_ram() : free_ram_mb();
  if (!free_mb) return {MODE_SKIPPED, "free RAM unknown; set VESK_TINT_FORCE=1 to run live Tint"};
  if (*free_mb < MIN_FREE_RAM_MB) {
    return {MODE_SKIPPED, "insufficient free RAM (" + std::to_string(*free_mb) + " MiB < " +
                              std::to_string(MIN_FREE_RAM_MB) + "); set VESK_TINT_FORCE=1 to override"};
  }
  return {MODE_LIVE, std::nullopt};
}

std::vector<TintEntity> run_tint(const fs::path& home_given, std::string_view text, double timeout_seconds) {
  const fs::path home = fs::absolute(home_given);
  RunFolder folder;
  const fs::path input = folder.path() / "in.txt";
  const fs::path output = folder.path() / "out.json";
  core::write_file_atomic(input, text);

  const std::string java = java_launcher();
  core::ProcessRequest request;
  // The launcher may name its libraries relative to the installation.
  request.cwd = home;
  request.timeout_seconds = timeout_seconds;
  const std::vector<std::string> io = {"-f", "json", "-i", input.string(), "-o", output.string()};
  if (auto script = launcher_script(home)) {
    std::string java_opts = JAVA_HEAP_OPTION;
    std::string earlier(core::trim(core::get_env("JAVA_OPTS").value_or("")));
    if (!earlier.empty()) java_opts += " " + earlier;
    request.argv = {script->string()};
    request.env_set = {{"JAVA_OPTS", java_opts}};
  } else {
    request.argv = {java, JAVA_HEAP_OPTION, "-cp", class_path(home), RUNNER_MAIN_CLASS};
  }
  request.argv.insert(request.argv.end(), io.begin(), io.end());

  core::ProcessResult result;
  try {
    result = core::run_process(request);
  } catch (const core::NotFound&) {
    throw TintError("java/tint.sh not found for Tint live mode (" + java + ")");
  } catch (const core::SystemError&) {
    throw TintError("java/tint.sh not found for Tint live mode (" + java + ")");
  }
  if (result.timed_out) throw TintError("TintRunner timed out after " + seconds_text(timeout_seconds) + " s");
  if (result.exit_code != 0) {
    // A run ended by a signal reports the negative signal number, as a process status usually does.
    int status = result.signal ? -result.signal : result.exit_code;
    std::string said = detail::decode_utf8_lossy(result.err.empty() ? result.out : result.err);
    throw TintError("TintRunner failed (rc=" + std::to_string(status) +
                    "): " + std::string(detail::trim_unicode(detail::first_characters(said, MAX_FAILURE_CHARACTERS))));
  }
  std::error_code ec;
  if (!fs::is_regular_file(output, ec)) throw TintError("TintRunner produced no output file");
  return parse_tint_json(output);
}

TintResult annotate(std::string_view text, std::optional<TintMode> mode, const std::optional<std::string>& tint_home,
                    const AnnotateSeams& seams) {
  const std::string decoded = detail::decode_utf8_lossy(text);
  const std::string trimmed(detail::trim_unicode(decoded));
  if (trimmed.empty()) throw core::InvalidValue("text must be non-empty");

  ModeChoice choice = resolve_mode(mode, seams.free_ram);
  if (choice.mode != MODE_LIVE) return {trimmed, mock_entities(trimmed), choice.mode, choice.skipped_reason};

  std::optional<std::string> home = tint_home && !tint_home->empty() ? tint_home : env_tint_home();
  if (!home) throw TintError("live Tint requires VESK_TINT_HOME or tint_home=");
  fs::path folder = core::expand_user(*home);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw TintError("Tint home is not a directory: " + folder.string());
  return {trimmed, run_tint(folder, trimmed, seams.timeout_seconds), MODE_LIVE, std::nullopt};
}

}  // namespace vesk::tint
