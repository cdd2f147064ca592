#pragma once
// UTF-8 text helpers on ICU.
//
// API summary (namespace eng::text):
//   isValidUtf8(s)          strict check (no overlongs, surrogates or truncated sequences)
//   toLower(s) / toUpper(s) full Unicode case mapping, locale-neutral ("ÁRVORE" <-> "árvore");
//                           invalid bytes come out as U+FFFD
//   cutBytes(s, maxBytes)   the longest prefix of at most maxBytes that ends on a
//                           character boundary (never half a character)
//   length(s)               number of code points (invalid bytes count one each)
//   codePoints(s) / fromCodePoints(cps)
//   is(cp, CharClass)       Unicode character classes (letter, digit, space, ...)
//   allOf(s, CharClass)     every character of s in the class (false for "")

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace eng::text {

enum class CharClass { Letter, Digit, Alnum, Space, Punct, Upper, Lower };

bool isValidUtf8(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// A-Z to a-z, every other byte as it is: for names that protocols and files define in
// ASCII (schemes, header names, extensions, locale identifiers), where a full Unicode
// mapping would turn a non-ASCII name into one that matches what it should not.
std::string asciiLower(std::string_view s);
std::string cutBytes(std::string_view s, size_t maxBytes);
size_t length(std::string_view s);
std::vector<char32_t> codePoints(std::string_view s);
std::string fromCodePoints(const std::vector<char32_t>& cps);
bool is(char32_t cp, CharClass c);
bool allOf(std::string_view s, CharClass c);

}  // namespace eng::text
