/*
 * Picks one language out of multi-language texts, fills tagged texts from a record, and notes in a
 * game descriptor which languages have a question file. explode() does the splitting for the
 * others. replaceTags() passes field values through languageText(), so a field may itself hold
 * several languages. No state is kept here: the current language, the game table and the documents
 * folder come from the globals.
 */
#include "app/strings.h"

#include <cctype>
#include <filesystem>
#include <map>

#include "app/globals.h"
#include "engine/core/log.h"

namespace kex {

namespace FX {

std::string languageText(std::string_view text, std::string_view lang) {
    if (text.empty()) return "";
    std::vector<std::string> pieces = string_::explode(text, "||");
    if (pieces.size() == 1) return std::string(text);
    // Codes stand at even positions with their text just after, so the loop steps by two and never
    // takes a text for a code.
    for (size_t i = 0; i < pieces.size(); i += 2) {
        if (pieces[i] == lang) {
            // An empty or missing text ends the search and falls back to the first one:
            // "br||Olá||en||" asked for "en" gives "Olá".
            if (i + 1 < pieces.size() && !pieces[i + 1].empty()) return pieces[i + 1];
            break;
        }
    }
    // Index 1 exists here, because a text of one piece has already returned.
    return pieces[1];
}

std::string languageText(const eng::Value& text, std::string_view lang) {
    if (text.isString()) return languageText(std::string_view(text.asString()), lang);
    if (text.isNumber()) return languageText(std::string_view(text.asString()), lang);
    return "";
}

namespace {
// The cast matters for bytes above 127, as in UTF-8 letters: a negative char is undefined
// behaviour in isalnum.
bool isTagChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string replaceTags(std::string_view text, const eng::Value& record) {
    std::map<std::string, std::string, std::less<>> filled;  // each word looked up once
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find("{{", i);
        if (open == std::string_view::npos) break;
        size_t j = open + 2;
        while (j < text.size() && isTagChar(text[j])) ++j;
        // In "Hi {{name}}!" open is 3, j stops at 9, the word is "name" and the scan resumes at
        // 11. An empty "{{}}" is no tag.
        if (j > open + 2 && text.substr(j, 2) == "}}") {
            std::string_view word = text.substr(open + 2, j - open - 2);
            auto it = filled.find(word);
            if (it == filled.end()) {
                eng::Value v = record[std::string(word)];
                // Booleans are spelled out here because languageText() would give "" for them.
                std::string s = v.isBool() ? (v.asBool() ? "true" : "false") : languageText(v, kex::language());
                it = filled.emplace(std::string(word), std::move(s)).first;
            }
            out.append(text.substr(i, open - i));
            out.append(it->second);
            i = j + 2;
        } else {
            // Not a tag: keep the braces and look for the next one just after them.
            out.append(text.substr(i, open + 1 - i));
            // Moving on by one brace lets "{{{name}}" keep its first brace and still match the tag
            // from the second.
            i = open + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace FX

namespace string_ {

std::vector<std::string> explode(std::string_view text, std::string_view sep) {
    std::vector<std::string> pieces;
    if (sep.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            // The rest is added even when empty, so "a||" gives "a" and "", and the result always
            // has at least one piece.
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + sep.size();
    }
}

eng::Value explodeToArray(std::string_view text, std::string_view sep, std::string_view lang) {
    eng::Value map = eng::Value::table();
    std::vector<std::string> pieces = explode(text, sep);
    // A first piece of two characters is read as a language code: "en|Hello|br|Olá" gives en and
    // br, while "Hello" is stored under lang. A last code without a text is dropped.
    if (pieces[0].size() == 2) {
        for (size_t i = 0; i + 1 < pieces.size(); i += 2) map.set(pieces[i], pieces[i + 1]);
    } else {
        map.set(std::string(lang), pieces[0]);
    }
    return map;
}

namespace {

// A name from a backend row is one plain folder name or it is refused.
bool plainName(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
    }
    return true;
}

bool questionsExist(const std::string& documents, const std::string& collection, const std::string& code) {
    // An empty documents folder is refused, since the path would otherwise be taken relative to
    // the working directory.
    if (documents.empty() || !plainName(collection) || !plainName(code)) return false;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::path(documents) / "games" / collection / "data" / code / "questions.json";
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

void languagesToArray(std::string_view list, std::string_view sep, const eng::Value& descriptor,
                      const std::string& documentsDir) {
    if (!descriptor.isTable()) {
        eng::log::print("languagesToArray: no game descriptor");
        return;
    }
    std::vector<std::string> codes = explode(list, sep);
    descriptor.set("default", codes[0]);
    const std::string collection = descriptor["collection"].asString();
    eng::Value flags = eng::Value::table();
    // Marks the table as a list even when no code gets into it.
    flags.tableOrNull()->arrayHint = true;
    eng::Value languages = eng::Value::table();
    for (const std::string& code : codes) {
        if (!questionsExist(documentsDir, collection, code)) continue;
        flags.push(code);
        languages.set(code, code);
    }
    descriptor.set("flags", flags);
    descriptor.set("languages", languages);
}

void languagesToArray(std::string_view list, std::string_view sep, const eng::Key& index) {
    languagesToArray(list, sep, kex::DT()["games"][index], kex::documentsDir());
}

}  // namespace string_

}  // namespace kex
