// The permission bits a created output takes from its input.
#include "Access.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputMode, GivesNoMoreThanTheInputGivesEachClass)
{
    struct Row {
        mode_t input;
        mode_t mask;
        bool sameGroup;
        bool aclMatched;
        mode_t output;
    };
    const Row rows[] = {
        {0644, 022, true, true, 0644},
        {0755, 022, true, true, 0644}, // execution is never carried
        {0666, 002, true, true, 0664},
        {0600, 000, true, true, 0600},
        {04666, 000, true, true, 0666}, // nor set-id bits
        // Another group: its members and everyone get what both have.
        {0640, 022, false, true, 0600},
        {0664, 000, false, true, 0644},
        {0646, 000, false, true, 0644},
        {0666, 000, false, true, 0666},
        // An ACL that could not be made the input's: the owner alone.
        {0664, 000, true, false, 0600},
        {0444, 000, false, false, 0400},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OutputMode(row.input, row.mask, row.sameGroup, row.aclMatched), row.output)
            << std::oct << row.input << " " << row.mask << " " << row.sameGroup << " "
            << row.aclMatched;
}

} // namespace
