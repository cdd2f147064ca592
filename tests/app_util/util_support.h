#pragma once
// Shared fixtures of the utility tests: a fresh documents folder, the app records the
// modules read, and small pictures written on the spot.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/globals.h"
#include "engine/core/json.h"
#include "engine/io/files.h"

namespace utiltest {

namespace stdfs = std::filesystem;

inline std::string freshDir(const std::string& tag) {
    static int n = 0;
    auto dir = stdfs::temp_directory_path() / ("kex_util_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    return dir.string();
}

inline void writeText(const std::string& rel, const std::string& text) {
    auto p = stdfs::path(eng::fs::documentsDir()) / rel;
    stdfs::create_directories(p.parent_path());
    ASSERT_TRUE(eng::fs::writeFileAtomic(p.string(), text));
}

inline void writeJson(const std::string& rel, const eng::Value& v) { writeText(rel, eng::json::stringify(v)); }

// A w by h picture of one colour in the documents folder.
inline void writePicture(const std::string& rel, int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    auto p = stdfs::path(eng::fs::documentsDir()) / rel;
    stdfs::create_directories(p.parent_path());
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, r, g, b, 255));
    ASSERT_EQ(IMG_SavePNG(s, p.string().c_str()), 0);
    SDL_FreeSurface(s);
}

// Each test gets its own documents folder and plain records.
class UtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        eng::fs::setDocumentsDir(freshDir("docs"));
        kex::PLAYER() = eng::Value::table({{"config", eng::Value::table({{"sound", 1}})}});
        kex::DT() = eng::Value::table();
        kex::PLATFORM() = eng::Value::table({{"appTheme", "default"}});
        kex::appTheme() = "default";
        kex::appName() = "kex";
        kex::language() = "en";
    }
    void TearDown() override { std::filesystem::remove_all(eng::fs::documentsDir()); }
};

}  // namespace utiltest
