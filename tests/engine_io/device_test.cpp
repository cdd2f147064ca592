/*
 * Checks the facts an app learns about its device: the id and secret kept in the documents folder,
 * the locale, and the environment read from prefixed variables. Overrides, the variable prefix,
 * the logging switch and the documents folder are state outside the test object, so the fixture
 * and the tests put much of it back by hand. device::reset() stands in for a restart: after it,
 * facts are read again from files and variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/core/log.h"
#include "engine/io/device.h"
#include "engine/io/files.h"
#include "test_util.h"

using namespace eng;

class DeviceTest : public iotest::Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // Gives the test its own documents folder, so ids and secrets are made in the scratch
        // area.
        fs::setDocumentsDir(path("docs"));
        device::setOverrides(Value());
    }
    void TearDown() override {
        device::setOverrides(Value());
        // applyDiagnostics can switch logging on, and a test that stops early would otherwise
        // leave it on for the next one.
        log::setEnabled(false);
        Scratch::TearDown();
    }
};

TEST_F(DeviceTest, IdStableAcrossRestartsAndPerInstallation) {
    std::string id = device::info().deviceId;
    EXPECT_EQ(id.size(), 36u);
    device::reset();  // a restart: everything is read again
    EXPECT_EQ(device::info().deviceId, id);
    EXPECT_EQ(fs::readFile(path("docs/device.id")).value_or(""), id + "\n");
    // No reset follows the change of folder here: info() has to notice the new folder by itself.
    fs::setDocumentsDir(path("other"));  // another installation
    EXPECT_NE(device::info().deviceId, id);
    fs::setDocumentsDir(path("docs"));
    EXPECT_EQ(device::info().deviceId, id);
}

TEST_F(DeviceTest, FieldsAndOverrides) {
    const auto& i = device::info();
    EXPECT_FALSE(i.platformName.empty());
    EXPECT_FALSE(i.localIdentifier.empty());
    EXPECT_EQ(i.environment, "device");
    // The overrides come after the checks on the real values, and info() is asked anew so that the
    // checks below see them.
    device::setOverrides(Value::table({{"localIdentifier", "pt_BR"}, {"localeLanguage", "pt"}, {"country", "BR"},
                                       {"uiLanguage", "es"}, {"deviceId", "fixed-id"}, {"platformName", "Android"}}));
    const auto& o = device::info();
    EXPECT_EQ(o.localIdentifier, "pt_BR");
    EXPECT_EQ(o.country, "BR");
    EXPECT_EQ(o.uiLanguage, "es");
    EXPECT_EQ(o.deviceId, "fixed-id");
    EXPECT_EQ(o.platformName, "Android");
}

TEST_F(DeviceTest, LocaleAndEnvironmentFromVariablesUnderTheAppsPrefix) {
    // The engine's own prefix, and one an app names for itself.
    for (std::string prefix : {std::string(device::kDefaultEnvironmentPrefix), std::string("QUIZ_PHONE_")}) {
        SCOPED_TRACE(prefix);
        device::setEnvironmentPrefix(prefix);
        const std::string var = prefix + "ENVIRONMENT";
        ::setenv(var.c_str(), "simulator", 1);
        // Copied into a string because the pointer from getenv may not survive the setenv that
        // follows. An empty value and an unset one are treated alike when it is put back.
        std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
        ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
        // Makes info() read the new variables. From "pt_BR.UTF-8" the encoding is dropped, and the
        // rest splits into "pt" and "BR".
        device::reset();
        EXPECT_EQ(device::info().localIdentifier, "pt_BR");
        EXPECT_EQ(device::info().localeLanguage, "pt");
        EXPECT_EQ(device::info().country, "BR");
        EXPECT_TRUE(device::isSimulator());
        // Logging follows the simulator environment: on here, and off again below once the
        // variable is gone.
        device::applyDiagnostics();
        EXPECT_TRUE(log::enabled());
        // Variables under another prefix are not this app's.
        device::setEnvironmentPrefix(prefix + "X_");
        // Now the name looked up ends in "X_ENVIRONMENT", which nothing here sets. There is no
        // reset between, so changing the prefix has to take effect by itself.
        EXPECT_FALSE(device::isSimulator());
        device::setEnvironmentPrefix(prefix);
        ::unsetenv(var.c_str());
        if (saved.empty()) ::unsetenv("LC_ALL");
        else ::setenv("LC_ALL", saved.c_str(), 1);
        device::reset();
        device::applyDiagnostics();
        EXPECT_FALSE(log::enabled());
    }
    device::setEnvironmentPrefix(device::kDefaultEnvironmentPrefix);
}

TEST_F(DeviceTest, InstallationSecretIsPrivateAndStable) {
    auto s = device::installationSecret();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 64u);
    EXPECT_NE(*s, device::info().deviceId);
    std::string file = path("docs/installation.secret");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that stat also reports; 0600 means the owner may read and
    // write and nobody else may do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(device::installationSecret().value_or(""), *s);
    ::chmod(file.c_str(), 0644);  // loosened by someone: closed again on use
    EXPECT_EQ(device::installationSecret().value_or(""), *s);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
