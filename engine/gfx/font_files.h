#pragma once
// Where the fonts come from: the system's font folders, searched for a face by its file name,
// and the open fonts shared by everything that draws text.
//
//   fonts::systemFontFolders()            /usr/share/fonts, /usr/local/share/fonts and
//                                         ~/.local/share/fonts, sub-folders included
//   fonts::findSystemFont("DejaVuSans.ttf")  its path under those folders, "" when none
//   fonts::isSystemFontPath(path)         an absolute path inside one of them
//   fonts::standInFace(bold, italic, condensed)  the bundled face of that cut
//   fonts::openFont(name, pixelSize, fallback)   open and kept; see display.h for names
//
// The folders are walked once, on first use, and what was found is remembered for the
// process: every app in it sees the same system fonts.

#include <string>
#include <vector>

typedef struct _TTF_Font TTF_Font;

namespace eng::fonts {

std::vector<std::string> systemFontFolders();
// Tests point the search at folders of their own; an empty list restores the system's.
void setSystemFontFolders(std::vector<std::string> folders);
std::string findSystemFont(const std::string& fileName);
bool isSystemFontPath(const std::string& path);
// DejaVu Sans of the cut asked for; a system without that cut gets the plain or bold one,
// and one without DejaVu another common sans face.
std::string standInFace(bool bold, bool italic, bool condensed);
// The largest pixel size a font is opened at: a size from a page or a template beyond it
// would make a glyph surface of gigabytes.
inline constexpr int kMaxPixelSize = 512;
// A font by name at a pixel size (cut to 1..kMaxPixelSize), opened once and shared; null
// when no font can be opened at all. `fallback` tells that the stand-in face was used.
TTF_Font* openFont(const std::string& font, double pixelSize, bool& fallback);

}  // namespace eng::fonts
