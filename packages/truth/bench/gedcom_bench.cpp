// Measures reading and writing a large generated tree: parse, format, and the work of one approval
// (load, set_or_update_fact, format). Each phase runs in its own child process so that its peak
// resident size (getrusage ru_maxrss) is its own.
//
// Usage: vesk_gedcom_bench [megabytes (default 100)] [folder for the temporary tree]

#include "truth/gedcom.hpp"

#include "core/fs.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using vesk::truth::GedcomDocument;

// A small deterministic generator so every run measures the same tree.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
};

const char* const GIVEN[] = {"Giovanni", "Maria",    "Giuseppe", "Anna",    "Francesco", "Rosa",
                             "Antonio",  "Giulia",   "Pietro",   "Lucia",   "Battista",  "Teresa",
                             "Luigi",    "Caterina", "Angelo",   "Elisabetta"};
const char* const SURNAMES[] = {"Rossi",  "Bianchi", "Esposito", "Ferrari", "Romano", "Colombo",
                                "Ricci",  "Marino",  "Greco",    "Bruno",   "Gallo",  "Conti",
                                "Lucchesi", "Mancini", "Barbieri", "Fontana"};
const char* const PLACES[] = {"Lucca, Toscana, Italia", "Firenze, Toscana, Italia", "Pisa, Toscana, Italia",
                              "Genova, Liguria, Italia", "Bologna, Emilia-Romagna, Italia",
                              "Napoli, Campania, Italia", "New York, New York, USA", "Buenos Aires, Argentina"};
const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const OCCUPATIONS[] = {"Contadino", "Muratore", "Sarta", "Calzolaio", "Mugnaio", "Fabbro", "Maestra"};
const char* const NOTES[] = {
    "Baptised in the parish church; godparents named in the register.",
    "Emigrated with two brothers; ship manifest lists the family as farm labourers.",
    "Civil record and parish record disagree on the day of birth.",
    "Military draft card gives a height of 1.68 m and a scar on the left hand."};

std::string date(Random& r) {
  return std::to_string(1 + r.below(28)) + " " + r.pick(MONTHS) + " " + std::to_string(1800 + r.below(200));
}

// Build a tree in the normalised form the writer produces, so a read and write reproduces it exactly.
std::string generate(size_t target_bytes, size_t& individuals, size_t& lines) {
  Random r;
  std::string out;
  out.reserve(target_bytes + 4096);
  auto line = [&](const std::string& text) {
    out += text;
    out += '\n';
    ++lines;
  };
  line("0 HEAD");
  line("1 SOUR vesk_gedcom_bench");
  line("1 GEDC");
  line("2 VERS 5.5.1");
  line("1 CHAR UTF-8");
  individuals = 0;
  while (out.size() < target_bytes) {
    size_t i = ++individuals;
    std::string id = std::to_string(i);
    std::string given = r.pick(GIVEN);
    if (r.below(3) == 0) given += std::string(" ") + r.pick(GIVEN);
    std::string surname = r.pick(SURNAMES);
    line("0 @I" + id + "@ INDI");
    line("1 NAME " + given + " /" + surname + "/");
    line("2 GIVN " + given);
    line("2 SURN " + surname);
    line(std::string("1 SEX ") + (i % 2 ? "M" : "F"));
    line("1 BIRT");
    line("2 DATE " + date(r));
    line(std::string("2 PLAC ") + r.pick(PLACES));
    if (r.below(4) != 0) {
      line("1 DEAT");
      line("2 DATE " + date(r));
      line(std::string("2 PLAC ") + r.pick(PLACES));
    }
    if (r.below(2) == 0) line(std::string("1 OCCU ") + r.pick(OCCUPATIONS));
    line("1 FAMC @F" + std::to_string((i + 1) / 2) + "@");
    if (r.below(3) != 0) line("1 FAMS @F" + std::to_string(i / 2 + 1) + "@");
    if (r.below(3) == 0) line(std::string("1 NOTE ") + r.pick(NOTES));
    line("1 CHAN");
    line("2 DATE " + date(r));
    if (i % 2 == 0) {
      std::string f = std::to_string(i / 2);
      line("0 @F" + f + "@ FAM");
      line("1 HUSB @I" + std::to_string(i - 1) + "@");
      line("1 WIFE @I" + id + "@");
      line("1 CHIL @I" + std::to_string(i + 1) + "@");
      line("1 MARR");
      line("2 DATE " + date(r));
      line(std::string("2 PLAC ") + r.pick(PLACES));
    }
  }
  line("0 TRLR");
  return out;
}

