#pragma once

// The fuzz targets, callable with or without libFuzzer: each takes one input and returns 0. An input that
// breaks a target's oracle (or trips anything but the error kinds an operator may see) throws FuzzFinding
// or lets the unexpected exception through; the libFuzzer entry turns that into a crash, the replay test
// into a failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::fuzz {

// An oracle found the input mishandled.
class FuzzFinding : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

int fuzz_gedcom(const uint8_t* data, size_t size);
int fuzz_evidence(const uint8_t* data, size_t size);
int fuzz_proposal(const uint8_t* data, size_t size);
int fuzz_layout(const uint8_t* data, size_t size);
int fuzz_hints(const uint8_t* data, size_t size);
int fuzz_strip(const uint8_t* data, size_t size);
int fuzz_comuni(const uint8_t* data, size_t size);
int fuzz_bundle(const uint8_t* data, size_t size);
int fuzz_cli(const uint8_t* data, size_t size);

using TargetFunction = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  TargetFunction run;
  // Folders of the shared sample files that seed this target as well, relative to the shared corpus.
  std::vector<std::string> shared_corpus;
};

// Every target, in a fixed order.
const std::vector<Target>& all_targets();

// ---- Helpers for the targets ----

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Throw FuzzFinding with the message unless the condition holds.
void expect(bool condition, const std::string& what);

// Note an input the code refused with an operator's message; shown on standard error when VESK_FUZZ_VERBOSE
// is set, to see how far the seeds reach.
void refused(const std::exception& e);

// Write a file plainly (no fsync): the targets write their inputs once per run, and a forced write each
// time would be most of the run's cost.
void write_plain(const std::filesystem::path& path, std::string_view bytes);

// A fresh folder under the system's temporary folder, removed with everything in it when dropped.
class TempFolder {
 public:
  explicit TempFolder(const char* label);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesk::fuzz
