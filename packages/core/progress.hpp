#pragma once

#include <cstdint>
#include <string>

namespace vesk::core {

// A one-line progress display for long work, on standard error and only when it is a terminal:
// output sent to pipes and files is never touched. VESK_PROGRESS=0 turns it off.
class Progress {
 public:
  enum class Unit { bytes, items };

  // total 0 means unknown: the display then shows the amount done only.
  Progress(std::string label, std::uint64_t total, Unit unit = Unit::bytes);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clear the line.
  ~Progress();

  // Record more work done; redraws at most ten times a second.
  void add(std::uint64_t amount);
  void set_total(std::uint64_t total) { total_ = total; }
  // Clear the line now (also done on destruction).
  void finish();

  bool enabled() const { return enabled_; }

 private:
  void draw();

  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t unchecked_ = 0;
  Unit unit_;
  bool enabled_;
  bool drawn_ = false;
  double last_draw_ = -1;
};

// True when progress may be shown: standard error is a terminal and VESK_PROGRESS is not "0".
bool progress_wanted();

}  // namespace vesk::core
