#pragma once
// The photo library stand-in and the capture of a part of the screen.
//
//   setPhotoLibraryFolder("/home/me/Pictures")   where the stand-in's pictures are
//   hasPhotoLibrary()                            true when that folder holds a picture
//   selectPhoto({.destination = "pick.jpg", .listener = [](const PhotoEvent& e) {...}});
//     shows the library's pictures over everything; a tap on one copies it into the
//     destination (in baseDir) and reports completed with the file; "Cancel" reports
//     completed false. Tests: photoPickerShowing(), choosePhoto(index from 1), cancelPhotoPicker().
//     No library: reports completed false at once (with a message), nothing is shown.
//
//   captureBounds(x, y, w, h, "profile.jpg", fs::Folder::Documents)   the content rectangle
//     as drawn now, written as a JPEG at the window's pixel density; false when it cannot.

#include <functional>
#include <string>
#include <vector>

#include "engine/io/files.h"

namespace eng {

struct PhotoEvent {
    bool completed = false;
    std::string file;  // the copy's name in the destination folder
    fs::Folder folder = fs::Folder::Documents;
    std::string errorMessage;
};

struct PhotoOptions {
    std::string destination = "photo.jpg";
    fs::Folder baseDir = fs::Folder::Temporary;
    std::function<void(const PhotoEvent&)> listener;
};

void setPhotoLibraryFolder(const std::string& dir);
std::string photoLibraryFolder();
bool hasPhotoLibrary();
// The library's pictures, sorted by name (full paths).
std::vector<std::string> photoLibraryPictures();
void selectPhoto(PhotoOptions opt);
bool photoPickerShowing();
bool choosePhoto(int index);
bool cancelPhotoPicker();

bool captureBounds(double x, double y, double w, double h, const std::string& file,
                   fs::Folder folder = fs::Folder::Documents, int quality = 90);

}  // namespace eng
