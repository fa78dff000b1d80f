// Folders both ways, whole-phone backup and restore, hostile names on both
// sides, over phones that answer in different ways.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops_fixture.h"
#include "pc_files.h"

namespace opstest {
namespace {

using tovren::ops::Problem;
namespace ops = tovren::ops;

// How the emulated phone answers.
struct PhoneKind {
    const char* name;
    uint32_t recordSize;
    size_t batch;  // 0: the most that fits
    size_t ackBytes;
    unsigned replyDelayPolls;
};

// Shown by its name in test lists.
void PrintTo(const PhoneKind& kind, std::ostream* os) {
    *os << kind.name;
}

class FolderRoundTrip : public OpsTest, public ::testing::WithParamInterface<PhoneKind> {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        const PhoneKind& kind = GetParam();
        ASSERT_TRUE(store->setRecordSize(kind.recordSize));
        if (kind.batch != 0) {
            ASSERT_TRUE(store->setBatchSize(kind.batch));
        }
        ASSERT_TRUE(store->setAckBytes(kind.ackBytes));
        phone->setReplyDelayPolls(kind.replyDelayPolls);
    }
    // The longest name part that still fits the phone's list record
    // beneath "/a/pics/" (36 or 260 bytes in all).
    std::string LongestPart() const {
        return std::string(GetParam().recordSize - 8 - std::string("/a/pics/deep/").size(), 'n');
    }
};

TEST_P(FolderRoundTrip, UploadedFolderComesBackByteForByte) {
    // A dropped folder of several levels, an empty folder, sizes around a
    // piece, a name at the phone's limit, and names the phone cannot hold.
    const fs::path src = pc.path() / "src" / "pics";
    const std::map<std::string, std::string> kept = {
        {"a.txt", Content(0, 1)},
        {"b.bin", Content(ops::kPiece + 1, 2)},
        {"deep/c.gif", Content(1024, 3)},
        {"deep/deeper/d.mid", Content(3000, 4)},
        {"deep/" + LongestPart(), Content(17, 5)},
        {"caf\xC3\xA9.txt", Content(9, 6)},  // é is in Windows-1252
    };
    for (const auto& [name, bytes] : kept) WriteFile(src / name, bytes);
    fs::create_directories(src / "empty" / "inner");
    WriteFile(src / "back\\slash.txt", "x");
    WriteFile(src / "co:lon.txt", "x");
    WriteFile(src / "\xE6\x97\xA5.txt", "x");  // 日: not in Windows-1252
    WriteFile(src / "deep" / (LongestPart() + "x"), "x");

    ops::PlanOptions options;
    options.skipEmpty = false;
    Load();  // an empty phone: no name width known yet
    options.maxNameBytes = GetParam().recordSize - 8;
    const std::vector<fs::path> dropped = {src};
    const ops::UploadPlan plan = ops::PlanUpload(dropped, "/a/", options, {});
    ASSERT_FALSE(plan.cancelled);
    const ops::Summary up = ops::Upload(plan, catalogue.get(), WhilePlugged());
    EXPECT_EQ(up.done(), kept.size());
    std::map<std::string, Problem> failures;
    for (const auto& f : up.files)
        if (!f.ok()) failures[f.pcPath.filename().string()] = f.problem;
    EXPECT_EQ(failures,
              (std::map<std::string, Problem>{{"back\\slash.txt", Problem::PhoneNameNotAllowed},
                                              {"co:lon.txt", Problem::PhoneNameNotAllowed},
                                              {"\xE6\x97\xA5.txt", Problem::PhoneNameNotAllowed},
                                              {LongestPart() + "x", Problem::PhoneNameTooLong}}));
    EXPECT_EQ(store->content("/a/pics/caf\xE9.txt").value_or(std::vector<uint8_t>{}).size(), 9u);
    EXPECT_FALSE(store->fileOpen());

    // Listed afresh and downloaded as the window's folder download does.
    Load();
    ASSERT_TRUE(listing.ok);
    EXPECT_EQ(listing.nameField, static_cast<int32_t>(GetParam().recordSize - 8));
    const auto items = ops::ItemsBeneathTreeDir(*catalogue, "a:\\pics\\", "a:\\");
    const fs::path out = pc.path() / "out";
    fs::create_directories(out);
    const ops::Summary down = ops::Download(items, out, {}, WhilePlugged());
    EXPECT_TRUE(down.allOk());
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : kept) expected["pics/" + name] = bytes;
    EXPECT_EQ(TreeOf(out), expected);  // the empty folders do not exist on the phone
}

