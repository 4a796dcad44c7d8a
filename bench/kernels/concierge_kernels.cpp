// The bundle tar that concierge pack writes before encrypting it, streamed into a sink that keeps nothing.

#include "concierge/concierge.hpp"
#include "core/crypto.hpp"
#include "core/fs.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace vesk;
namespace fs = std::filesystem;

// Counting costs next to nothing, so the figure stays that of building the tar, and the total
// still shows whether the blobs came through.
class NullSink : public concierge::ByteSink {
 public:
  void write(std::string_view bytes) override { written += bytes.size(); }
  size_t written = 0;
};

// A project of a few notes and 8 MiB blobs of random bytes, like scans.
void BM_ProjectTar(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "vesk-kernels-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on pattern holds the real folder
  // name, which the removal at the end uses.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  const fs::path project = fs::path(pattern) / "bench";
  fs::create_directories(project / "raw");
  fs::create_directories(project / "notes");
  const size_t blob = 8 << 20;
  // The argument is in MiB and rounds down to whole blobs: 64 gives 8 blobs, 67108864 bytes in
  // all, and anything under 8 gives none.
  const size_t blobs = static_cast<size_t>(state.range(0)) / 8;
  for (size_t i = 0; i < blobs; ++i) {
    auto bytes = core::random_bytes(blob);
    core::write_file_atomic(project / "raw" / ("blob-" + std::to_string(i) + ".bin"),
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  for (int i = 0; i < 50; ++i) {
    core::write_file_atomic(project / "notes" / ("note-" + std::to_string(i) + ".md"), "# Note\n\nParish register.\n");
  }
  const size_t payload = blobs * blob;
  for (auto _ : state) {
    NullSink sink;
    concierge::write_project_tar("bench", project, "# Retention\n", 1767225600, sink);
    // Tar headers and padding only add to the file contents, so a total below the blob bytes means
    // that content was lost.
    if (sink.written < payload) throw std::runtime_error("the tar is shorter than the project");
  }
  // Only blob bytes count towards the throughput; the notes and the tar's own headers are left
  // out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}
BENCHMARK(BM_ProjectTar)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
