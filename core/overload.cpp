/*
 * Turns a documents path into a picture object, or into a rectangle's fill through the one shared
 * ImageFill. A name that is refused and a picture that fails to load end the same way: pictures
 * become the placeholder, rectangles keep their own fill.
 */
#include "core/overload.h"
#include "app/context.h"

#include "engine/core/log.h"

namespace kex::overload {

ImageFill& paintDocDir() { return ctx().get<ImageFill>(); }

eng::Paint ImageFill::paint() const {
    if (!eng::fs::isSafeRelativeName(filename)) return eng::Paint::none();
    return eng::Paint::image(filename, baseDir);
}

eng::ImagePtr displayImageGr(eng::Group* parent, const std::string& path, double width, double height) {
    eng::ImagePtr img;
    if (eng::fs::isSafeRelativeName(path)) img = eng::newImageRect(nullptr, path, eng::fs::Folder::Documents, width, height);
    // img is still null when the name was refused, so the null test has to come before
    // loadFailed().
    if (!img || img->loadFailed()) {
        eng::log::print("overload: no picture " + path + ", showing the placeholder");
        img = eng::newImageRect(nullptr, kPlaceholder, eng::fs::Folder::Resource, width, height);
    }
    // Inserted only once the choice is settled, so a picture that failed never enters the group.
    if (parent) parent->insert(img);
    return img;
}

eng::ImagePtr displayImage(const std::string& path, double width, double height) {
    return displayImageGr(nullptr, path, width, height);
}

eng::ShapePtr displayNewRec(double x, double y, double width, double height, const std::optional<std::string>& path) {
    eng::ShapePtr rect = eng::newRect(nullptr, x, y, width, height);
    if (path) {
        paintDocDir().filename = *path;
        eng::Paint p = paintDocDir().paint();
        if (p.type != eng::Paint::Type::None) rect->fill = p;
    }
    return rect;
}

}  // namespace kex::overload
