/* Many writers at once, and writers killed at random points: no change is
 * lost and every file stays whole. */
#include "kelvara.h"
#include "nasconf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

namespace {

// Sets up one share covering /volume1 and settings that hold just a server name. No generated file
// exists yet, so a test must complete an update before it calls expect_whole_files.
class UpdateStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset_Root();
        Install_Templates();
        /* the folders lie in a share, so the media server is given them */
        ASSERT_EQ(0, Run_Program("/bin/mkdir", {"-p", At("/volume1")}, {}).status);
        Write_Nas_Conf("eth0", "Volume=" + At("/volume1") + "\n");
        Write_File(KELVARA_CONF_PATH, "[Global]\nServerName=Start\n");
    }
};

/* The three files are each whole: old or new, never cut. */
void expect_whole_files()
{
    _T_STR_SECT_NODE_ *tree = NULL;
    ASSERT_GT(Read_Conf_File(KELVARA_CONF_PATH, &tree), 0);
    EXPECT_NE(nullptr, Find_Sect_Node(tree, "Global"));
    Release_Sect_List(tree);
    std::string xml = Read_File(KELVARA_MT_CONFIG);
    EXPECT_EQ(0u, xml.rfind("<?xml", 0));
    // The closing tag with its newline is 10 characters, sought from 12 before the end, so it must
    // be the last thing in the file. For a file shorter than 12 the subtraction wraps to a huge
    // position, nothing is found and the check fails.
    EXPECT_NE(std::string::npos, xml.find("</config>\n", xml.size() - 12));
    std::string js = Read_File(KELVARA_MT_IMPORT);
    EXPECT_NE(std::string::npos, js.find("var paths = new Array("));
    /* (the script's last lines: it was written whole) */
    EXPECT_NE(std::string::npos,
              js.find("            kvAddPhoto(obj, kvParts, kvFolder);\n    }\n}\n", js.size() - 60));
}

TEST_F(UpdateStress, ConcurrentWritersLoseNothing)
{
    const int writers = 24;
    pid_t pids[writers];
    for (int i = 0; i < writers; i++) {
        pids[i] = fork();
        if (pids[i] == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::string name = "Folder" + std::to_string(i), path = At("/volume1/F") + std::to_string(i);
            _scan_pair_ p = {NULL, (char *)name.c_str(), (char *)path.c_str(), SCAN_MEDIA_ALL};
            // Leaves by _exit, so the child neither goes on with the test body nor runs the
            // parent's exit handlers; the exit status carries the result.
            _exit(Update_Upnp_Conf(NULL, 0, &p, 1) == 0 ? 0 : 1);
        }
    }
    int stored = 0;
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) stored++;
    }
    _scan_pair_ *list = NULL;
    int total = 0;
    ASSERT_EQ(0, Get_Upnp_Conf(0, -1, NULL, NULL, &list, &total));
    Release_Upnp_Scan_List(list);
    EXPECT_EQ(writers, stored);
    // Each writer adds one folder to a list they all rewrite. Had two of them read the same old
    // settings, one entry would be lost and the total would fall below the 24 successes.
    EXPECT_EQ(stored, total);
    EXPECT_EQ((size_t)writers, [] {
        std::string js = Read_File(KELVARA_MT_IMPORT);
        size_t n = 0;
        for (size_t at = js.find("\nnames["); at != std::string::npos; at = js.find("\nnames[", at + 1)) n++;
        return n;
    }());
    expect_whole_files();
}

TEST_F(UpdateStress, KilledWritersLeaveWholeFiles)
{
    _upnp_conf_ seed = {1, 0, (char *)"Seed", NULL, NULL, NULL};
    // Generates all three files before the first kill, which may come before a writer has finished
    // anything.
    ASSERT_EQ(0, Update_Upnp_Conf(&seed, UPNP_CONF_SERVER_NAME, NULL, 1));
    std::mt19937 rng(42);
    // Up to 20 ms in microseconds, so that kills fall at different points of an update.
    std::uniform_int_distribution<int> delay(0, 20000);
    for (int round = 0; round < 25; round++) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int i = 0;; i++) {
                std::string name = "R" + std::to_string(round) + "-" + std::to_string(i);
                std::string path = "/volume1/" + name;
                _scan_pair_ p = {NULL, (char *)name.c_str(), (char *)path.c_str(), SCAN_MEDIA_ALL};
                _upnp_conf_ conf = {1, i & 3, (char *)name.c_str(), NULL, NULL, NULL};
                // Even rounds of the loop add a folder, odd ones change the name and set transcode
                // to 1 or 3. The loop ends only by the kill.
                Update_Upnp_Conf(i % 2 ? &conf : NULL, UPNP_CONF_SERVER_NAME | UPNP_CONF_TRANSCODE, i % 2 ? NULL : &p,
                                 1);
            }
        }
        usleep(delay(rng));
        kill(pid, SIGKILL);
        // Once reaped, the writer can no longer change the files while they are being read.
        waitpid(pid, NULL, 0);
        expect_whole_files();
        if (HasFailure()) break;
    }
}

} // namespace
