/* The supervisor's restart policy: pauses that double up to a bound, a
 * server that fails after three quick exits, its library built anew once
 * for an error a new library cures, and the old one put back when the new
 * one did not help; and the notes of removals that need no restart. */
#include "policy.h"

#include "drops.h"
#include "kelvara.h"
#include "testutil.h"

#include <errno.h>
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

/* A change taken up without a restart only when the notes of removals lead
 * from the files the daemon runs on to the files as they are, every step a
 * noted removal, in whatever order the removals wrote their notes. */
TEST(Drops, OnlyAChainOfNotedRemovalsLeadsToTheFilesNow)
{
    Reset_Root();
    ASSERT_EQ(0, drops_note({"b", "c", 200, {"/v/Two"}}));
    ASSERT_EQ(0, drops_note({"a", "b", 100, {"/v/One", "/v/Two"}}));
    ASSERT_EQ(0, drops_note({"x", "y", 50, {"/v/Other"}}));
    struct {
        const char *running, *now;
        bool follows;
        std::vector<std::string> paths;
        time_t told;
    } cases[] = {
        {"a", "c", true, {"/v/One", "/v/Two"}, 100},
        {"b", "c", true, {"/v/Two"}, 200},
        {"a", "b", true, {"/v/One", "/v/Two"}, 100},
        {"a", "y", false, {}, 0}, /* a change of another kind on the way */
        {"c", "a", false, {}, 0}, /* no way back */
        {"c", "c", false, {}, 0}, /* nothing changed: no removal to follow */
        {"", "c", false, {}, 0},  /* files the daemon runs on unknown */
    };
    for (const auto &c : cases) {
        std::vector<std::string> paths = {"left over"};
        time_t told = 1;
        EXPECT_EQ(c.follows, drops_follow(c.running, c.now, paths, &told)) << c.running << "->" << c.now;
        EXPECT_EQ(c.paths, paths) << c.running << "->" << c.now;
        EXPECT_EQ(c.told, told) << c.running << "->" << c.now;
    }
    /* no line of the notes can be split by a path */
    EXPECT_EQ(-EINVAL, drops_note({"c", "d", 300, {"/v/Tab\there"}}));
    /* a start forgets them all */
    drops_forget();
    std::vector<std::string> paths;
    time_t told = 0;
    EXPECT_FALSE(drops_follow("a", "c", paths, &told));
}

/* The daemon's files are told apart by what they hold. */
TEST(Drops, TheDigestFollowsTheDaemonsFiles)
{
    Reset_Root();
    EXPECT_EQ("", drops_live_digest());
    Write_File(KELVARA_MT_CONFIG, "<config/>\n");
    Write_File(KELVARA_MT_IMPORT, "// one\n");
    std::string first = drops_live_digest();
    EXPECT_EQ(64u, first.size());
    EXPECT_EQ(first, drops_live_digest());
    Write_File(KELVARA_MT_IMPORT, "// two\n");
    EXPECT_NE(first, drops_live_digest());
    /* (the same bytes split otherwise between the two files are others) */
    Write_File(KELVARA_MT_CONFIG, "<config/>\n// two");
    Write_File(KELVARA_MT_IMPORT, "\n");
    EXPECT_NE(first, drops_live_digest());
}
