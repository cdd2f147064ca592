// The category row pinned at the top of a table: the nearest category at or above the
// top row, wherever the table is scrolled, and after rows are deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/testing/harness.h"
#include "engine/ui/table_view.h"

using namespace eng;
using eng::testing::Harness;

namespace {

// Rows of 40 units; a category opens every tenth row (1, 11, 21 ...) and row 500 on
// starts one long section with no category after it.
struct Sections {
    Harness h{false};
    TableViewPtr table;
    explicit Sections(size_t rows) {
        Runtime::Scope s(h.runtime());
        table = newTableView(h.stage().scenesLayer().get(), {.width = 200, .height = 200});
        for (size_t i = 1; i <= rows; ++i)
            table->insertRow({.isCategory = i % 10 == 1 && i <= 500, .rowHeight = 40});
        h.advance(20);
    }
    size_t pinnedAt(double offset) {
        {
            Runtime::Scope s(h.runtime());
            table->scrollToY(offset, 0);
        }
        h.advance(20);
        return table->pinnedRow();
    }
};

TEST(PinnedRow, IsTheNearestCategoryAtOrAboveTheTopRowAtAnyDepth) {
    Sections t(50000);
    struct Case {
        double offset;
        size_t pinned;
    };
    const std::vector<Case> cases = {
        {0, 0},                    // the first category is itself at the top: nothing pinned
        {10, 1},                   // row 1 partly gone: it is pinned
        {9 * 40 + 5, 1},           // row 10, the last of the first section
        {10 * 40 + 5, 11},         // row 11's section
        {491 * 40 + 1, 491},       // the last category
        {30000 * 40.0, 491},       // far into the long section
        {49995 * 40.0, 491},       // the end
        {55 * 40 + 20, 51},        // and back up
    };
    for (const Case& c : cases) EXPECT_EQ(t.pinnedAt(c.offset), c.pinned) << "offset " << c.offset;
}

TEST(PinnedRow, FollowsDeletedRows) {
    Sections t(100);
    EXPECT_EQ(t.pinnedAt(15 * 40 + 5), 11u);
    {
        Runtime::Scope s(t.h.runtime());
        ASSERT_TRUE(t.table->deleteRow(11));  // the category of the top row goes
    }
    // Row 16 is now row 15, under category 1's section.
    EXPECT_EQ(t.pinnedAt(14 * 40 + 5), 1u);
    {
        Runtime::Scope s(t.h.runtime());
        ASSERT_TRUE(t.table->deleteRow(1));
    }
    EXPECT_EQ(t.pinnedAt(5 * 40 + 5), 0u) << "no category above the top row";
    EXPECT_EQ(t.pinnedAt(20 * 40 + 5), 19u) << "old row 21, two rows up";
    {
        Runtime::Scope s(t.h.runtime());
        t.table->deleteAllRows();
    }
    EXPECT_EQ(t.pinnedAt(0), 0u);
}

}  // namespace
