#pragma once

#include "vault/vault.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vesk::vault {

// Find a passphrase that is about to seal something new (a project's first secret, a bundle), from the sources
// find_passphrase reads: typed at a terminal, it is asked twice and the two must match (InvalidValue otherwise);
// other sources are taken as given.
std::optional<std::string> find_new_passphrase(const std::optional<std::string>& option,
                                               const std::string& prompt = "New passphrase: ");

// As find_new_passphrase, ending the run with status 1 (core::ExitRequest) when there is no source.
std::string resolve_new_passphrase(const std::optional<std::string>& option,
                                   const std::string& prompt = "New passphrase: ");

// Re-seal every secret of a project under a new passphrase in one atomic replacement of the envelope, and record
// the change in the project's audit log; a wrong current passphrase changes nothing. Return the number of secrets.
size_t change_passphrase(const Project& project, std::string_view current, std::string_view replacement);

// Find the new passphrase: the option, else the next line of standard input with VESK_PASSPHRASE_STDIN=1 (after
// the current one), else a hidden prompt on a terminal asked twice; VESK_PASSPHRASE never (it holds the current
// one). Ends the run with status 1 when there is no source.
std::string resolve_replacement_passphrase(const std::optional<std::string>& option);

}  // namespace vesk::vault
