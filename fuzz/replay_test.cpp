// Replays every seed input and every kept crashing input of the fuzz targets through the target functions,
// without libFuzzer, so that the ordinary test run keeps each fault found fixed.
#include "fuzz/targets.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace vesk::fuzz {

// A target's name is also its folder name under corpus and regressions and the suffix of its test,
// so it must be unique and made of letters, digits or underscores.
const std::vector<Target>& all_targets() {
  static const std::vector<Target> targets = {
      {"gedcom", fuzz_gedcom, {"gedcom"}},
      {"evidence", fuzz_evidence, {}},
      {"proposal", fuzz_proposal, {}},
      {"layout", fuzz_layout, {"page", "alto"}},
      {"hints", fuzz_hints, {}},
      {"strip", fuzz_strip, {}},
      {"comuni", fuzz_comuni, {}},
      {"bundle", fuzz_bundle, {}},
      {"cli", fuzz_cli, {}},
  };
  return targets;
}

// Names the target in test listings.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

// A folder that does not exist gives an empty list, so a target without regressions needs no
// folder. Hidden files are skipped and subfolders are not entered.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') out.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes each run replay the inputs in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, SeedsAndRegressionsPass) {
  const Target& target = GetParam();
  const fs::path fuzz_dir = VESK_FUZZ_DIR;
  std::vector<fs::path> inputs = files_in(fuzz_dir / "corpus" / target.name);
  // Counted before the regressions and shared samples join the list, so the assertion below fails
  // for a target without seeds of its own even when other inputs exist.
  const size_t seeds = inputs.size();
  for (const auto& file : files_in(fuzz_dir / "regressions" / target.name)) inputs.push_back(file);
  for (const auto& folder : target.shared_corpus) {
    for (const auto& file : files_in(fs::path(VESK_CORPUS_DIR) / folder)) inputs.push_back(file);
  }
  ASSERT_GT(seeds, 0u) << "no seed corpus for " << target.name;
  for (const auto& file : inputs) {
    std::string bytes = core::read_file(file);
    // Adds the file's path to any failure recorded while this input runs.
    SCOPED_TRACE(file.string());
    try {
      target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      // ADD_FAILURE does not end the test, so one bad input does not hide those after it.
      ADD_FAILURE() << target.name << " fails on " << file << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<Target>& param_info) { return std::string(param_info.param.name); });

}  // namespace

}  // namespace vesk::fuzz
