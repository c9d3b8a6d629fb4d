#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small Unicode helpers over UTF-8 text, all backed by ICU. Ill-formed UTF-8 is read with
// replacement characters, never rejected.
namespace lumerest::unicode {

// Canonically equivalent sequences (precomposed é and e + U+0301) are equal.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);

// User-perceived characters: extended grapheme clusters.
[[nodiscard]] std::size_t graphemeCount(std::string_view text);

// Case-insensitive, accent-sensitive substring test with the current locale's rules
// ("DELL U2720Q" contains "dell"). An empty needle is never contained.
[[nodiscard]] bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle);

// Substring test after full case folding of both sides ("DELL U2720Q" contains "dell", "ß"
// matches "SS"), with the Turkic dotted and dotless i where the current locale is Turkish or
// Azerbaijani; nothing else is equivalent (full-width letters, soft hyphens and accents all
// count). An empty needle is never contained.
[[nodiscard]] bool caseFoldedContains(std::string_view haystack, std::string_view needle);

// Equal after full case folding ("Built-in display" and "BUILT-IN DISPLAY", "ß" and "SS").
[[nodiscard]] bool caseFoldedEqual(std::string_view a, std::string_view b);

// Full upper-case mapping by the same rules in every locale, ICU's root locale's ("ß" becomes
// "SS", and "i" becomes "I" also where the user's locale is Turkish).
[[nodiscard]] std::string uppercased(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string wellFormedUtf8(std::string_view text);

// General category Cc or Cf.
[[nodiscard]] bool isControlOrFormat(char32_t codePoint);

} // namespace lumerest::unicode
