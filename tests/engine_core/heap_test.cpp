#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

#include "engine/core/heap.h"

namespace {

long pagesFaultedIn() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// A buffer of the size of a few full-screen pictures, made, written across and freed:
// the pages it faulted in.
long roundOfABuffer(size_t bytes) {
    const long before = pagesFaultedIn();
    auto* p = static_cast<volatile char*>(std::malloc(bytes));
    if (!p) return -1;
    for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    std::free(const_cast<char*>(p));
    return pagesFaultedIn() - before;
}

}  // namespace

TEST(Heap, AFreedBufferServesTheNextOneWithoutFreshPages) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's own allocator is not the one in use";
#else
    ASSERT_TRUE(eng::heap::keepFreedMemory());
    EXPECT_TRUE(eng::heap::keepFreedMemory());  // once: a second call changes nothing
    constexpr size_t kBytes = 8u << 20;
    ASSERT_GE(roundOfABuffer(kBytes), 0);
    // Freed, its 2048 pages stay the process's: the next buffer of the size reuses them.
    for (int round = 0; round < 3; ++round) EXPECT_LT(roundOfABuffer(kBytes), 64) << "round " << round;
#endif
}

TEST(Heap, AWarmedHeapServesItsFirstBufferWithoutFreshPages) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's own allocator is not the one in use";
#else
    // Larger than any buffer another test of this process has freed.
    constexpr size_t kWarmed = 24u << 20, kBytes = 20u << 20;
    ASSERT_TRUE(eng::heap::warm(kWarmed));
    EXPECT_LT(roundOfABuffer(kBytes), 64);
    EXPECT_FALSE(eng::heap::warm(eng::heap::kOwnMappingFrom));  // a mapping of its own would go back on free
#endif
}
