// tovren-cli under phonesim: every command's main path, its errors and its
// exit status, with the phone served from a PC folder so that both sides
// can be compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/temp_dir.h"

#include "cli_files.h"

namespace {

namespace fs = std::filesystem;

// A command that handled some of its arguments and refused others also ends with kFailed, so the
// tests check what was copied as well as the status.
constexpr int kOk = 0, kFailed = 1, kUsage = 2, kNoPhone = 3;

using clitest::Content;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::TreeOf;
using clitest::WriteFile;

// GoogleTest builds a new fixture for each test, so a test may change or empty the phone folder
// without affecting the others.
class Stories : public ::testing::Test {
  protected:
    void SetUp() override {
        phoneDir = tmp.path() / "phone";
        pc = tmp.path() / "pc";
        fs::create_directories(phoneDir);
        fs::create_directories(pc);
        // Names are relative to the phone folder, which the phone shows as volume /a. Later tests
        // rely on there being five files and on moon.gif having 1,500 bytes, so a change here must
        // be carried into those expected texts. The empty file covers a length of zero.
        const std::map<std::string, std::string> files = {
            {"mobile/picture/sun.jpg", Content(70'000, 1)},
            {"mobile/picture/moon.gif", Content(1'500, 2)},
            {"mobile/audio/ring.mid", Content(3'000, 3)},
            {"mobile/empty.txt", ""},
            {"readme.txt", "hello"},
        };
        for (const auto& [name, bytes] : files) WriteFile(phoneDir / name, bytes);
        phoneFiles = files;
    }

    // phonesim [phone options] -- tovren-cli ARGS, or -- sh -c SCRIPT.
    Outcome Phonesim(const std::vector<std::string>& phoneOptions,
                     const std::vector<std::string>& program, const std::string& input = {}) {
        // Options before "--" go to phonesim and the rest is the program it runs, so Cli({"info"})
        // becomes PHONESIM --mode p2k --folder DIR -- TOVREN_CLI info. Each call starts a new
        // simulated phone; between calls the tests carry state over only in the folder.
        std::vector<std::string> args = {PHONESIM, "--mode", "p2k", "--folder", phoneDir.string()};
        args.insert(args.end(), phoneOptions.begin(), phoneOptions.end());
        args.push_back("--");
        args.insert(args.end(), program.begin(), program.end());
        return Spawn(args, input);
    }
    // The tests compare the status of this run with the command's own exit codes, so they depend
    // on phonesim passing on the status of the program it ran.
    Outcome Cli(const std::vector<std::string>& cliArgs,
                const std::vector<std::string>& phoneOptions = {}, const std::string& input = {}) {
        std::vector<std::string> program = {TOVREN_CLI};
        program.insert(program.end(), cliArgs.begin(), cliArgs.end());
        return Phonesim(phoneOptions, program, input);
    }

    // Standard input comes from a file rewritten on each call. With no input given the file is
    // empty, so a command that reads it meets the end at once instead of waiting for a terminal.
    Outcome Spawn(const std::vector<std::string>& args, const std::string& input) {
        const fs::path inPath = tmp.path() / "stdin";
        WriteFile(inPath, input);
        return clitest::RunProgram(args, inPath, tmp.path());
    }

    TempDir tmp;
    fs::path phoneDir;
    fs::path pc;
    // What the phone should hold, keyed without a leading slash: "/a/" + key is the phone path and
    // "a/" + key the path inside a backup. Files that a test adds to phoneDir itself are not in
    // here.
    std::map<std::string, std::string> phoneFiles;
};

// A macro, so that a failure is reported at the line of the calling test and the caller can stream
// more text after it.
#define EXPECT_RUN(run, code) \
    EXPECT_EQ((run).status, code) << "stdout:\n" << (run).out << "stderr:\n" << (run).err

TEST_F(Stories, InfoAndLs) {
    const Outcome info = Cli({"info"});
    EXPECT_RUN(info, kOk);
    EXPECT_NE(info.out.find("volume: /a\n"), std::string::npos);
    EXPECT_NE(info.out.find("files: 5\n"), std::string::npos);

    // The long form shows the attributes in hex, zero here as none are set, then the size and the
    // name.
    const Outcome ls = Cli({"ls", "-l", "/a/mobile/picture"});
    EXPECT_RUN(ls, kOk);
    EXPECT_NE(ls.out.find("00000000        1500  moon.gif\n"), std::string::npos) << ls.out;

    const Outcome missing = Cli({"ls", "/a/nothing"});
    EXPECT_RUN(missing, kFailed);
    EXPECT_NE(missing.err.find("/a/nothing: no such file or directory on the phone"),
              std::string::npos);
}

TEST_F(Stories, LsJsonListsEveryFileWithItsSize) {
    const Outcome run = Cli({"ls", "--json", "-R", "/"});
    ASSERT_EQ(run.status, kOk) << run.err;
    const nlohmann::json listed = nlohmann::json::parse(run.out);
    std::map<std::string, std::uint64_t> files;
    std::set<std::string> dirs;
    for (const auto& e : listed) {
        // An entry of another type than "file" lands in dirs, where an unexpected one breaks the
        // comparison below.
        if (e["type"] == "file")
            files[e["path"]] = e["size"];
        else
            dirs.insert(e["path"].get<std::string>());
    }
    std::map<std::string, std::uint64_t> expected;
    for (const auto& [name, bytes] : phoneFiles) expected["/a/" + name] = bytes.size();
    EXPECT_EQ(files, expected);
    // Listing "/" starts above the volume, so /a itself is among the directories.
    EXPECT_EQ(dirs,
              (std::set<std::string>{"/a", "/a/mobile", "/a/mobile/audio", "/a/mobile/picture"}));
}

TEST_F(Stories, NamesWithControlCharactersAreShownEscapedAndCopiedExactly) {
    const std::string name = "bell\a$(id)\n.txt";
    WriteFile(phoneDir / "odd" / name, "ring");
    const Outcome ls = Cli({"ls", "/a/odd"});
    EXPECT_RUN(ls, kOk);
    // The bell (7) and the newline (10) become \x07 and \x0A, which keeps one name on one line.
    // The characters of $(id) are printable and stay as they are.
    EXPECT_EQ(ls.out, "bell\\x07$(id)\\x0A.txt\n");
    const Outcome json = Cli({"ls", "--json", "/a/odd"});
    EXPECT_RUN(json, kOk);
    // Parsing undoes the JSON escapes, so the name must come back exactly, control characters
    // included.
    EXPECT_EQ(nlohmann::json::parse(json.out).at(0).at("name"), name);
    EXPECT_RUN(Cli({"get", "-r", "/a/odd", pc.string()}), kOk);
    EXPECT_EQ(ReadFile(pc / "odd" / name), "ring");
}

TEST_F(Stories, GetFilesAndFolders) {
    const Outcome file = Cli({"get", "/a/mobile/picture/sun.jpg", "/a/readme.txt", pc.string()});
    EXPECT_RUN(file, kOk);
    EXPECT_EQ(ReadFile(pc / "sun.jpg"), phoneFiles["mobile/picture/sun.jpg"]);
    EXPECT_EQ(ReadFile(pc / "readme.txt"), "hello");

    // A directory without -r and a missing file fail with their reasons;
    // the other file is still copied.
    const fs::path partial = tmp.path() / "partial";
    fs::create_directories(partial);
    const Outcome mixed =
        Cli({"get", "/a/mobile", "/a/none.txt", "/a/readme.txt", partial.string()});
    EXPECT_RUN(mixed, kFailed);
    EXPECT_NE(mixed.err.find("/a/mobile: a directory on the phone (use -r)"), std::string::npos);
    EXPECT_NE(mixed.err.find("/a/none.txt: no such file"), std::string::npos);
    // The whole tree is compared, so any file left behind by the two failed sources would show.
    EXPECT_EQ(TreeOf(partial), (std::map<std::string, std::string>{{"readme.txt", "hello"}}));

    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree);
    EXPECT_RUN(Cli({"get", "-r", "/a/mobile", tree.string()}), kOk);
    // The copied folder keeps its own name below the target, giving tree/mobile/..., so the keys
    // that start with "mobile/" serve unchanged as the expected paths.
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : phoneFiles)
        if (name.starts_with("mobile/")) expected[name] = bytes;
    EXPECT_EQ(TreeOf(tree), expected);

    // The target is the picture fetched at the start of this test; a single get does not write
    // over an existing PC file with other content.
    EXPECT_RUN(Cli({"get", "/a/readme.txt", (pc / "sun.jpg").string()}), kFailed);
}

// Two sources that land on the same PC name: the second must not silently
// replace the file the same run has just written (as cp refuses to).
TEST_F(Stories, GetOfTwoFilesWithOneNameKeepsTheFirstAndFails) {
    WriteFile(phoneDir / "one" / "x.txt", "first");
    WriteFile(phoneDir / "two" / "x.txt", "second");
    const Outcome run = Cli({"get", "/a/one/x.txt", "/a/two/x.txt", pc.string()});
    EXPECT_RUN(run, kFailed);
    // Both sources share the name x.txt, so the message has to give the full phone path to tell
    // which one was refused.
    EXPECT_NE(run.err.find("/a/two/x.txt"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(pc / "x.txt"), "first");
}

TEST_F(Stories, PutFilesAndFoldersWithNamesThePhoneCannotHold) {
    const fs::path src = tmp.path() / "src";
    WriteFile(src / "holiday" / "day1.jpg", Content(5000, 7));
    WriteFile(src / "holiday" / "inner" / "day2.jpg", Content(10, 8));
    // A colon is allowed in a file name on the PC running the test but not on the phone. This one
    // file makes the run fail while its neighbours are still sent.
    WriteFile(src / "holiday" / "bad:name.jpg", "x");
    WriteFile(src / "single.txt", "single");

    const Outcome folder = Cli({"put", "-r", (src / "holiday").string(),
                                (src / "single.txt").string(), "/a/mobile/picture"});
    EXPECT_RUN(folder, kFailed);
    EXPECT_NE(folder.err.find("bad:name.jpg: the name cannot be a file name on the phone"),
              std::string::npos);
    EXPECT_EQ(ReadFile(phoneDir / "mobile/picture/holiday/day1.jpg"), Content(5000, 7));
    EXPECT_EQ(ReadFile(phoneDir / "mobile/picture/holiday/inner/day2.jpg"), Content(10, 8));
    EXPECT_EQ(ReadFile(phoneDir / "mobile/picture/single.txt"), "single");

    const Outcome noR = Cli({"put", (src / "holiday").string(), "/a"});
    EXPECT_RUN(noR, kFailed);
    EXPECT_NE(noR.err.find("a folder (use -r)"), std::string::npos);
    // Three targets that are refused: a file that already exists, a path without the leading
    // slash, and a path with ".." in it. They count as failures (1), not as bad usage (2).
    EXPECT_RUN(Cli({"put", (src / "single.txt").string(), "/a/readme.txt"}), kFailed);
    EXPECT_RUN(Cli({"put", (src / "single.txt").string(), "a/mobile"}), kFailed);
    EXPECT_RUN(Cli({"put", (src / "single.txt").string(), "/a/../b"}), kFailed);
    // More than the phone's free space: nothing is sent.
    const Outcome full =
        Cli({"put", (src / "single.txt").string(), "/a/new"}, {"--free-space", "3"});
    // The file has 6 bytes and the phone 3 free.
    EXPECT_RUN(full, kFailed);
    EXPECT_FALSE(fs::exists(phoneDir / "new"));
}

TEST_F(Stories, RmAndAttr) {
    EXPECT_RUN(Cli({"rm", "/a/readme.txt"}), kOk);
    EXPECT_FALSE(fs::exists(phoneDir / "readme.txt"));
    // The readme was removed just above, so both arguments fail, and both messages must appear:
    // the first error does not end the run.
    const Outcome dir = Cli({"rm", "/a/mobile", "/a/readme.txt"});
    EXPECT_RUN(dir, kFailed);
    EXPECT_NE(dir.err.find("/a/mobile: a directory on the phone"), std::string::npos);
    EXPECT_NE(dir.err.find("/a/readme.txt: no such file"), std::string::npos);

    // The folder-backed phone keeps no attributes across runs, so the
    // change and the reading are one script.
    const Outcome attr =
        Phonesim({}, {"sh", "-c",
                      std::string(TOVREN_CLI) + " attr +rhs /a/mobile/audio/ring.mid && " +
                          TOVREN_CLI + " attr -s /a/mobile/audio/ring.mid && " + TOVREN_CLI +
                          " attr /a/mobile/audio/ring.mid"});
    EXPECT_RUN(attr, kOk);
    // +rhs sets three attributes and -s takes one away, which leaves "rh-" and the value 3. The &&
    // chain stops at the first command that fails, so the status checked above covers all three.
    EXPECT_NE(attr.out.find("rh-  00000003  /a/mobile/audio/ring.mid"), std::string::npos)
        << attr.out;
    EXPECT_RUN(Cli({"attr", "+x", "/a/mobile/audio/ring.mid"}), kUsage);
}

// One simulated phone for the backup test. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores; the options go to phonesim.
struct PhoneKind {
    const char* name;
    std::vector<std::string> options;
};

// Shown by its name in test lists.
void PrintTo(const PhoneKind& kind, std::ostream* os) {
    *os << kind.name;
}

// Joins the fixture with a parameter, so the test body can use Cli and the folders as well as
// GetParam().
class BackupStories : public Stories, public ::testing::WithParamInterface<PhoneKind> {};

TEST_P(BackupStories, BackupAgainCopiesNothingAndRestoreGivesTheSameFiles) {
    const fs::path backup = tmp.path() / "backup";
    const Outcome first = Cli({"backup", backup.string()}, GetParam().options);
    EXPECT_RUN(first, kOk);
    EXPECT_NE(first.out.find("backup: 5 copied"), std::string::npos) << first.out;
    std::map<std::string, std::string> expected;
    // A backup has the volume as its top folder, so readme.txt is expected at a/readme.txt.
    for (const auto& [name, bytes] : phoneFiles) expected["a/" + name] = bytes;
    EXPECT_EQ(TreeOf(backup), expected);

    const Outcome second = Cli({"backup", "--verify", backup.string()}, GetParam().options);
    EXPECT_RUN(second, kOk);
    EXPECT_NE(second.out.find("backup: 0 copied (0 B), 5 unchanged"), std::string::npos)
        << second.out;

    // The phone is emptied first, so that each file found afterwards must have come from the
    // backup. The folder is made again because phonesim is started on it.
    fs::remove_all(phoneDir);
    fs::create_directories(phoneDir);
    const Outcome restore = Cli({"restore", backup.string()}, GetParam().options);
    EXPECT_RUN(restore, kOk);
    EXPECT_EQ(TreeOf(phoneDir), phoneFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Phones, BackupStories,
    ::testing::Values(PhoneKind{"Default", {}},
                      PhoneKind{"SmallRecordsOneByteAcks",
                                {"--record-size", "44", "--batch", "2", "--ack-bytes", "1"}},
                      PhoneKind{"SlowReplies", {"--reply-delay-polls", "3", "--batch", "1"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Stories, BackupOfAPhoneInModemMode) {
    // As the window meets it: the library switches the phone to P2K mode.
    const fs::path backup = tmp.path() / "backup";
    // Calls Spawn directly because Phonesim always asks for p2k mode. The time-out is in seconds
    // and leaves ample room for the switch of modes.
    const Outcome run =
        Spawn({PHONESIM, "--mode", "modem", "--off-bus-ms", "50", "--folder", phoneDir.string(),
               "--", TOVREN_CLI, "--timeout", "60", "backup", backup.string()},
              {});
    EXPECT_RUN(run, kOk);
    EXPECT_EQ(TreeOf(backup / "a"), phoneFiles);
}

TEST_F(Stories, SeemWriteThenRead) {
    const fs::path in = tmp.path() / "record.bin";
    const fs::path out = tmp.path() / "back.bin";
    WriteFile(in, Content(300, 9));
    const std::string cli = TOVREN_CLI;
    // All three commands run under one phonesim, so the reads meet the same simulated phone that
    // took the write.
    const Outcome run = Phonesim({}, {"sh", "-c",
                                      cli + " seem write 0x32 1 0 -i " + in.string() + " && " +
                                          cli + " seem read 0x32 1 0 -o " + out.string() + " && " +
                                          cli + " seem read 0x32 1 0 16"});
    EXPECT_RUN(run, kOk);
    EXPECT_EQ(ReadFile(out), Content(300, 9));
    // The first read sends its data to the file given with -o, so standard output holds only the
    // second read: 16 of the 300 bytes. The comparison needs Content(16, 9) to be the start of
    // Content(300, 9).
    EXPECT_EQ(run.out, Content(16, 9));                          // to standard output, cut to COUNT
    EXPECT_RUN(Cli({"seem", "read", "1", "2", "3"}), kFailed);   // no such record
    EXPECT_RUN(Cli({"seem", "write", "1", "2", "3"}), kFailed);  // an empty record
}

TEST_F(Stories, NoPhoneBadUsageAndRestart) {
    const Outcome none =
        Spawn({PHONESIM, "--unplugged", "--", TOVREN_CLI, "--timeout", "1", "info"}, {});
    EXPECT_RUN(none, kNoPhone);
    EXPECT_NE(none.err.find("no phone found within 1 s"), std::string::npos);
    EXPECT_RUN(Cli({"wait"}), kOk);
    EXPECT_RUN(Cli({"restart"}), kOk);

    // Bad usage needs no phone.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"get", "/a/x"},
                                               {"put", "x"},
                                               {"seem", "read", "1", "2"},
                                               {"seem", "read", "1", "2", "0x10000"},
                                               {"ls", "--bogus"},
                                               {"attr"},
                                               {}}) {
        // Run without phonesim and with no waiting. Status 2 rather than 3 shows that the
        // arguments are checked before a phone is looked for. Among the rows, 0x10000 is one more
        // than 16 bits can hold, and the last row gives no command.
        std::vector<std::string> argv = {TOVREN_CLI, "--timeout", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Outcome run = Spawn(argv, {});
        EXPECT_RUN(run, kUsage) << args.size();
    }
    const Outcome help = Spawn({TOVREN_CLI, "backup", "--help"}, {});
    EXPECT_RUN(help, kOk);
    EXPECT_NE(help.out.find("EXAMPLES"), std::string::npos);
}

// A time-out of 0 waits for nothing beyond the library's first search
// pass: a phone attached in P2K mode is found, so scripts can ask "is a
// phone there now?" without waiting.
TEST_F(Stories, TimeoutZeroFindsAPhoneAlreadyAttached) {
    EXPECT_RUN(Cli({"--timeout", "0", "wait"}), kOk);
    // A command that reads from the phone must work under the same time-out, not just the search
    // for it.
    EXPECT_RUN(Cli({"--timeout", "0", "ls", "/a/readme.txt"}), kOk);
}

TEST_F(Stories, UnpluggedMidBackupLeavesNoPartialFileAndTheSameBackupThenSucceeds) {
    // 6 << 20 is 6,291,456 bytes, enough with the delayed replies below for the copy to be still
    // under way when the signal comes.
    WriteFile(phoneDir / "mobile/video/big.3gp", Content(6 << 20, 5));
    const fs::path backup = tmp.path() / "backup";
    // The cable is pulled once the backup has begun its big file.
    const std::string script = std::string(TOVREN_CLI) + " backup " + backup.string() +
                               " & cli=$!; " + "while [ ! -d " +
                               (backup / "a/mobile/video").string() + " ]; do sleep 0.05; done; " +
                               "sleep 0.3; kill -USR1 $PPID; wait $cli";
    // The script starts the backup in the background, polls until the folder of the big file
    // exists and waits a little longer. $PPID is the shell's parent, phonesim, which takes USR1 as
    // the cable being pulled. The final wait hands the backup's exit status on as the script's.
    const Outcome pulled = Phonesim({"--reply-delay-polls", "2"}, {"sh", "-c", script});
    EXPECT_RUN(pulled, kNoPhone);
    EXPECT_NE(pulled.err.find("the phone went away"), std::string::npos);
    // Files finished before the cut must be whole. substr(2) drops "a/", so a/readme.txt is looked
    // up as readme.txt; a leftover under an unknown name makes at() throw, which fails the test.
    for (const auto& [path, bytes] : TreeOf(backup))
        EXPECT_EQ(bytes, path == "a/mobile/video/big.3gp" ? Content(6 << 20, 5)
                                                          : phoneFiles.at(path.substr(2)))
            << path;
    EXPECT_FALSE(fs::exists(backup / "a/mobile/video/big.3gp"));

    // The second run goes to the folder the broken one left behind, so what is there must not
    // hinder it.
    const Outcome again = Cli({"backup", backup.string()});
    EXPECT_RUN(again, kOk);
    EXPECT_EQ(ReadFile(backup / "a/mobile/video/big.3gp"), Content(6 << 20, 5));
}

TEST_F(Stories, InterruptedBackupLeavesNoPartialFile) {
    WriteFile(phoneDir / "mobile/video/big.3gp", Content(6 << 20, 5));
    const fs::path backup = tmp.path() / "backup";
    const std::string script = std::string(TOVREN_CLI) + " backup " + backup.string() +
                               " & cli=$!; " + "while [ ! -d " +
                               (backup / "a/mobile/video").string() + " ]; do sleep 0.05; done; " +
                               "sleep 0.3; kill -TERM $cli; wait $cli";
    // Unlike the unplugged case, the signal goes to the backup process itself and the phone stays
    // attached.
    const Outcome stopped = Phonesim({"--reply-delay-polls", "2"}, {"sh", "-c", script});
    // 130 is the shell convention for an interrupt (128 + 2). A process killed outright by TERM
    // would give 143, so this status shows that the command handled the signal and ended by
    // itself.
    EXPECT_RUN(stopped, 130);
    EXPECT_NE(stopped.err.find("interrupted"), std::string::npos);
    EXPECT_FALSE(fs::exists(backup / "a/mobile/video/big.3gp"));
    for (const auto& [path, bytes] : TreeOf(backup)) {
        // No path containing ".tovren" may remain after the interruption.
        EXPECT_EQ(path.find(".tovren"), std::string::npos) << path;
        EXPECT_EQ(bytes, phoneFiles.at(path.substr(2))) << path;
    }
}

}  // namespace
