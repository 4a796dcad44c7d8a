/*
 * Draws a single status line on standard error and rewrites it in place with a carriage return.
 * The decision to show anything is made once, at construction; when it is no, work is still
 * counted but nothing is written. Reported amounts add up in a total, and a redraw happens only
 * after enough work and enough time have passed.
 */
#include "core/progress.hpp"

#include "core/text.hpp"
#include "core/time.hpp"

#include <unistd.h>

#include <cstdio>

namespace vesk::core {

namespace {

constexpr double REDRAW_SECONDS = 0.1;

// Units are powers of 1024 and change exactly at the boundary: 1023 gives "1023 B", 1536 gives
// "1.5 KiB". Items are printed as a bare number.
std::string amount_text(std::uint64_t n, Progress::Unit unit) {
  char buf[48];
  if (unit == Progress::Unit::items) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
  } else if (n >= (1ULL << 30)) {
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(n) / (1ULL << 30));
  } else if (n >= (1ULL << 20)) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(n) / (1ULL << 20));
  } else if (n >= 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(n) / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  }
  return buf;
}

}  // namespace

bool progress_wanted() {
  auto setting = get_env("VESK_PROGRESS");
  if (setting && trim(*setting) == "0") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string label, std::uint64_t total, Unit unit)
    : label_(std::move(label)), total_(total), unit_(unit), enabled_(progress_wanted()) {
  if (enabled_) draw();
}

Progress::~Progress() { finish(); }

void Progress::add(std::uint64_t amount) {
  done_ += amount;
  if (!enabled_) return;
  // Callers may report every line of a file: look at the clock only every 64 KiB.
  unchecked_ += amount;
  // Items skip this threshold, so the clock is read for each call.
  if (unit_ == Unit::bytes && unchecked_ < 65536) return;
  unchecked_ = 0;
  if (monotonic_seconds() - last_draw_ >= REDRAW_SECONDS) draw();
}

void Progress::draw() {
  last_draw_ = monotonic_seconds();
  std::string line = "\r" + label_ + ": ";
  if (total_ > 0) {
    // Capped so that work beyond the announced total still reads 100%. With 512 of 2048 bytes done
    // the line shows " 25% 512 B of 2.0 KiB".
    const std::uint64_t shown = done_ < total_ ? done_ : total_;
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(shown * 100 / total_));
    line += pct;
    line += amount_text(shown, unit_) + " of " + amount_text(total_, unit_);
  } else {
    line += amount_text(done_, unit_);
  }
  line += "\x1b[K";  // erase what a longer earlier line left behind
  // A failed write to the terminal must not fail the work it reports on.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  drawn_ = true;
}

void Progress::finish() {
  // Makes repeated calls harmless, such as an explicit one followed by the destructor. A later
  // add() may draw the line again.
  if (!enabled_ || !drawn_) return;
  static const char clear[] = "\r\x1b[K";
  ssize_t ignored = ::write(STDERR_FILENO, clear, sizeof clear - 1);
  (void)ignored;
  drawn_ = false;
}

}  // namespace vesk::core