double peak_rss_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports KiB
}

// Wall-clock and processor time of a measured stretch; the processor time is what to compare
// on a machine shared with other work.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Stopwatch {
 public:
  Timing elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(), cpu_now() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  double cpu_ = cpu_now();
};

// Run one phase in a child process; the phase returns its measured time.
void phase(const char* name, double file_mb, const std::function<Timing()>& body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    double start_rss = peak_rss_mb();
    Timing t;
    try {
      t = body();
    } catch (const std::exception& e) {
      std::printf("%-34s failed: %s\n", name, e.what());
      std::fflush(stdout);
      _exit(1);
    }
    double rss = peak_rss_mb();
    std::printf(
        "%-36s wall %6.3f s %7.1f MB/s | cpu %6.3f s %7.1f MB/s | peak RSS %6.1f MB = %.2fx file (%.1f MB at start)\n",
        name, t.wall, file_mb / t.wall, t.cpu, file_mb / t.cpu, rss, rss / file_mb, start_rss);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%s: child did not finish cleanly\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  if (megabytes == 0) megabytes = 100;
  fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  fs::path tree = folder / ("vesk-gedcom-bench-" + std::to_string(getpid()) + ".ged");
  fs::path written = folder / ("vesk-gedcom-bench-" + std::to_string(getpid()) + "-out.ged");

  size_t individuals = 0;
  size_t lines = 0;
  size_t file_bytes = 0;
  {
    std::string text = generate(megabytes * 1000 * 1000, individuals, lines);
    file_bytes = text.size();
    core::write_file_atomic(tree, text);
  }
  double file_mb = static_cast<double>(file_bytes) / 1e6;
  std::printf("tree: %.1f MB, %zu lines (%.1f bytes a line), %zu individuals; sizeof(GedcomLine) = %zu\n", file_mb,
              lines, static_cast<double>(file_bytes) / static_cast<double>(lines), individuals,
              sizeof(truth::GedcomLine));

  phase("parse_gedcom", file_mb, [&] {
    std::string text = core::read_file(tree);
    Stopwatch watch;
    GedcomDocument doc = truth::parse_gedcom(text);
    Timing t = watch.elapsed();
    if (doc.records.size() < individuals) throw std::runtime_error("too few records");
    return t;
  });

  phase("format_gedcom", file_mb, [&] {
    GedcomDocument doc = truth::load_gedcom(tree);
    Stopwatch watch;
    std::string out = truth::format_gedcom(doc);
    Timing t = watch.elapsed();
    if (out.size() != file_bytes) throw std::runtime_error("formatted size differs from the file");
    return t;
  });

  phase("load + set_or_update_fact + format", file_mb, [&] {
    Stopwatch watch;
    GedcomDocument doc = truth::load_gedcom(tree);
    truth::GedcomLine* indi = doc.find_record("@I" + std::to_string(individuals / 2) + "@");
    if (!indi) throw std::runtime_error("individual missing");
    truth::set_or_update_fact(*indi, "BIRT", truth::iso_date_to_gedcom("1908-03-04"), std::string("Lucca"),
                              std::string("from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved"),
                              std::string("HUMAN_APPROVED"));
    std::string out = truth::format_gedcom(doc);
    return watch.elapsed();
  });

  phase("  ... + write_gedcom_raw", file_mb, [&] {
    Stopwatch watch;
    GedcomDocument doc = truth::load_gedcom(tree);
    truth::write_gedcom_raw(written, doc);
    return watch.elapsed();
  });

  phase("read + rewrite_record (same edit)", file_mb, [&] {
    Stopwatch watch;
    std::string text = core::read_file(tree);
    std::optional<std::string> out =
        truth::rewrite_record(text, "@I" + std::to_string(individuals / 2) + "@", [](truth::GedcomLine& indi) {
          truth::set_or_update_fact(indi, "BIRT", truth::iso_date_to_gedcom("1908-03-04"), std::string("Lucca"),
                                    std::string("from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved"),
                                    std::string("HUMAN_APPROVED"));
        });
    Timing t = watch.elapsed();
    if (!out || out->size() <= file_bytes) throw std::runtime_error("edit missing");
    return t;
  });

  phase("destroying a loaded tree", file_mb, [&] {
    auto doc = std::make_unique<GedcomDocument>(truth::load_gedcom(tree));
    Stopwatch watch;
    doc.reset();
    return watch.elapsed();
  });

  std::error_code ignored;
  fs::remove(tree, ignored);
  fs::remove(written, ignored);
  return 0;
}
