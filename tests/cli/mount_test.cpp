// tovren-cli mount under phonesim, against a real FUSE mount: each story
// mounts the phone (served from a PC folder) in the foreground, works on
// the folder with the ordinary tools, and compares both sides. Skipped
// where /dev/fuse cannot be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/temp_dir.h"

#include "cli_files.h"

namespace {

namespace fs = std::filesystem;

using clitest::Content;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::TreeOf;
using clitest::WriteFile;

// The device node can exist and still refuse to open, as in many containers, so it is opened for
// real. The fusermount3 helper is needed too, and the scripts call it to unmount.
bool FuseUsable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return ::access("/usr/bin/fusermount3", X_OK) == 0 || ::access("/bin/fusermount3", X_OK) == 0;
}

bool Mounted(const fs::path& dir) {
    // Fields in this list are separated by spaces. With a space on both sides, a mount at /x/mnt2
    // is not taken for /x/mnt.
    return ReadFile("/proc/self/mounts").find(" " + dir.string() + " ") != std::string::npos;
}

// Gives each test a phone folder with known files, a PC folder and a mount point in a temporary
// directory of its own. Tests change the phone through the mount and check phoneDir directly, or
// the other way round, so an error in the mount cannot hide itself.
class Mount : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp() with mnt still empty, which TearDown() checks for.
        if (!FuseUsable()) GTEST_SKIP() << "skipped: no FUSE";
        phoneDir = tmp.path() / "phone";
        pc = tmp.path() / "pc";
        mnt = tmp.path() / "mnt";
        fs::create_directories(phoneDir);
        fs::create_directories(pc);
        fs::create_directories(mnt);
        // The starting contents, which tests copy and edit to build the tree they expect. The
        // seeds differ so that mixed-up files show, and the empty file covers a size of zero.
        phoneFiles = {
            {"mobile/picture/sun.jpg", Content(70'000, 1)},
            {"mobile/picture/moon.gif", Content(1'500, 2)},
            {"mobile/audio/ring.mid", Content(3'000, 3)},
            {"mobile/empty.txt", ""},
            {"readme.txt", "hello"},
        };
        for (const auto& [name, bytes] : phoneFiles) WriteFile(phoneDir / name, bytes);
    }

    void TearDown() override {
        // Never leave a mount behind on a shared machine.
        if (!mnt.empty() && Mounted(mnt)) ::umount2(mnt.c_str(), MNT_DETACH);
    }

    // Runs script in sh under phonesim with the phone mounted at $M (the
    // phone's folder is $P, a PC folder $PC); the mount ends with the script,
    // whatever happens in it.
    Outcome Story(const std::string& script, const std::vector<std::string>& phoneOptions = {}) {
        // Starts the mount in the background and arms the exit trap before anything can fail. The
        // trap saves the script's status, leaves the folder so that it is not busy, unmounts, and
        // waits for the mount process. Status 97 means that the mount ended badly, 90 that it did
        // not appear within about 20 seconds (400 waits of 0.05 s). From set -e on, a failing
        // command ends the story. The C locale fixes the sort order and the error texts that tests
        // compare. The mount's messages go beside the PC folder, not into it, so tree comparisons
        // do not see them.
        const std::string prologue =
            "M='" + mnt.string() + "'; P='" + phoneDir.string() + "'; PC='" + pc.string() +
            "'\n"
            "'" TOVREN_CLI
            "' mount -f \"$M\" 2>\"$PC.mount-err\" & m=$!\n"
            // The mount must end cleanly too (a sanitizer's report fails it).
            "ended() { s=$?; set +e; cd /; fusermount3 -u -z \"$M\" 2>/dev/null; wait $m; e=$?\n"
            "  if [ $e -ne 0 ]; then echo \"the mount ended with $e\" >&2; exit 97; fi; exit $s; "
            "}\n"
            "trap ended EXIT\n"
            "export LC_ALL=C\n"
            "mounted() { grep -q \" $M fuse\" /proc/self/mounts; }\n"
            "i=0; until mounted; do sleep 0.05; i=$((i+1)); [ $i -gt 400 ] && exit 90; done\n"
            "set -e\n";
        std::vector<std::string> args = {PHONESIM, "--mode", "p2k", "--folder", phoneDir.string()};
        // Simulator options must stand before the "--"; what follows it is the command to run.
        // Prologue and script form one argument, so they share one shell and its variables.
        args.insert(args.end(), phoneOptions.begin(), phoneOptions.end());
        args.insert(args.end(), {"--", "sh", "-c", prologue + script});
        Outcome run = Spawn(args);
        EXPECT_FALSE(Mounted(mnt)) << "the mount outlived its story";
        return run;
    }

    Outcome Spawn(const std::vector<std::string>& args) {
        // The input is /dev/null so that no tool can wait for a terminal. The mount's own messages
        // are added to the error output, where a failed check prints them; a run that wrote none
        // adds nothing.
        Outcome run = clitest::RunProgram(args, "/dev/null", tmp.path());
        run.err += ReadFile(pc.string() + ".mount-err");
        return run;
    }

    std::map<std::string, std::string> PhoneTree() {
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : TreeOf(phoneDir)) files["a/" + name] = bytes;
        return files;
    }

    TempDir tmp;
    fs::path phoneDir, pc, mnt;
    std::map<std::string, std::string> phoneFiles;
};

// Prints both outputs on failure and lets the test go on. Pass a stored Outcome and not a call to
// Story(), since run is named more than once.
#define EXPECT_RUN(run, code) \
    EXPECT_EQ((run).status, code) << "stdout:\n" << (run).out << "stderr:\n" << (run).err

TEST_F(Mount, TreeSizesReadsAndFreeSpace) {
    WriteFile(phoneDir / "mobile/video/clip.3gp", Content(3 << 20, 4));
    // Reads the large file whole, from its start and from its end, so that reads which stop early
    // or begin far into the file are covered as well. The stat line prints how many different
    // times it saw, which must be 1.
    const Outcome run = Story(
        "ls -lR \"$M\" > \"$PC/ls\"\n"
        "cp -r \"$M/a\" \"$PC/out\"\n"
        "cmp \"$M/a/mobile/video/clip.3gp\" \"$P/mobile/video/clip.3gp\"\n"
        "head -c 100 \"$M/a/mobile/video/clip.3gp\" | cmp -n 100 - \"$P/mobile/video/clip.3gp\"\n"
        "tail -c 5000 \"$M/a/mobile/video/clip.3gp\" > \"$PC/tail\"\n"
        "stat -c %Y \"$M/a/readme.txt\" \"$M/a/mobile\" | sort -u | wc -l\n"
        "df -B1 --output=avail \"$M\" | tail -1\n"
        "ls -a \"$M\" | tr '\\n' ' '; echo\n");
    // Fatal, unlike the other checks: the lines below are parsed from the output, and std::stoll
    // throws on text without a number.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, std::string> expected = phoneFiles;
    expected["mobile/video/clip.3gp"] = Content(3 << 20, 4);
    EXPECT_EQ(TreeOf(pc / "out"), expected);
    // The last 5000 of 3145728 bytes, so the part from offset 3140728 on.
    EXPECT_EQ(ReadFile(pc / "tail"), Content(3 << 20, 4).substr((3 << 20) - 5000));
    const std::string ls = ReadFile(pc / "ls");
    // The sizes as they stand in the ls listing, with spaces around them so that longer numbers do
    // not match: 3 << 20 is 3145728, and "hello" is 5 bytes long.
    for (const char* line : {" 70000 ", " 1500 ", " 3145728 ", " 5 "})
        EXPECT_NE(ls.find(line), std::string::npos) << line << "\n" << ls;
    // One fixed time for files and directories; free space as the phone says.
    std::istringstream lines(run.out);
    std::string times, avail, rootList;
    std::getline(lines, times);
    std::getline(lines, avail);
    std::getline(lines, rootList);
    EXPECT_EQ(times, "1");
    EXPECT_GT(std::stoll(avail), 0);
    // The space at the end is the last newline, turned by tr. The .refresh file that other tests
    // touch does not show up in the listing.
    EXPECT_EQ(rootList, ". .. a ");  // the volume is the only top folder
}

TEST_F(Mount, WritesDeletesDirectoriesAndMoves) {
    const fs::path src = tmp.path() / "src";
    WriteFile(src / "holiday/day1.jpg", Content(200'000, 7));
    WriteFile(src / "holiday/inner/day2.jpg", Content(10, 8));
    // The first listing comes before sun.jpg is moved, when the new folder is still empty; the
    // second comes after the refresh, when the moved file keeps it. The commands that must fail
    // stand in if conditions, where set -e does not end the script, and would print a word if they
    // succeeded.
    const Outcome run =
        Story("cp -r '" + src.string() +
              "/holiday' \"$M/a/mobile/picture/\"\n"
              "printf new > \"$M/a/readme.txt\"\n"              // replaces
              "printf 'x' >> \"$M/a/mobile/audio/ring.mid\"\n"  // appends
              ": > \"$M/a/mobile/zero.txt\"\n"                  // an empty new file
              "rm \"$M/a/mobile/picture/moon.gif\"\n"
              "mkdir \"$M/a/mobile/new\" \"$M/a/mobile/gone\"\n"
              "rmdir \"$M/a/mobile/gone\"\n"
              "ls \"$M/a/mobile\" | tr '\\n' ' '; echo\n"
              "mv \"$M/a/mobile/picture/sun.jpg\" \"$M/a/mobile/new/sun.jpg\"\n"
              "if mv \"$M/a/mobile/audio\" \"$M/a/mobile/sound\" 2>/dev/null; then echo moved; fi\n"
              "if rmdir \"$M/a/mobile/audio\" 2>/dev/null; then echo removed; fi\n"
              "cmp \"$M/a/mobile/new/sun.jpg\" \"$P/mobile/new/sun.jpg\"\n"
              "touch \"$M/.refresh\"\n"
              "ls \"$M/a/mobile\" | tr '\\n' ' '; echo\n");
    EXPECT_RUN(run, 0);
    std::map<std::string, std::string> expected = phoneFiles;
    expected.erase("mobile/picture/moon.gif");
    expected.erase("mobile/picture/sun.jpg");
    expected["mobile/new/sun.jpg"] = Content(70'000, 1);
    expected["readme.txt"] = "new";
    expected["mobile/audio/ring.mid"] = Content(3'000, 3) + "x";
    expected["mobile/zero.txt"] = "";
    expected["mobile/picture/holiday/day1.jpg"] = Content(200'000, 7);
    expected["mobile/picture/holiday/inner/day2.jpg"] = Content(10, 8);
    // Compares the whole tree, so a leftover or a lost file fails as well. Folders without files
    // do not appear in TreeOf().
    EXPECT_EQ(TreeOf(phoneDir), expected);
    // The empty directory lives until the list is read again; a directory
    // with files does not move.
    EXPECT_EQ(run.out,
              "audio empty.txt new picture zero.txt \n"
              "audio empty.txt new picture zero.txt \n");
}

TEST_F(Mount, RsyncBothWaysThenNothingToTransfer) {
    const fs::path src = tmp.path() / "src";
    WriteFile(src / "songs/a.mid", Content(4'000, 5));
    WriteFile(src / "songs/b/c.mid", Content(90'000, 6));
    // By default rsync skips a file whose size and modification time match. Zero transfers on the
    // second run therefore mean that the mount shows both unchanged after the first, in each
    // direction.
    const Outcome run =
        Story("R='" + src.string() +
              "'\n"
              "rsync -a \"$M/a/\" \"$PC/copy/\"\n"
              "rsync -a --stats \"$M/a/\" \"$PC/copy/\" | grep 'files transferred'\n"
              "rsync -a \"$R/songs\" \"$M/a/mobile/\"\n"
              "rsync -a --stats \"$R/songs\" \"$M/a/mobile/\" | grep 'files transferred'\n");
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out,
              "Number of regular files transferred: 0\n"
              "Number of regular files transferred: 0\n");
    // The copy holds the starting files alone, because it was made before the songs were added.
    EXPECT_EQ(TreeOf(pc / "copy"), phoneFiles);
    EXPECT_EQ(ReadFile(phoneDir / "mobile/songs/b/c.mid"), Content(90'000, 6));
    EXPECT_EQ(ReadFile(phoneDir / "mobile/songs/a.mid"), Content(4'000, 5));
    // rsync writes under a hidden temporary name and then renames the file. Such a name left on
    // the phone would mean that the rename did not get through.
    for (const auto& [path, bytes] : TreeOf(phoneDir))
        EXPECT_EQ(path.find(".a.mid."), std::string::npos) << "an rsync temporary file: " << path;
}

TEST_F(Mount, ReadOnlyHiddenAndSystemReachThePhone) {
    // Each change is read back after the phone's list is read again.
    const Outcome run = Story(
        "F=\"$M/a/mobile/audio/ring.mid\"\n"
        "chmod a-w \"$F\"; setfattr -n user.p2k.hidden -v 1 \"$F\"\n"
        "setfattr -n user.p2k.system -v 1 \"$M/a/readme.txt\"\n"
        "touch \"$M/.refresh\"\n"
        "stat -c %a \"$F\"; getfattr --only-values -n user.p2k.hidden \"$F\"; echo\n"
        "getfattr --only-values -n user.p2k.system \"$M/a/readme.txt\"; echo\n"
        "if printf x >> \"$F\" 2>/dev/null; then echo wrote; fi\n"
        "chmod u+w \"$F\"; setfattr -x user.p2k.hidden \"$F\"\n"
        "touch \"$M/.refresh\"\n"
        "stat -c %a \"$F\"; getfattr --only-values -n user.p2k.hidden \"$F\"; echo\n"
        "getfattr -d \"$M/a/readme.txt\" | grep user.p2k\n"
        "if setfattr -n user.p2k.hidden -v maybe \"$F\" 2>/dev/null; then echo took; fi\n");
    EXPECT_RUN(run, 0);
    // The first three lines are the state with the changes made, the next two the state after
    // undoing them on ring.mid. The last two show that readme.txt kept its system attribute and
    // lists hidden as 0.
    EXPECT_EQ(run.out,
              "444\n1\n1\n"
              "644\n0\n"
              "user.p2k.hidden=\"0\"\nuser.p2k.system=\"1\"\n");
}

// cp -p and tar set the mode on the open file before closing it: the
// read-only bit must reach the phone once the file is there, not be lost.
TEST_F(Mount, AModeSetWhileAFileIsWrittenReachesThePhone) {
    const fs::path ro = tmp.path() / "ro.txt";
    WriteFile(ro, "ro");
    // Read permission for owner, group and others is mode 444, the value expected back after the
    // refresh.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome run = Story("cp -p '" + ro.string() +
                              "' \"$M/a/ro.txt\"\n"
                              "touch \"$M/.refresh\"\n"
                              "stat -c %a \"$M/a/ro.txt\"\n");
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out, "444\n");
}

// Writing a file changes its bytes, not its hidden and system attributes.
TEST_F(Mount, AWrittenFileKeepsItsHiddenAndSystemAttributes) {
    // Appending makes the mount write the file anew while both attributes are set; the refresh
    // then shows what the phone holds.
    const Outcome run = Story(
        "F=\"$M/a/readme.txt\"\n"
        "setfattr -n user.p2k.hidden -v 1 \"$F\"; setfattr -n user.p2k.system -v 1 \"$F\"\n"
        "printf ' again' >> \"$F\"\n"
        "touch \"$M/.refresh\"\n"
        "getfattr -d \"$F\" | grep user.p2k\n");
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out, "user.p2k.hidden=\"1\"\nuser.p2k.system=\"1\"\n");
    EXPECT_EQ(ReadFile(phoneDir / "readme.txt"), "hello again");
}

TEST_F(Mount, HostileNamesBothWays) {
    // Phone names the PC cannot show are escaped; the same escapes make them.
    WriteFile(phoneDir / "odd" / "bell\a$(id)\n.txt", "ring");
    // A literal percent sign has to be shown as %25, giving 100%2541.txt. Shown unchanged, %41
    // would read as an escape for the letter A.
    WriteFile(phoneDir / "odd" / "100%41.txt", "percent");
    WriteFile(phoneDir / "odd" / "back\\slash", "back");
    // Within the PC's 255 bytes, beyond the phone's 260 with "/a/odd/".
    const std::string longName(254, 'n');
    // The loop tries names that must be refused: a colon, a backslash, a character the phone has
    // no byte for, a raw tab where %09 is required, an escaped slash, and the long name of 254 + 7
    // = 261 characters. The braces catch the shell's own message about the failed redirection, and
    // sed cuts it down to the error text.
    const Outcome run = Story(
        "cd \"$M/a/odd\"\n"
        "ls | tr '\\n' ' '; echo\n"
        "cat 'bell%07$(id)%0A.txt' '100%2541.txt' 'back\\slash'; echo\n"
        "printf made > 'tab%09.txt'\n"
        "printf euro > '\xE2\x82\xACuro.txt'\n"
        "for n in 'a:b' 'a\\b' '\xE6\x97\xA5.txt' 'raw\ttab' '%2F' '" +
        longName +
        "'; do\n"
        "  if { printf x > \"$n\"; } 2>\"$PC/e\"; then echo \"took $n\"; "
        "else sed 's/.*: //' \"$PC/e\"; fi\n"
        "done\n"
        "if mkdir ../'x:y' 2>/dev/null; then echo made; fi\n");
    EXPECT_RUN(run, 0);
    // Five refusals for invalid names and one for length, in the order of the loop. A name that
    // was accepted would print "took" instead.
    EXPECT_EQ(run.out,
              "100%2541.txt back\\slash bell%07$(id)%0A.txt \n"
              "ringpercentback\n"
              "Invalid argument\n"
              "Invalid argument\n"
              "Invalid argument\n"
              "Invalid argument\n"
              "Invalid argument\n"
              "File name too long\n");
    // The escape typed on the PC must arrive as the real byte, so the phone's folder is checked
    // for a tab and not for %09.
    EXPECT_EQ(ReadFile(phoneDir / "odd" / "tab\t.txt"), "made");
    EXPECT_EQ(ReadFile(phoneDir / "odd" / "\x80uro.txt"), "euro");  // the phone's byte for the euro
    EXPECT_FALSE(fs::exists(phoneDir / "odd" / "a:b"));
    EXPECT_FALSE(fs::exists(phoneDir / "x:y"));
}

TEST_F(Mount, AWriteBeyondTheFreeSpaceFailsAtCloseAndKeepsTheOldFile) {
    const fs::path big = tmp.path() / "big.bin";
    WriteFile(big, Content(100'000, 9));
    // 100000 bytes against 50000 free, once over an existing file and once as a new one. The old
    // file must still read "hello", and the new one must not appear in the listing.
    const Outcome run = Story("if cp '" + big.string() +
                                  "' \"$M/a/readme.txt\" 2>\"$PC/e\"; then echo copied; fi\n"
                                  "sed 's/.*: //' \"$PC/e\"\n"
                                  "cat \"$M/a/readme.txt\"; echo\n"
                                  "if cp '" +
                                  big.string() +
                                  "' \"$M/a/new.bin\" 2>/dev/null; then echo copied; fi\n"
                                  "ls \"$M/a\" | tr '\\n' ' '; echo\n",
                              {"--free-space", "50000"});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out, "No space left on device\nhello\nmobile readme.txt \n");
    EXPECT_EQ(ReadFile(phoneDir / "readme.txt"), "hello");
    EXPECT_FALSE(fs::exists(phoneDir / "new.bin"));
}

TEST_F(Mount, CachedReadsGoOnWhileAnUploadHoldsThePhone) {
    const fs::path big = tmp.path() / "big.bin";
    WriteFile(big, Content(1 << 20, 5));
    // The first cat brings readme.txt into the cache. The loop then waits until part of the upload
    // has reached the phone, and the delayed replies keep it going long enough to read meanwhile.
    // kill -0 sends no signal but tells whether cp is still running, which proves that the reads
    // did not wait for it. The final wait makes a failed copy fail the story.
    const Outcome run = Story(
        "cat \"$M/a/readme.txt\" >/dev/null\n"
        "cp '" +
            big.string() +
            "' \"$M/a/big.bin\" & c=$!\n"
            "until [ -s \"$P/big.bin\" ]; do sleep 0.02; done\n"
            "cat \"$M/a/readme.txt\"; echo\n"
            "ls \"$M/a/mobile\" | tr '\\n' ' '; echo\n"
            "if kill -0 $c; then echo 'still sending'; fi\n"
            "wait $c\n",
        {"--reply-delay-polls", "2"});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out, "hello\naudio empty.txt picture \nstill sending\n");
    EXPECT_EQ(ReadFile(phoneDir / "big.bin"), Content(1 << 20, 5));
}

TEST_F(Mount, InTheBackgroundUntilUnmounted) {
    // Without -f the command returns once the folder is served.
    const std::string script =
        "M='" + mnt.string() +
        "'\n"
        "trap 'fusermount3 -u -z \"$M\" 2>/dev/null' EXIT\n"
        "'" TOVREN_CLI
        "' mount \"$M\"; echo \"mount $?\"\n"
        "cat \"$M/a/readme.txt\"; echo\n"
        "'" TOVREN_CLI
        "' unmount \"$M\"; echo \"unmount $?\"\n"
        "if grep -q \" $M fuse\" /proc/self/mounts; then echo 'still mounted'; fi\n"
        "'" TOVREN_CLI "' unmount \"$M\" 2>/dev/null; echo \"again $?\"\n";
    // Uses Spawn() directly, because the prologue of Story() would start a foreground mount of its
    // own. The script has its own exit trap and no set -e, so it can print the status of each
    // command, including the second unmount, which must fail with 1.
    const Outcome run =
        Spawn({PHONESIM, "--mode", "p2k", "--folder", phoneDir.string(), "--", "sh", "-c", script});
    EXPECT_RUN(run, 0);
    EXPECT_EQ(run.out, "mount 0\nhello\nunmount 0\nagain 1\n");
}

struct Target {
    // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores.
    const char* name;
    std::string file;  // beneath the volume
    bool readFirst;    // its old bytes are in the mount's cache
};

// GoogleTest finds this by its name and uses it to print the parameter; without it the struct
// would show as raw bytes.
void PrintTo(const Target& target, std::ostream* os) {
    *os << target.name;
}

// Takes the parameter through WithParamInterface because Mount already derives from Test;
// TestWithParam would bring in a second Test base.
class MountUnplug : public Mount, public ::testing::WithParamInterface<Target> {};

TEST_P(MountUnplug, DuringACopyGivesIoErrorsAndReplugServesThePhoneAsItWas) {
    const fs::path big = tmp.path() / "big.bin";
    WriteFile(big, Content(6 << 20, 5));
    const std::string file = GetParam().file;
    // The size before the copy, such as 70000 for sun.jpg, or an empty string for a new file. The
    // script uses it to tell the old file from one that is being written.
    const std::string old = phoneFiles.count(file) ? std::to_string(phoneFiles[file].size()) : "";
    // The cable is pulled once the upload is under way, and plugged in again.
    const Outcome run = Story(
        "set +e\n"
        "T='" +
            file + "'; OLD='" + old + "'\n" +
            (GetParam().readFirst ? "cat \"$M/a/$T\" >/dev/null\n" : "") + "cp '" + big.string() +
            "' \"$M/a/$T\" 2>\"$PC/e\" & c=$!\n"
            "until s=$(stat -c %s \"$P/$T\" 2>/dev/null) && [ \"$s\" -gt 0 ] && "
            "[ \"$s\" != \"$OLD\" ]; do sleep 0.02; done; sleep 0.3\n"
            "kill -USR1 $PPID\n"
            "wait $c; echo \"cp $?\"; sed 's/.*: //' \"$PC/e\"\n"
            "ls \"$M/a\" >/dev/null 2>\"$PC/e\"; sed 's/.*: //' \"$PC/e\"\n"
            "cat \"$M/a/readme.txt\" 2>/dev/null || echo unreadable\n"
            "kill -USR1 $PPID\n"
            "i=0; until ls \"$M/a\" >/dev/null 2>&1; do sleep 0.1; i=$((i+1)); "
            "[ $i -gt 300 ] && exit 91; done\n"
            "ls \"$M/a\" | tr '\\n' ' '; echo\n"
            "if cmp \"$M/a/$T\" \"$P/$T\" 2>/dev/null; then echo same; fi\n",
        {"--reply-delay-polls", "2"});
    EXPECT_RUN(run, 0);
    // "same" is expected for replaced files alone: a new file is missing on both sides afterwards,
    // so cmp fails and prints nothing. Status 0 also means that the mount process lived through
    // the unplug and ended cleanly.
    EXPECT_EQ(run.out, std::string("cp 1\nInput/output error\nInput/output error\nunreadable\n"
                                   "mobile readme.txt \n") +
                           (old.empty() ? "" : "same\n"));
    // No partial file: a new one is gone, a replaced one has its old bytes.
    EXPECT_EQ(TreeOf(phoneDir), phoneFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, MountUnplug,
    ::testing::Values(Target{"NewFile", "big.bin", false},
                      Target{"ReplacedFileReadBefore", "mobile/picture/sun.jpg", true},
                      // Never read through the mount: its
                      // old bytes must still come back.
                      Target{"ReplacedFileNeverRead", "mobile/picture/sun.jpg", false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
