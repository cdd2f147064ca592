/*
 * Walks UTF-8 strings one code point at a time and converts between bytes and code points; case
 * mapping and character classes come from ICU. One decoder serves validation, cutting, counting
 * and splitting, so they agree on where a character ends. It reports a bad byte as U+FFFD with
 * length 1, which lets the loops go on through damaged text.
 */
#include "engine/io/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace eng::text {

namespace {

// Decodes one code point at s[i]; on an invalid sequence gives U+FFFD and length 1.
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
    // Read as unsigned: a plain char of 0x80 or more may be negative and would pass the ASCII
    // test.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    size_t need;
    char32_t cp;
    char32_t min;
    // Leads C0, C1 and F5 up are left out, as no valid sequence starts with them. min is the
    // lowest value that needs this length: E0 80 80 gives 0, under 0x800, and is refused below as
    // overlong.
    if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
    else return 0xFFFD;
    // i + need is the index of the last byte, so it must lie inside s: E2 82 at the end of a
    // string stops here.
    if (i + need >= s.size()) return 0xFFFD;
    for (size_t k = 1; k <= need; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0xFFFD;
        // C3 81 gives 3, then 3 << 6 | 1 = 0xC1, the letter Á.
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    len = need + 1;
    return cp;
}

bool validAt(std::string_view s, size_t i, size_t& len) {
    char32_t cp = decodeAt(s, i, len);
    // A literal U+FFFD (EF BF BD) decodes with length 3; an error has length 1.
    return !(cp == 0xFFFD && len == 1);
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len;
        if (!validAt(s, i, len)) return false;
        i += len;
    }
    return true;
}

std::string toLower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte characters are 0x80 or above, outside A-Z, so they stay whole.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string cutBytes(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        decodeAt(s, i, len);
        // For "aé" (3 bytes) and maxBytes 2, a ends at 1 and é would end at 3, so the result is
        // "a".
        if (i + len > maxBytes) break;
        i += len;
        end = i;
    }
    return std::string(s.substr(0, end));
}

size_t length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        size_t len;
        decodeAt(s, i, len);
        i += len;
    }
    return n;
}

std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        out.push_back(decodeAt(s, i, len));
        i += len;
    }
    return out;
}

std::string fromCodePoints(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t cp : cps) {
        // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
        // valid.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool is(char32_t cp, CharClass c) {
    auto u = static_cast<UChar32>(cp);
    switch (c) {
    case CharClass::Letter: return u_isalpha(u);
    case CharClass::Digit: return u_isdigit(u);
    case CharClass::Alnum: return u_isalnum(u);
    case CharClass::Space: return u_isUWhiteSpace(u);
    case CharClass::Punct: return u_ispunct(u);
    case CharClass::Upper: return u_isupper(u);
    case CharClass::Lower: return u_islower(u);
    }
    return false;
}

bool allOf(std::string_view s, CharClass c) {
    if (s.empty()) return false;
    // An invalid byte arrives as U+FFFD, a symbol in none of these classes, so damaged text gives
    // false.
    for (char32_t cp : codePoints(s))
        if (!is(cp, c)) return false;
    return true;
}

}  // namespace eng::text
