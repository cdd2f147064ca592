/*
 * Shows a folder's pictures as a photo picker and saves the chosen one as a JPEG, and captures
 * part of the stage to a file. selectPhoto builds the view and stores it in the picker slot; a
 * tap, the Cancel button, choosePhoto and cancelPhotoPicker all end in finish, which empties the
 * slot, removes the view and reports to the listener. At most one picker is open in a slot, and an
 * empty slot means none.
 */
#include "engine/ui/media.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/runtime_setting.h"
#include "engine/gfx/stage.h"
#include "engine/io/text.h"
#include "engine/ui/button.h"

namespace eng {

namespace {
// Each app has its own library folder (a test gives each phone its pictures).
RuntimeSetting<struct LibraryTag, std::string>& librarySetting() {
    static RuntimeSetting<struct LibraryTag, std::string> s;
    return s;
}

bool isPicture(const std::string& name) {
    // The last dot counts and case does not: "a.b.PNG" is a picture, a name without a dot is not.
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    ext = text::asciiLower(ext);
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

struct Picker {
    PhotoOptions opt;
    GroupPtr view;
    std::vector<std::string> pictures;
    std::vector<ButtonPtr> buttons;
};
struct PickerSlot {
    std::unique_ptr<Picker> picker;
};
std::unique_ptr<Picker>& picker() { return currentLocal<PickerSlot>().picker; }

void finish(bool completed, const std::string& chosen) {
    // The slot is emptied before the listener runs, so the listener may open a new picker. The
    // local pointer also keeps the old one alive until the end, which matters because chosen can
    // refer to a string in its list.
    auto p = std::move(picker());
    if (!p) return;
    p->view->removeSelf();
    PhotoEvent e;
    e.folder = p->opt.baseDir;
    if (completed) {
        // Written as a JPEG whatever the library's picture is, as the system's picker does.
        SDL_Surface* s = IMG_Load(chosen.c_str());
        auto dest = fs::safeJoin(fs::folderPath(p->opt.baseDir), p->opt.destination);
        if (!s || !dest) {
            // Either half may have failed; an unreadable picture is named first, and a loaded
            // surface is still freed below.
            e.errorMessage = s ? "The destination name is not allowed." : "The picture could not be read.";
        } else if (IMG_SaveJPG(s, dest->c_str(), 92) != 0) {
            e.errorMessage = std::string("The picture could not be written: ") + IMG_GetError();
        } else {
            e.completed = true;
            e.file = p->opt.destination;
        }
        if (s) SDL_FreeSurface(s);
    }
    if (p->opt.listener) p->opt.listener(e);
}
}  // namespace

void setPhotoLibraryFolder(const std::string& dir) { librarySetting().set(dir); }
std::string photoLibraryFolder() { return librarySetting().get(); }

std::vector<std::string> photoLibraryPictures() {
    std::vector<std::string> out;
    const std::string dir = photoLibraryFolder();
    if (dir.empty() || !fs::isDirectory(dir)) return out;
    for (auto& n : fs::list(dir))
        if (isPicture(n)) out.push_back(fs::join(dir, n));
    // A fixed order keeps the index given to choosePhoto in step with the thumbnails.
    std::sort(out.begin(), out.end());
    return out;
}

bool hasPhotoLibrary() { return !photoLibraryPictures().empty(); }

void selectPhoto(PhotoOptions opt) {
    auto pics = photoLibraryPictures();
    if (pics.empty()) {
        PhotoEvent e;
        e.errorMessage = "This device does not have a photo library.";
        if (opt.listener) opt.listener(e);
        return;
    }
    // The slot holds one picker, so an open one is cancelled first and its listener hears
    // completed false.
    if (picker()) finish(false, "");
    auto p = std::make_unique<Picker>();
    p->opt = std::move(opt);
    // The full list is kept, so choosePhoto can reach pictures beyond the 15 thumbnails.
    p->pictures = pics;
    auto& stage = Stage::current();
    const auto& m = stage.metrics();
    p->view = newGroup(stage.stageLayer().get());
    p->view->name = "photoPicker";
    auto bg = newRect(p->view.get(), m.screenOriginX + m.actualContentWidth / 2, m.screenOriginY + m.actualContentHeight / 2,
                      m.actualContentWidth, m.actualContentHeight);
    bg->fill = Paint::rgb(0.1, 0.1, 0.12);
    bg->addTouchListener([](const TouchEvent&) { return true; });
    auto title = newText(p->view.get(), {.text = "Photos", .x = 240, .y = 18, .width = 0, .font = "native.systemFontBold",
                                         .fontSize = 15});
    title->setFillColor(1, 1, 1);
    // A grid of thumbnails, five to a row, as many as fit.
    const double cell = 76;
    size_t shown = std::min<size_t>(pics.size(), 15);
    for (size_t i = 0; i < shown; ++i) {
        // The library lies outside the app's folders, so its pictures are read by path.
        auto thumb = newRect(p->view.get(), 240 + (static_cast<double>(i % 5) - 2) * cell,
                             80 + static_cast<double>(i / 5) * cell, cell - 6, cell - 6);
        thumb->name = "photo" + std::to_string(i + 1);
        auto pic = Picture::loadPath(pics[i]);
        thumb->fill = pic ? Paint::image(pic) : Paint::rgb(0.4, 0.4, 0.4);
        // Copied into the listener, because the local list is gone by the time of a tap.
        std::string chosen = pics[i];
        thumb->addTapListener([chosen](const TapEvent&) {
            finish(true, chosen);
            return true;
        });
    }
    ButtonOptions c;
    c.id = "photoCancel";
    c.x = 240;
    c.y = 296;
    c.width = 120;
    c.height = 30;
    c.cornerRadius = 15;
    c.label = "Cancel";
    c.onRelease = [](const ButtonEvent&) {
        finish(false, "");
        return true;
    };
    p->buttons.push_back(newButton(p->view.get(), c));
    picker() = std::move(p);
}

bool photoPickerShowing() { return picker() && picker()->view->onStage(); }

bool choosePhoto(int index) {
    // Indices count from 1, so both 0 and anything past the list are turned down and the picker
    // stays open.
    if (!picker() || index < 1 || index > static_cast<int>(picker()->pictures.size())) return false;
    finish(true, picker()->pictures[index - 1]);
    return true;
}

bool cancelPhotoPicker() {
    if (!picker()) return false;
    finish(false, "");
    return true;
}

bool captureBounds(double x, double y, double w, double h, const std::string& file, fs::Folder folder, int quality) {
    auto dest = fs::safeJoin(fs::folderPath(folder), file);
    if (!dest) {
        log::print("capture: refused name " + file);
        return false;
    }
    auto& stage = Stage::current();
    // At least one pixel per unit, even when the window is shown smaller than the content.
    double scale = std::max(1.0, stage.metrics().scale);
    return stage.captureJpeg(*dest, x, y, w, h, scale, std::clamp(quality, 1, 100));
}

}  // namespace eng
