/*
 * Builds three kinds of benchmark input: a GEDCOM tree, a transcript and a hash-chained audit log.
 * The tree draws its names, dates and optional lines from a generator that starts from the same
 * seed on each call, while the transcript and the log pick from fixed tables by line or entry
 * number. Tree and transcript grow in memory and stop after the first whole record or line that
 * reaches the target size. The log goes to its file entry by entry, each one carrying the hash of
 * the entry before it.
 */
#include "bench/support/bench_data.hpp"

#include "audit/audit.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vesk::bench {

namespace {

// A small xorshift generator so that every run measures the same data.
struct Random {
  // The seed must not be zero: shifts and xors turn zero into zero, and the generator would then
  // return nothing else.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // N comes from the array's type, so a table can gain entries without a count to update. Its
  // length does feed the modulo, though, so a longer table changes the generated tree and with it
  // any figure compared across the change.
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
};

const char* const GIVEN[] = {"Giovanni", "Maria",    "Giuseppe", "Anna",    "Francesco", "Rosa",
                             "Antonio",  "Giulia",   "Pietro",   "Lucia",   "Battista",  "Teresa",
                             "Luigi",    "Caterina", "Angelo",   "Elisabetta"};
const char* const SURNAMES[] = {"Rossi",    "Bianchi", "Esposito", "Ferrari", "Romano", "Colombo",
                                "Ricci",    "Marino",  "Greco",    "Bruno",   "Gallo",  "Conti",
                                "Lucchesi", "Mancini", "Barbieri", "Fontana"};
const char* const PLACES[] = {"Lucca, Toscana, Italia",  "Firenze, Toscana, Italia",        "Pisa, Toscana, Italia",
                              "Genova, Liguria, Italia", "Bologna, Emilia-Romagna, Italia", "Napoli, Campania, Italia",
                              "New York, New York, USA", "Buenos Aires, Argentina"};
const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const OCCUPATIONS[] = {"Contadino", "Muratore", "Sarta", "Calzolaio", "Mugnaio", "Fabbro", "Maestra"};
// Besides plain prose, notes with a research path and a card number: the share export scrubs both.
const char* const NOTES[] = {
    "Baptised in the parish church; godparents named in the register.",
    "Emigrated with two brothers; ship manifest lists the family as farm labourers.",
    "Civil record and parish record disagree on the day of birth.",
    "Military draft card gives a height of 1.68 m and a scar on the left hand.",
    "Parish register, act 12. Dig: research/digs/rossi/act12.md",
    "Draft card 900-12-3456 kept with the family papers."};

// Days stop at 28 so that each date exists in whichever month is drawn, February included; years
// run from 1800 to 1999.
std::string date(Random& r) {
  return std::to_string(1 + r.below(28)) + " " + r.pick(MONTHS) + " " + std::to_string(1800 + r.below(200));
}

}  // namespace

std::string generate_tree(size_t target_bytes, TreeStats* stats) {
  Random r;
  TreeStats counted;
  std::string out;
  // The slack holds the last record, which may run past the target, and the trailer, so the text
  // is not moved while it grows.
  out.reserve(target_bytes + 4096);
  // The count goes up once a call, so text must be a single line without its newline.
  auto line = [&](const std::string& text) {
    out += text;
    out += '\n';
    ++counted.lines;
  };
  line("0 HEAD");
  line("1 SOUR vesk_bench");
  line("1 GEDC");
  line("2 VERS 5.5.1");
  line("1 CHAR UTF-8");
  // The size is tested only between records, so none is cut short. A target smaller than the
  // header gives a tree of header and trailer alone.
  while (out.size() < target_bytes) {
    // Numbering starts at 1, and odd numbers are male, which the family records below rely on.
    size_t i = ++counted.individuals;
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
    // Every second individual is followed by a family joining it to the one before: at i = 4, F2
    // gets I3 as husband and I4 as wife. An odd last individual gets no family record. The data
    // tool works out its record count from this: 5 individuals make 5 + 2 + 2 = 9 records with the
    // header and trailer.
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
  if (stats) *stats = counted;
  return out;
}

std::string generate_transcript(size_t target_bytes) {
  static const char* const PROSE[] = {
      "Nato a Caltanissetta il 3 marzo 1891, figlio di Giuseppe Rossi e di Maria Lo Bue, contadini.",
      "Atto n. 117 del registro dei nati, parte I, serie A; testimoni Calogero Sciascia e Vincenzo Amato.",
      "The applicant says her grandfather sailed from Palermo in 1909 and was naturalised in 1931 (tel. 555-0142).",
      "Arriv\u00f2 a New York con la nave \u00abCitt\u00e0 di Milano\u00bb; nessuna rinuncia alla cittadinanza \u00e8 "
      "stata trovata.",
      "Note: parish book 1885\u20131893 checked; the civil record is clearer than the church copy."};
  // BM_StripText searches its output for the numbers in the first and fourth lines, so a change to
  // them here must be made there too, or its check would look for text that was never in the
  // input.
  static const char* const NUMBERS[] = {
      "Applicant SSN is 900-12-3456, please summarise eligibility.",
      "Reference 900 12 3456 appears on the 1942 draft card.",
      "Ledger entry 900\u201312\u20133457 (en dash) and account 9001234567 (ten digits, left alone).",
      "Compact 900123458 written without separators.",
      "Already stripped: \u27e6SSN:3f1c2e9a-1111-4b7e-9c3d-0a1b2c3d4e5f:last4=3456\u27e7 then 900.12.3459."};
  std::string out;
  out.reserve(target_bytes + 256);
  for (size_t line = 0; out.size() < target_bytes; ++line) {
    out += line % 4 == 3 ? NUMBERS[(line / 4) % 5] : PROSE[line % 5];
    out += '\n';
  }
  return out;
}

// With zero entries the file is left empty and the genesis hash is returned.
std::string write_audit_log(const std::filesystem::path& path, size_t entries) {
  // The deleter closes the file on each way out, including the throws below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) throw core::SystemError("cannot write " + path.string());
  static const char* const EVENTS[] = {"intake_add", "truth_import", "secret_reveal", "share_build", "concierge_pack"};
  auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01
  std::string prev = audit::GENESIS_HASH;
  for (size_t i = 0; i < entries; ++i) {
    // The members in the order append_event writes them, so each line is what the kit would have written.
    core::Json entry = core::Json::object();
    entry["ts"] = core::utc_iso(start + std::chrono::seconds(i));
    entry["actor"] = "cli";
    entry["event"] = EVENTS[i % 5];
    entry["object"] = "obj_" + std::to_string(i);
    entry["prev_hash"] = prev;
    // The hash is taken before the entry has a hash member of its own, then serves both as that
    // member and as the next entry's prev_hash. Moving this line below the next one would hash a
    // different object.
    prev = audit::entry_hash(prev, entry);
    entry["hash"] = prev;
    std::string line = core::canonical_json(entry);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) {
      throw core::SystemError("cannot write " + path.string());
    }
  }
  // fwrite may only have filled the buffer, so a full disk can first show up here. The deleter's
  // fclose result is not looked at, which makes this the last chance to report it.
  if (std::fflush(file.get()) != 0) throw core::SystemError("cannot write " + path.string());
  return prev;
}

}  // namespace vesk::bench
