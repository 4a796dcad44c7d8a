#pragma once

// The one rule for identity numbers on every outbound path (the share site, strip, the AI pack, assist,
// status and `truth show`): text is normalised first, matched on its normalised form, and every match
// is mapped back to the bytes of the original text it covers.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::strip {

// Text normalised for matching, and for each of its bytes the span of the original it came from.
struct NormalizedText {
  std::string text;
  std::vector<size_t> from;  // original byte where the character of this byte begins
  std::vector<size_t> to;    // original byte just past it
};

// Return the text normalised for matching identity numbers: full-width and other compatibility forms of
// ASCII letters and digits and Unicode decimal digits of every script as ASCII, every dash, minus and
// hyphen form as '-', every Unicode space as ' ', format and zero-width characters removed, a
// percent-escape of printable ASCII decoded, and a GEDCOM continuation ("\n2 CONC ", "\n2 CONT ") joined.
NormalizedText normalize_for_matching(std::string_view text);

// The kinds of number the rule knows.
enum class IdentityKind { ssn, codice_fiscale, cpf, cnpj, curp, dni, nie, sin, pesel, labelled };

// One identity number found in a text: the original bytes it covers and what it is.
struct IdentityMatch {
  size_t start = 0;  // byte offsets in the original text
  size_t end = 0;
  IdentityKind kind = IdentityKind::ssn;
  std::string last4;  // its last four digits (or characters, for a code of letters and digits)
};

// Return every identity number of a text, in order, without overlaps: a US SSN in any spacing and
// separator form, bare or glued to a label; an Italian codice fiscale standing alone, spaced, hyphenated,
// glued to letters or to a URL escape; a CPF or CNPJ, Canadian SIN, PESEL, Spanish DNI or NIE whose
// check digits or control letter hold; a CURP; and any number of seven or more digits that a label
// ("SSN", "CPF", "DNI", "tax id", …) marks. A digit run inside a GEDCOM xref (`@I123456789@`) is none.
std::vector<IdentityMatch> find_identity_numbers(std::string_view text);

// Return the kind's name as reports show it ("ssn", "codice_fiscale", …).
std::string_view identity_kind_name(IdentityKind kind);

}  // namespace vesk::strip
