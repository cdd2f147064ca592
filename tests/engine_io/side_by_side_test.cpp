// Two apps in one process keep their own documents folders, and so their own devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/core/runtime.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "test_util.h"

using namespace eng;

// Remembers the documents folder in force before the test and puts it back afterwards, because a
// folder set while no runtime exists belongs to the process and would reach later tests.
class SideBySideIo : public iotest::Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        outsideDocs = fs::documentsDir();
    }
    void TearDown() override {
        fs::setDocumentsDir(outsideDocs);
        device::reset();
        Scratch::TearDown();
    }
    std::string outsideDocs;
};

TEST_F(SideBySideIo, EachRuntimeHasItsOwnDocumentsFolderAndDeviceId) {
    fs::setDocumentsDir(path("outside"));  // no runtime yet: the process's folder
    // Held by pointer so that the test can end both runtimes partway through and look at what
    // remains.
    auto a = std::make_unique<Runtime>(true);
    auto b = std::make_unique<Runtime>(true);
    {
        // Makes a the current runtime until the block ends; calls such as setDocumentsDir take no
        // runtime argument and act on the current one.
        Runtime::Scope scope(*a);
        fs::setDocumentsDir(path("a"));
    }
    fs::setDocumentsDir(path("b"));  // b is current: made last
    std::string idA, idB;
    {
        Runtime::Scope scope(*a);
        EXPECT_EQ(fs::documentsDir(), path("a"));
        // Asking for the id also writes it to device.id in the current runtime's folder, which is
        // checked below.
        idA = device::info().deviceId;
    }
    EXPECT_EQ(fs::documentsDir(), path("b"));
    idB = device::info().deviceId;
    EXPECT_NE(idA, idB);
    EXPECT_EQ(fs::readFile(path("a/device.id")).value_or(""), idA + "\n");
    EXPECT_EQ(fs::readFile(path("b/device.id")).value_or(""), idB + "\n");
    {
        Runtime::Scope scope(*a);
        EXPECT_EQ(device::info().deviceId, idA) << "b's reading left a's facts alone";
    }
    a.reset();
    b.reset();
    // With both runtimes gone the process's own folder applies again, untouched by what either of
    // them set.
    EXPECT_EQ(fs::documentsDir(), path("outside"));
    Runtime fresh(true);  // starts from the process's folder
    EXPECT_EQ(fs::documentsDir(), path("outside"));
}

TEST_F(SideBySideIo, OverridesAreTheRuntimesOwn) {
    // b is made last and so is current wherever no scope names a.
    Runtime a(true), b(true);
    {
        Runtime::Scope scope(a);
        fs::setDocumentsDir(path("a"));
        device::setOverrides(Value::table({{"deviceId", "phone-a"}}));
    }
    fs::setDocumentsDir(path("b"));
    EXPECT_NE(device::info().deviceId, "phone-a");
    Runtime::Scope scope(a);
    EXPECT_EQ(device::info().deviceId, "phone-a");
}

TEST_F(SideBySideIo, TheDefaultFolderIsNamedByTheApp) {
    // The text is copied before setenv can invalidate the pointer. Afterwards the pointer serves
    // only to tell a variable that was unset from one that was empty.
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    Runtime rt(true);
    fs::setDocumentsDir("");  // none given: the default under the data home
    EXPECT_EQ(fs::appFolderName(), fs::kDefaultAppFolderName);
    EXPECT_EQ(fs::documentsDir(), path(fs::kDefaultAppFolderName));
    struct Case {
        const char* name;
        const char* folder;
    };
    // Only a plain name is taken. One that is empty or contains a slash falls back to the default,
    // so the folder stays directly under the data home.
    for (const Case& c : {Case{"quiz", "quiz"}, Case{"../up", fs::kDefaultAppFolderName},
                          Case{"a/b", fs::kDefaultAppFolderName}, Case{"", fs::kDefaultAppFolderName}}) {
        fs::setAppFolderName(c.name);
        // The folder follows the new name without another setDocumentsDir call, and it exists by
        // the time its path has been returned.
        EXPECT_EQ(fs::documentsDir(), path(c.folder)) << c.name;
        EXPECT_TRUE(fs::isDirectory(path(c.folder)));
    }
    // Put back by hand so that later tests find the default name.
    fs::setAppFolderName(fs::kDefaultAppFolderName);
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}
