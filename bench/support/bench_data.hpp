#pragma once

// Deterministic inputs shared by the kernels and the data tool, so that an in-process figure and a
// whole-command figure are measured on the same kind of data.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vesk::bench {

struct TreeStats {
  size_t individuals = 0;
  size_t lines = 0;
};

// Return a GEDCOM tree of at least target_bytes in the writer's normalised form (a read and write
// reproduces it byte for byte), with the notes, places and numbers a share export has to look at.
std::string generate_tree(size_t target_bytes, TreeStats* stats = nullptr);

// Return mixed prose of at least target_bytes with a full number in one of its written forms every
// fourth line, an existing token now and then, and digit runs that must stay.
std::string generate_transcript(size_t target_bytes);

// Write a log of `entries` hash-chained audit entries, each as the kit appends them; return the last hash.
std::string write_audit_log(const std::filesystem::path& path, size_t entries);

}  // namespace vesk::bench
