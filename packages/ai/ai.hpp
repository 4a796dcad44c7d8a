#pragma once

#include "core/json.hpp"
#include "strip/strip.hpp"
#include "truth/gedcom.hpp"
#include "vault/vault.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ai {

namespace fs = std::filesystem;

// ---- Limits of one pack ----

inline constexpr size_t MAX_PEOPLE = 40;       // individuals listed
inline constexpr size_t MAX_PROPOSALS = 25;    // pending proposals listed
inline constexpr size_t MAX_PACKETS = 25;      // evidence packets listed
inline constexpr size_t MAX_INTAKE = 30;       // intake files listed
inline constexpr size_t MAX_TRANSCRIPT = 400;  // characters of one transcript, counted after stripping

inline constexpr const char* PACK_DIR = "ai";

// ---- Outbound text ----

// Return the text stripped for the pack: every full number becomes its token or masked form, and a
// token-shaped text whose id is not a registry secret's has the full numbers inside its id masked too,
// since the strip carries every token through unchanged and a forged one could otherwise hide a number.
std::string strip_pack_text(std::string_view text, const strip::RegistryIndex& index);

// Return the first n characters of UTF-8 text; each byte of an invalid sequence counts as one character.
std::string_view first_characters(std::string_view text, size_t n);

// ---- Sections (each returns its lines joined by line feeds, every project value stripped) ----

// Return the people section: the first MAX_PEOPLE individuals with birth, death and occupation lines;
// no tree (nullopt) and a tree without individuals have placeholders of their own.
// A person the case puts first, with how they belong to it ("applicant", "parent", "named by the operator").
struct ChosenPerson {
  std::string xref;
  std::string relationship;
};

// Nobody is taken to live longer than this many years.
inline constexpr int MAXIMUM_AGE = 110;

// True unless the person's record shows a death (Y, a past date, a place, an age or a cause under a death,
// burial or cremation) or a dated birth at least MAXIMUM_AGE years ago; RESN confidential or privacy
// counts as living.
bool may_be_living(const truth::GedcomLine& person);

// `chosen` come first, in their order; then everyone else in file order. A person who may be living shows
// only their name and relationship.
std::string people_section(const std::optional<truth::GedcomDocument>& tree, const strip::RegistryIndex& index,
                           const std::vector<ChosenPerson>& chosen = {});

// Return the pending-proposals section from proposals in file-name order.
std::string proposals_section(const std::vector<core::Json>& pending, const strip::RegistryIndex& index);

// Return the evidence-packets section from packets in file-name order.
std::string packets_section(const std::vector<core::Json>& packets, const strip::RegistryIndex& index);

// Return the intake section from an intake manifest: totals per kind, then the first MAX_INTAKE files.
std::string intake_section(const core::Json& manifest, const strip::RegistryIndex& index);

// ---- The pack ----

// What the head of the pack names.
struct PackHeader {
  std::string date;  // local YYYY-MM-DD
  std::string project_id;
  std::string vault_root;   // resolved
  std::string project_dir;  // the project folder
};

struct PackSections {
  std::string people;
  std::string proposals;
  std::string packets;
  std::string intake;
};

// Return the whole document around the sections, not yet stripped.
std::string assemble_context_pack(const PackHeader& header, const PackSections& sections);

// Return the pack of a project: sections from its tree, proposals, packets and intake manifest, and the
// whole document stripped once more. Any unreadable input fails the whole pack.
// `named` are xrefs the operator asks for, listed right after the applicant's line.
std::string build_context_pack(const vault::Project& project, const std::vector<std::string>& named = {});

// Return ai/context-pack-<date>.md in the project folder.
fs::path default_pack_path(const fs::path& project_dir, const std::string& date);

// Build the pack and write it whole to dest (default: default_pack_path for today), creating parent
// folders and replacing an earlier file; return the path written.
fs::path write_context_pack(const vault::Project& project, const std::optional<fs::path>& dest = std::nullopt,
                            const std::vector<std::string>& named = {});

}  // namespace vesk::ai
