// Makes the inputs of bench/peers.sh and stands in for vesk where a peer does only part of a command's work.
//
//   vesk_bench_tool tree FILE BYTES         write a generated GEDCOM tree; print its counts
//   vesk_bench_tool transcript FILE BYTES   write a generated transcript for the strip tool
//   vesk_bench_tool audit FILE ENTRIES      write a hash-chained audit log; print the last hash
//   vesk_bench_tool parse FILE              read and parse a GEDCOM file only; print its counts

#include "bench/support/bench_data.hpp"

#include "core/fs.hpp"
#include "truth/gedcom.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using namespace vesk;

int usage() {
  std::fputs(
      "usage: vesk_bench_tool tree FILE BYTES | transcript FILE BYTES | audit FILE ENTRIES | parse FILE\n", stderr);
  return 2;
}

size_t count_arg(const char* text) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (!end || *end != '\0' || n == 0) throw std::invalid_argument(std::string("not a positive count: ") + text);
  return static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string what = argv[1];
  std::string file = argv[2];
  try {
    if (what == "tree" && argc == 4) {
      bench::TreeStats stats;
      std::string text = bench::generate_tree(count_arg(argv[3]), &stats);
      core::write_file_atomic(file, text);
      // records: every individual, every second one's family, the header and the trailer.
      std::printf("records %zu individuals %zu lines %zu bytes %zu\n", stats.individuals + stats.individuals / 2 + 2,
                  stats.individuals, stats.lines, text.size());
    } else if (what == "transcript" && argc == 4) {
      core::write_file_atomic(file, bench::generate_transcript(count_arg(argv[3])));
    } else if (what == "audit" && argc == 4) {
      std::printf("%s\n", bench::write_audit_log(file, count_arg(argv[3])).c_str());
    } else if (what == "parse" && argc == 3) {
      truth::GedcomDocument doc = truth::load_gedcom(file);
      std::printf("records %zu individuals %zu\n", doc.records.size(), doc.individuals().size());
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesk_bench_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