INSTANTIATE_TEST_SUITE_P(Phones, FolderRoundTrip,
                         ::testing::Values(PhoneKind{"Default", 268, 0, 2, 0},
                                           PhoneKind{"SmallRecords", 44, 0, 1, 0},
                                           PhoneKind{"OneRecordPerBatch", 268, 1, 2, 2},
                                           PhoneKind{"SlowSmall", 44, 7, 2, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OpsTest, HostilePhoneNamesNeverLeaveTheBackupFolder) {
    struct Case {
        std::string name;
        Problem problem;
    };
    const std::string longHigh(200, '\xE9');  // 400 bytes in UTF-8: too long for a PC name
    const std::vector<Case> cases = {
        {"/a/../evil", Problem::PcNameNotAllowed},
        {"/a/x/../../evil2", Problem::PcNameNotAllowed},
        {"/a//double", Problem::PcNameNotAllowed},
        {"/a/./dot", Problem::PcNameNotAllowed},
        {"/a/trailing/", Problem::PcNameNotAllowed},
        {"/a/" + longHigh, Problem::PcWriteFailed},
        {"/a/ctrl\x01\x1b[31m\n.txt", Problem::None},
        {"/a/ok.txt", Problem::None},
        {"/a/sub\\dir.txt", Problem::None},  // "\" is an ordinary PC name byte
        {"bare.txt", Problem::None},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(store->addFile(cases[i].name, Content(100 + i, static_cast<unsigned>(i))))
            << cases[i].name;
    // A link standing at a file's place, and one at a folder's place, both
    // leading outside.
    const fs::path dir = pc.path() / "backup";
    const fs::path outside = pc.path() / "outside";
    WriteFile(outside / "target.txt", "keep me");
    fs::create_directories(dir / "a");
    fs::create_symlink(outside / "target.txt", dir / "a" / "ok.txt");
    ASSERT_TRUE(store->addFile("/a/linked/inner.txt", "x"));
    fs::create_symlink(outside, dir / "a" / "linked");

    Load();
    const ops::Summary summary = ops::Backup(*catalogue, dir, false, WhilePlugged());
    std::map<std::string, Problem> got;
    for (const auto& f : summary.files) got[f.phoneName] = f.problem;
    for (const Case& c : cases) EXPECT_EQ(got[c.name], c.problem) << c.name;
    EXPECT_EQ(got["/a/linked/inner.txt"], Problem::PcFolderFailed);

    // Nothing outside: the link's target and the folder it led to are as
    // they were; the link at ok.txt became the file.
    EXPECT_EQ(TreeOf(outside), (std::map<std::string, std::string>{{"target.txt", "keep me"}}));
    EXPECT_EQ(TreeOf(pc.path()).count("evil"), 0u);
    EXPECT_FALSE(fs::is_symlink(dir / "a" / "ok.txt"));
    EXPECT_EQ(ReadFile(dir / "a" / "ok.txt"), Content(107, 7));
    EXPECT_EQ(ReadFile(dir / "a" / "ctrl\x01\x1b[31m\n.txt"), Content(106, 6));
    EXPECT_EQ(ReadFile(dir / "bare.txt"), Content(109, 9));
    for (const auto& [path, bytes] : TreeOf(dir))
        EXPECT_EQ(path.find(tovren::ops::kTemporaryStem), std::string::npos) << path;
}

TEST_F(OpsTest, BackupThenRestoreIntoAnEmptyPhoneGivesTheSameStore) {
    const std::map<std::string, std::string> files = {
        {"/a/mobile/picture/x.jpg", Content(70'000, 1)},
        {"/a/mobile/empty.txt", ""},
        {"/a/mobile/audio/ring.mid", Content(1025, 2)},
        {"/a/readme.txt", Content(23, 3)},
        {"/a/x\xE9\x80.txt", Content(5, 4)},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(store->addFile(name, bytes));
    const fs::path dir = pc.path() / "backup";
    Load();
    const ops::Summary first = ops::Backup(*catalogue, dir, false, WhilePlugged());
    EXPECT_TRUE(first.allOk());
    EXPECT_EQ(first.done(), files.size());
    struct stat before {};
    ASSERT_EQ(::stat((dir / "a" / "readme.txt").c_str(), &before), 0);

    // A second run copies nothing; with --verify a file changed on the PC
    // behind a same size is found and copied again.
    const ops::Summary second = ops::Backup(*catalogue, dir, false, WhilePlugged());
    for (const auto& f : second.files) EXPECT_TRUE(f.ok() && f.unchanged) << f.phoneName;
    WriteFile(dir / "a" / "readme.txt", std::string(23, 'z'));
    EXPECT_EQ(ops::Backup(*catalogue, dir, false, WhilePlugged()).files.size(), files.size());
    EXPECT_EQ(ReadFile(dir / "a" / "readme.txt"), std::string(23, 'z'));
    const ops::Summary verified = ops::Backup(*catalogue, dir, true, WhilePlugged());
    size_t copied = 0;
    for (const auto& f : verified.files) copied += f.ok() && !f.unchanged;
    EXPECT_EQ(copied, 1u);
    EXPECT_EQ(ReadFile(dir / "a" / "readme.txt"), Content(23, 3));

    SwapPhone();
    ASSERT_TRUE(StoreOf(*store).empty());
    Load();
    const ops::UploadPlan plan = ops::PlanRestore(dir, 0, ops::ReadFreeSpace(*catalogue), {});
    EXPECT_TRUE(plan.refused.empty());
    EXPECT_TRUE(ops::Upload(plan, catalogue.get(), WhilePlugged()).allOk());
    EXPECT_EQ(StoreOf(*store), files);
}

// Phone names that look like the PC side's own: a name of the download's
// temporary files, escapes, names that differ only in case, a byte that
// Windows-1252 leaves undefined. Each must come back from a backup.
TEST_F(OpsTest, BackupThenRestoreKeepsNamesThatLookLikeThePcSidesOwn) {
    const std::map<std::string, std::string> files = {
        {"/a/.tovren-0123abcd", Content(11, 1)}, {"/a/mobile/.tovren-deadbeef", Content(12, 2)},
        {"/a/%2e%2e", Content(13, 3)},           {"/a/Case.txt", Content(14, 4)},
        {"/a/cASE.txt", Content(15, 5)},         {"/a/x\x81y.txt", Content(16, 6)},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(store->addFile(name, bytes)) << name;
    const fs::path dir = pc.path() / "backup";
    Load();
    EXPECT_TRUE(ops::Backup(*catalogue, dir, false, WhilePlugged()).allOk());

    SwapPhone();
    Load();
    const ops::UploadPlan plan = ops::PlanRestore(dir, 0, ops::ReadFreeSpace(*catalogue), {});
    EXPECT_TRUE(plan.refused.empty());
    EXPECT_TRUE(ops::Upload(plan, catalogue.get(), WhilePlugged()).allOk());
    EXPECT_EQ(StoreOf(*store), files);
}

TEST_F(OpsTest, RestoreNamesFilesByTheirPlaceAndStopsBetweenFilesOnCancel) {
    const fs::path dir = pc.path() / "backup";
    WriteFile(dir / "bare.txt", "b");
    WriteFile(dir / "a" / "x.txt", "x");
    WriteFile(dir / "a" / "y.txt", "y");
    // Left by a backup that was killed: not the phone's. A phone file may
    // hold the stem's look-alike with a plain hyphen.
    WriteFile(dir / "a" / (std::string(tovren::ops::kTemporaryStem) + "0123abcd"), "partial");
    WriteFile(dir / "a" / ".tovren-0123abcd", "a phone file of that name");
    const ops::UploadPlan plan = ops::PlanRestore(dir, 0, -1, {});
    EXPECT_TRUE(ops::Upload(plan, nullptr, WhilePlugged()).allOk());
    EXPECT_EQ(StoreOf(*store), (std::map<std::string, std::string>{
                                   {"/a/.tovren-0123abcd", "a phone file of that name"},
                                   {"/a/x.txt", "x"},
                                   {"/a/y.txt", "y"},
                                   {"bare.txt", "b"}}));

    // A cancel request stops a restore between two files.
    SwapPhone();
    ops::Callbacks c = WhilePlugged();
    c.cancelRequested = [this] { return store->entries().size() >= 2; };
    const ops::Summary s = ops::Upload(plan, nullptr, c);
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.files.size(), 2u);
    EXPECT_EQ(StoreOf(*store).size(), 2u);
}

TEST_F(OpsTest, CancelMidFolderLeavesNoPartialFile) {
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(store->addFile("/a/f" + std::to_string(i), Content(3 * ops::kPiece, i)));
    Load();
    const fs::path out = pc.path() / "out";
    fs::create_directories(out);
    WriteFile(out / "a" / "f2", "old");

    for (const ops::CancelAt at : {ops::CancelAt::BetweenPieces, ops::CancelAt::AfterFile}) {
        SCOPED_TRACE(at == ops::CancelAt::BetweenPieces ? "between pieces" : "after the file");
        fs::remove(out / "a" / "f1");
        // The request comes during the second piece of f2.
        int pieces = 0;
        ops::Callbacks c = WhilePlugged();
        c.progress = [&](const ops::Progress& p) {
            if (p.file == 3 && p.bytesDone > 2 * 3 * ops::kPiece) ++pieces;
        };
        c.cancelRequested = [&] { return pieces >= 2; };
        ops::DownloadOptions options;
        options.cancelAt = at;
        options.existing = ops::Existing::Replace;
        const ops::Summary s =
            ops::Download(ops::ItemsBeneathPhoneDir(*catalogue, "", 0), out, options, c);
        EXPECT_TRUE(s.cancelled);
        ASSERT_EQ(s.files.size(), 3u);
        EXPECT_EQ(s.files[2].problem, ops::Problem::Cancelled);
        EXPECT_EQ(TreeOf(out),
                  (std::map<std::string, std::string>{{"a/f0", Content(3 * ops::kPiece, 0)},
                                                      {"a/f1", Content(3 * ops::kPiece, 1)},
                                                      {"a/f2", "old"}}));
        EXPECT_FALSE(store->fileOpen());
    }
}

// The phone is unplugged at each transfer of an operation in turn; what was
// written is whole or absent, and once it is back the same operation does
// its whole work.
TEST_F(OpsTest, UnplugAtEveryTransferThenTheSameOperationSucceeds) {
    const std::map<std::string, std::string> files = {
        {"/a/d/one.bin", Content(2500, 1)}, {"/a/two.txt", Content(10, 2)}, {"/a/zero", ""}};
    const fs::path src = pc.path() / "src";
    for (const auto& [name, bytes] : files) WriteFile(src / name.substr(1), bytes);

    enum class Op { Backup, Restore };
    for (const Op op : {Op::Backup, Op::Restore}) {
        const char* opName = op == Op::Backup ? "backup" : "restore";
        auto fresh = [&] {
            SwapPhone();
            if (op == Op::Backup) {
                for (const auto& [name, bytes] : files) ASSERT_TRUE(store->addFile(name, bytes));
            }
            fs::remove_all(pc.path() / "dst");
            Load();
        };
        auto run = [&] {
            if (op == Op::Backup)
                return ops::Backup(*catalogue, pc.path() / "dst", false, WhilePlugged());
            return ops::Upload(ops::PlanRestore(src, 0, -1, {}), catalogue.get(), WhilePlugged());
        };
        auto check = [&](bool whole) {
            if (op == Op::Backup) {
                const auto tree = fs::exists(pc.path() / "dst")
                                      ? TreeOf(pc.path() / "dst")
                                      : std::map<std::string, std::string>{};
                for (const auto& [path, bytes] : tree)
                    EXPECT_EQ(bytes, files.at("/" + path)) << path;  // no partial, no temp file
                if (whole) {
                    EXPECT_EQ(tree.size(), files.size());
                }
            } else if (whole) {
                EXPECT_EQ(StoreOf(*store), files);
            }
            EXPECT_FALSE(store->fileOpen());
        };
        fresh();
        phone->clearLog();
        run();
        const size_t transfers = phone->transfers().size();
        ASSERT_GT(transfers, 10u);
        for (size_t k = 0; k < transfers; ++k) {
            SCOPED_TRACE(std::string(opName) + ", unplugged at transfer " + std::to_string(k));
            fresh();
            phone->setFaults({.unplugAtTransfer = static_cast<long>(k)});
            run();  // an unplug at the last close harms no file
            check(false);
            Replug();
            Load();
            const ops::Summary again = run();
            EXPECT_TRUE(again.allOk());
            check(true);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace opstest
