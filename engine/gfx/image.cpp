/*
 * Makes image objects filled with a picture file, sized by the picture or by the caller, and
 * attaches them to the parent.
 */
#include "engine/gfx/display.h"

#include "engine/gfx/display_attach.h"

namespace eng {

ImagePtr newImage(Group* parent, const std::string& file, fs::Folder folder) {
    auto img = std::make_shared<Image>();
    img->file = file;
    img->fill = Paint::image(file, folder);
    // When the picture fails to load, the image is still attached, with its size left as
    // constructed.
    if (img->fill.picture) img->setSize(img->fill.picture->width(), img->fill.picture->height());
    return detail::attach(parent, img);
}

ImagePtr newImageRect(Group* parent, const std::string& file, fs::Folder folder, double w, double h) {
    auto img = std::make_shared<Image>();
    img->file = file;
    img->fill = Paint::image(file, folder);
    img->setSize(w, h);
    return detail::attach(parent, img);
}

}  // namespace eng
