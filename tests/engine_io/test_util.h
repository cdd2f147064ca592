/*
 * Builds a per-test path from the process id, suite name and test name, so tests run by different
 * processes at once do not share files.
 */
#pragma once
// A fresh scratch folder per test, removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/io/files.h"

namespace iotest {

inline std::string scratchDir(const std::string& tag) {
    std::string base = eng::fs::temporaryDir() + "/kex_io_test_" + std::to_string(::getpid()) + "_" + tag;
    // Process ids get reused, so whatever an earlier run left under the same name is cleared
    // first.
    eng::fs::removeAll(base);
    eng::fs::makeFolders(base);
    return base;
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = scratchDir(std::string(info->test_suite_name()) + "_" + info->name());
    }
    void TearDown() override { eng::fs::removeAll(dir); }
    std::string path(const std::string& name) const { return eng::fs::join(dir, name); }
    std::string dir;
};

// Returns the raw status of std::system, which on POSIX is a wait status and not the plain exit
// code.
inline int runShell(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace iotest
