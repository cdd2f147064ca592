#pragma once
// Texts that the backend sends: multi-language texts ("br||Olá||en||Hello",
// code and text in turn), tagged texts ("Hi {{name}}", a tag word made of
// letters and digits only), and the small splitting operations behind them.
//
// API summary:
//   kex::FX::languageText(text, lang = "en")   the text of lang, else the first text; a text
//                                              without "||" whole; "" for nil or ""
//   kex::FX::replaceTags(text, record)         every "{{word}}" replaced by the record's field
//                                              `word` in the current language (kex::language);
//                                              a field the record lacks gives ""; text brought
//                                              in by a value is not searched for tags again
//   kex::string_::explode(text, sep)           the pieces, empty ones included; no separator
//                                              found (or an empty one): the whole text
//   kex::string_::explodeToArray(text, sep = "|", lang = "en")
//                                              a table from language code to text
//   kex::string_::languagesToArray(list, sep, index)
//                                              sets `default`, `flags` and `languages` of the
//                                              game descriptor DT.games[index]
//   kex::string_::languagesToArray(list, sep, descriptor, documentsDir)
//                                              the same on a given descriptor
//
// The values filled in by replaceTags are not escaped: a caller that puts the
// result into a page escapes what it needs.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"

namespace kex {

namespace FX {
std::string languageText(std::string_view text, std::string_view lang = "en");
// Numbers are read as their text; nil, booleans and tables give "".
std::string languageText(const eng::Value& text, std::string_view lang = "en");
std::string replaceTags(std::string_view text, const eng::Value& record);
}  // namespace FX

namespace string_ {
std::vector<std::string> explode(std::string_view text, std::string_view sep);
eng::Value explodeToArray(std::string_view text, std::string_view sep = "|", std::string_view lang = "en");
// Codes whose question file "games/<collection>/data/<code>/questions.json" is
// missing under documentsDir leave `flags` and `languages`; `default` stays the
// first code. A collection or code that would lead out of the documents folder
// counts as missing. A descriptor that is not a table is left alone.
void languagesToArray(std::string_view list, std::string_view sep, const eng::Value& descriptor,
                      const std::string& documentsDir);
// DT.games[index] with the documents folder of kex::documentsDir().
void languagesToArray(std::string_view list, std::string_view sep, const eng::Key& index);
}  // namespace string_

}  // namespace kex
