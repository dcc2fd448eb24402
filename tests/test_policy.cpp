/* The supervisor's restart policy: pauses that double up to a bound, a
 * server that fails after three quick exits, its library built anew once
 * for an error a new library cures, and the old one put back when the new
 * one did not help. */
#include "policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

run_record fresh(void)
{
    run_record r;
    Policy_Fresh_Start(&r);
    return r;
}

} // namespace

TEST(Policy, PausesDoubleUpToTheirBoundAndStartOverAfterAStableRun)
{
    run_record r = fresh();
    std::vector<int> pauses;
    for (int i = 0; i < 8; i++) {
        Policy_Daemon_Ended(&r, 20, false);
        pauses.push_back(Policy_Next_Pause(&r));
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}), pauses);
    /* a run long enough to count as stable: from the first pause again */
    Policy_Daemon_Ended(&r, STABLE_RUN_S, false);
    EXPECT_EQ(BACKOFF_FIRST_S, Policy_Next_Pause(&r));
    /* one shorter keeps the pause growing */
    Policy_Daemon_Ended(&r, STABLE_RUN_S - 1, false);
    EXPECT_EQ(2, Policy_Next_Pause(&r));
}

TEST(Policy, ThreeQuickExitsInARowMakeItFailing)
{
    run_record r = fresh();
    EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, 1, false));
    EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, QUICK_EXIT_S - 1, false));
    EXPECT_FALSE(Policy_Failing(&r));
    EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, 0, false));
    EXPECT_TRUE(Policy_Failing(&r));
    /* a run that lasts: no longer failing */
    Policy_Daemon_Ended(&r, QUICK_EXIT_S, false);
    EXPECT_FALSE(Policy_Failing(&r));
    /* a run in between starts the count over */
    r = fresh();
    Policy_Daemon_Ended(&r, 1, false);
    Policy_Daemon_Ended(&r, 1, false);
    Policy_Daemon_Ended(&r, QUICK_EXIT_S + 1, false);
    Policy_Daemon_Ended(&r, 1, false);
    EXPECT_FALSE(Policy_Failing(&r));
}

TEST(Policy, TheLibraryIsBuiltAnewOnceAndPutBackWhenThatDidNotHelp)
{
    run_record r = fresh();
    Policy_Daemon_Ended(&r, 1, true);
    EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, 1, true));
    ASSERT_EQ(END_SET_ASIDE, Policy_Daemon_Ended(&r, 1, true));
    Policy_Library_Set_Aside(&r);
    EXPECT_EQ(LIBRARY_BUILT_ANEW, r.library);
    EXPECT_FALSE(Policy_Failing(&r)); /* the new library gets three tries of its own */

    /* the new library fails on a library error too: not set aside again */
    Policy_Daemon_Ended(&r, 1, true);
    Policy_Daemon_Ended(&r, 1, true);
    EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, 1, true));
    EXPECT_TRUE(Policy_Failing(&r));

    /* it fails on something else: the library was not at fault */
    r = fresh();
    for (int i = 0; i < QUICK_EXITS_FAILING - 1; i++) Policy_Daemon_Ended(&r, 1, true);
    ASSERT_EQ(END_SET_ASIDE, Policy_Daemon_Ended(&r, 1, true));
    Policy_Library_Set_Aside(&r);
    Policy_Daemon_Ended(&r, 1, false);
    Policy_Daemon_Ended(&r, 1, false);
    ASSERT_EQ(END_PUT_BACK, Policy_Daemon_Ended(&r, 1, false));
    Policy_Library_Put_Back(&r);
    EXPECT_EQ(LIBRARY_OWN, r.library);
    EXPECT_TRUE(Policy_Failing(&r));
    /* and once a run lasts, a library error may set it aside again */
    Policy_Daemon_Ended(&r, QUICK_EXIT_S, false);
    for (int i = 0; i < QUICK_EXITS_FAILING - 1; i++) Policy_Daemon_Ended(&r, 1, true);
    EXPECT_EQ(END_SET_ASIDE, Policy_Daemon_Ended(&r, 1, true));

    /* other errors never touch the library */
    r = fresh();
    for (int i = 0; i < 6; i++) EXPECT_EQ(END_START_LATER, Policy_Daemon_Ended(&r, 1, false));
}

TEST(Policy, AFreshStartForgetsTheFailures)
{
    run_record r = fresh();
    for (int i = 0; i < QUICK_EXITS_FAILING; i++) Policy_Daemon_Ended(&r, 1, true);
    Policy_Library_Set_Aside(&r);
    Policy_Next_Pause(&r);
    Policy_Next_Pause(&r);
    Policy_Fresh_Start(&r);
    EXPECT_FALSE(Policy_Failing(&r));
    EXPECT_EQ(LIBRARY_OWN, r.library);
    EXPECT_EQ(BACKOFF_FIRST_S, Policy_Next_Pause(&r));
}
