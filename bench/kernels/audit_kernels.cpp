// The hash-chained audit log: verifying a long log, and appending one entry to a log of a given length
// (every sensitive command appends one).

#include "bench/support/bench_data.hpp"

#include "audit/audit.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace vesk;
namespace fs = std::filesystem;

// A private folder for the logs, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vesk-kernels-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_AuditVerify(benchmark::State& state) {
  Scratch scratch;
  const fs::path log = scratch.path() / "audit.log.jsonl";
  bench::write_audit_log(log, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    audit::VerifyResult result = audit::verify_log(log);
    if (!result.ok || result.events != state.range(0)) {
      throw std::runtime_error("the generated log does not verify: " + result.error.value_or("wrong count"));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(log)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AuditVerify)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The log grows by one entry an iteration; against its starting length that changes nothing that shows.
void BM_AuditAppend(benchmark::State& state) {
  Scratch scratch;
  const fs::path log = scratch.path() / "audit.log.jsonl";
  if (state.range(0) > 0) bench::write_audit_log(log, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    core::Json entry = audit::append_event(log, "cli", "secret_reveal", "obj_bench");
    benchmark::DoNotOptimize(entry);
  }
  audit::VerifyResult result = audit::verify_log(log);
  if (!result.ok || result.events != state.range(0) + static_cast<long long>(state.iterations())) {
    throw std::runtime_error("appending broke the chain: " + result.error.value_or("wrong count"));
  }
}
BENCHMARK(BM_AuditAppend)->Arg(0)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
