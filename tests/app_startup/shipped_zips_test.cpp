// The packages shipped with the app unpack: their entries carry permission bits without a
// file type, as many packers write them, and that is a plain file, not a special one.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/io/files.h"
#include "engine/io/zip.h"

namespace fs = std::filesystem;

TEST(ShippedZips, EveryShippedPackageExtractsWithNothingRefused) {
    fs::path zips = fs::path(KEX_SOURCE_DIR) / "assets" / "zips";
    ASSERT_TRUE(fs::is_directory(zips));
    fs::path out = fs::temp_directory_path() / ("kex_shipped_" + std::to_string(::getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    int n = 0;
    for (const auto& e : fs::directory_iterator(zips)) {
        eng::zip::Report r = eng::zip::extract(e.path().string(), out.string());
        EXPECT_TRUE(r.ok()) << e.path() << ": " << r.error;
        EXPECT_TRUE(r.refused.empty()) << e.path() << ": " << (r.refused.empty() ? "" : r.refused[0].reason);
        EXPECT_FALSE(r.extracted.empty()) << e.path();
        ++n;
    }
    EXPECT_GT(n, 0);
    EXPECT_TRUE(fs::exists(out / "data" / "en" / "zovra.json"));
    fs::remove_all(out);
}
