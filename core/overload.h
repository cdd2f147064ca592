#pragma once
// The picture loader (module `overload`).
//
// Pictures named by content packages and by the backend live in the documents folder;
// one that cannot be opened is replaced by the resource placeholder "image/circle.png"
// at the same size, so a screen always gets an object to position. A name that would
// leave the documents folder (absolute, "..") is treated as missing.

#include <optional>
#include <string>

#include "engine/gfx/display.h"

namespace kex::overload {

inline constexpr const char* kPlaceholder = "image/circle.png";

struct ImageFill {
    std::string type = "image";
    std::string filename;
    eng::fs::Folder baseDir = eng::fs::Folder::Documents;
    // The paint of the picture named now; no paint when it cannot be read or the name
    // would leave the base folder.
    eng::Paint paint() const;
};

// The one image fill shared by every documents picture: set .filename, then take
// paint() at once, since the next caller renames it.
ImageFill& paintDocDir();

// No parent, centred at the origin.
eng::ImagePtr displayImage(const std::string& path, double width, double height);
// The same, inside parent.
eng::ImagePtr displayImageGr(eng::Group* parent, const std::string& path, double width, double height);
// A rectangle centred at (x, y); with a path, filled with that documents picture through
// paintDocDir.
eng::ShapePtr displayNewRec(double x, double y, double width, double height,
                            const std::optional<std::string>& path = std::nullopt);

}  // namespace kex::overload
