// The outbound strip over a large transcript, with an empty registry (every number masked) and with a
// registry entry that the numbers match (replaced by its token).

#include "bench/support/bench_data.hpp"

#include "strip/strip.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

using namespace vesk;

void BM_StripText(benchmark::State& state) {
  static const std::string text = bench::generate_transcript(16 * 1000 * 1000);
  core::Json secrets = core::Json::array();
  if (state.range(0) != 0) {
    secrets.push_back({{"secret_id", "3f1c2e9a-1111-4b7e-9c3d-0a1b2c3d4e5f"}, {"kind", "ssn"}, {"last4", "3456"}});
  }
  const strip::RegistryIndex index = strip::build_registry_index(secrets);
  for (auto _ : state) {
    std::string out = strip::strip_text(text, index);
    if (out.find("900-12-3456") != std::string::npos || out.find("900123458") != std::string::npos) {
      throw std::runtime_error("a full number survived stripping");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "registry match" : "empty registry");
}
BENCHMARK(BM_StripText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
