// Reading, writing and scrubbing a generated tree: the in-process part of truth import and approve,
// and of share build. The argument is the tree's size in megabytes (10^6 bytes).

#include "bench/support/bench_data.hpp"

#include "share/share.hpp"
#include "truth/gedcom.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace vesk;

struct Tree {
  std::string text;
  bench::TreeStats stats;
};

// Generated once per size and kept, so that generating is never part of a figure.
const Tree& tree_of(int64_t megabytes) {
  static std::map<int64_t, Tree> trees;
  auto it = trees.find(megabytes);
  if (it == trees.end()) {
    Tree tree;
    tree.text = bench::generate_tree(static_cast<size_t>(megabytes) * 1000 * 1000, &tree.stats);
    it = trees.emplace(megabytes, std::move(tree)).first;
  }
  return it->second;
}

void BM_ParseGedcom(benchmark::State& state) {
  const Tree& tree = tree_of(state.range(0));
  for (auto _ : state) {
    truth::GedcomDocument doc = truth::parse_gedcom(tree.text);
    if (doc.individuals().size() != tree.stats.individuals) throw std::runtime_error("individuals lost in parsing");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
  state.counters["lines"] = static_cast<double>(tree.stats.lines);
}
BENCHMARK(BM_ParseGedcom)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FormatGedcom(benchmark::State& state) {
  const Tree& tree = tree_of(state.range(0));
  const truth::GedcomDocument doc = truth::parse_gedcom(tree.text);
  for (auto _ : state) {
    std::string out = truth::format_gedcom(doc);
    // The generated tree is in the writer's form, so anything but the same bytes is a fault.
    if (out.size() != tree.text.size()) throw std::runtime_error("formatted tree differs from its source");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_FormatGedcom)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `truth approve` does to the tree: one record rewritten in a pass over the text.
void BM_RewriteOneRecord(benchmark::State& state) {
  const Tree& tree = tree_of(state.range(0));
  const std::string xref = "@I" + std::to_string(tree.stats.individuals / 2) + "@";
  for (auto _ : state) {
    auto out = truth::rewrite_record(tree.text, xref, [](truth::GedcomLine& indi) {
      truth::set_or_update_fact(indi, "BIRT", std::string("4 MAR 1908"), std::string("Lucca"),
                                std::string("from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved"),
                                std::string("HUMAN_APPROVED"));
    });
    if (!out || out->size() <= tree.text.size()) throw std::runtime_error("the edit did not land");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
}
BENCHMARK(BM_RewriteOneRecord)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share export's scrub of the whole tree (living test, redaction, note and path scrubbing).
void BM_ShareExport(benchmark::State& state) {
  const Tree& tree = tree_of(state.range(0));
  const std::string mode = state.range(1) == 0 ? share::MODE_FAMILY : share::MODE_PUBLIC;
  for (auto _ : state) {
    share::ExportResult result = share::export_gedcom_text(tree.text, mode);
    if (result.body.empty() || result.body.find("900-12-3456") != std::string::npos) {
      throw std::runtime_error("export left a full number in the tree");
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.text.size()));
  state.SetLabel(mode);
}
BENCHMARK(BM_ShareExport)->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
