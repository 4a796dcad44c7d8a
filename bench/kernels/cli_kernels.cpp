// Start-up work that every command pays before its handler runs: building the command tree and parsing.

#include "command_root/command_root.hpp"

#include <benchmark/benchmark.h>

#include <sstream>
#include <stdexcept>

namespace {

using namespace vesk;

// Nothing is parsed here, so the gap between this figure and the next benchmark's is roughly the
// cost of parsing one short command line.
void BM_BuildParser(benchmark::State& state) {
  for (auto _ : state) {
    cli::Parser parser = command_root::build_parser();
    benchmark::DoNotOptimize(parser);
  }
}
BENCHMARK(BM_BuildParser);

void BM_BuildAndParseProjectList(benchmark::State& state) {
  // The arguments start after the program name. They are only parsed in this benchmark; no handler
  // is called on the result.
  const std::vector<std::string> argv = {"--vault-root", "/nonexistent", "project", "list", "--json"};
  for (auto _ : state) {
    // Fresh streams each time keep err to this iteration's messages, at the price of timing their
    // construction too.
    std::ostringstream out, err;
    cli::Parser parser = command_root::build_parser();
    cli::ParseResult result = parser.parse(argv, out, err);
    // An exit status means the parser ended the command itself, so a result must have a command
    // and no status to count.
    if (!result.command || result.exit_status) throw std::runtime_error("project list did not parse: " + err.str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BuildAndParseProjectList);

}  // namespace
