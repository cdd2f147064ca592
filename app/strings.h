#pragma once
// Texts that the backend sends: multi-language texts ("br||Olá||en||Hello",
// code and text in turn), tagged texts ("Hi {{name}}", a tag word made of
// letters and digits only), and the small splitting operations behind them.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"

namespace kex {

namespace FX {
// The text of lang, else the first text; a text without "||" whole; "" for "".
std::string languageText(std::string_view text, std::string_view lang = "en");
// Numbers are read as their text; nil, booleans and tables give "".
std::string languageText(const eng::Value& text, std::string_view lang = "en");
// A text held as std::string or a literal converts to both forms above; these say which.
inline std::string languageText(const std::string& text, std::string_view lang = "en") {
    return languageText(std::string_view(text), lang);
}
inline std::string languageText(const char* text, std::string_view lang = "en") {
    return languageText(std::string_view(text), lang);
}
// Each tag takes the record's field of its word in the current language (kex::language),
// "" when the record lacks it. Text brought in by a value is not searched for tags again.
// The values are not escaped: a caller that puts the result into a page escapes what it
// needs.
std::string replaceTags(std::string_view text, const eng::Value& record);
}  // namespace FX

namespace string_ {
// Empty pieces included; the whole text when the separator is empty or not found.
std::vector<std::string> explode(std::string_view text, std::string_view sep);
// A table from language code to text.
eng::Value explodeToArray(std::string_view text, std::string_view sep = "|", std::string_view lang = "en");
// Sets `default`, `flags` and `languages` of the game descriptor. Codes whose question
// file "games/<collection>/data/<code>/questions.json" is missing under documentsDir
// leave `flags` and `languages`; `default` stays the first code. A collection or code that would lead out of the documents folder
// counts as missing. A descriptor that is not a table is left alone.
void languagesToArray(std::string_view list, std::string_view sep, const eng::Value& descriptor,
                      const std::string& documentsDir);
// DT.games[index] with the documents folder of kex::documentsDir().
void languagesToArray(std::string_view list, std::string_view sep, const eng::Key& index);
}  // namespace string_

}  // namespace kex
