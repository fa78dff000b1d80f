// The rules the window's workers keep, now kept by the operations: the
// questions of a download and of a drop, delete and attributes with the
// catalogue, new directories, and links in a dropped folder.
#include <sys/stat.h>
#include <sys/types.h>

#include "ops_fixture.h"

namespace opstest {
namespace {

namespace ops = tovren::ops;
using ops::Answer;
using ops::Problem;

// The same three items are downloaded once per answer into a folder that already holds two.txt.
// What is left there tells the answers apart: No leaves out one file, Cancel leaves out that file
// and what comes after it.
TEST_F(OpsTest, DownloadAsksBeforeReplacingAndCancelEndsTheRun) {
    for (const char* name : {"/a/one.txt", "/a/two.txt", "/a/three.txt"})
        ASSERT_TRUE(store->addFile(name, std::string("new ") + name));
    Load();
    std::vector<ops::DownloadItem> items;
    // Cutting three characters takes the leading /a/ off, so /a/one.txt becomes one.txt. The
    // Cancel case needs the order one, two, three: two.txt must be in the middle for one.txt to be
    // done and three.txt not.
    for (const tovren::DirItem& file : catalogue->AllFiles())
        items.push_back(ops::ItemForFile(file, file.name().substr(3)));

    struct Case {
        const char* name;
        Answer answer;
        std::map<std::string, std::string> after;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {"Yes replaces",
         Answer::Yes,
         {{"one.txt", "new /a/one.txt"},
          {"two.txt", "new /a/two.txt"},
          {"three.txt", "new /a/three.txt"}},
         false},
        {"No keeps and goes on",
         Answer::No,
         {{"one.txt", "new /a/one.txt"}, {"two.txt", "old"}, {"three.txt", "new /a/three.txt"}},
         false},
        {"Cancel keeps and ends",
         Answer::Cancel,
         {{"one.txt", "new /a/one.txt"}, {"two.txt", "old"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case; in a shared one the files of the Yes case would still
        // be there and show up in the next comparison.
        const fs::path out = pc.path() / c.name;
        WriteFile(out / "two.txt", "old");
        // A mode that a newly made file would rarely get by default (0644 under the usual umask of
        // 022), so a replacement that lost the old mode is noticed below.
        ASSERT_EQ(::chmod((out / "two.txt").c_str(), 0640), 0);
        std::vector<std::string> asked;
        ops::Callbacks callbacks = WhilePlugged();
        callbacks.overwrite = [&](const std::string& name, const fs::path&) {
            asked.push_back(name);
            return c.answer;
        };
        const ops::Summary s = ops::Download(items, out, {}, callbacks);
        // Only the name already taken raises a question, and just once; one.txt and three.txt are
        // written without asking.
        EXPECT_EQ(asked, std::vector<std::string>{"two.txt"});
        EXPECT_EQ(TreeOf(out), c.after);
        EXPECT_EQ(s.cancelled, c.cancelled);
        struct stat st {};
        ASSERT_EQ(::stat((out / "two.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);  // kept when replaced, too
    }
}

// Four items end in four different ways within one run: a failure is reported in its own entry,
// and the items after it are still handled.
TEST_F(OpsTest, DownloadFailuresLeaveExistingFilesAsTheyWere) {
    ASSERT_TRUE(store->addFile("/a/empty", ""));
    ASSERT_TRUE(store->addFile("/a/short", "ten bytes!"));
    Load();
    const tovren::DirItemPtr empty = catalogue->FindFileNamed("/a/empty");
    const tovren::DirItemPtr shortFile = catalogue->FindFileNamed("/a/short");
    // Sizes a phone might list: one beyond what it holds, one beyond 2 GiB.
    ops::DownloadItem overlisted = ops::ItemForFile(*shortFile, "short");
    // The phone holds 10 bytes and the record claims 5000, so the read cannot be completed. The
    // file short on the PC must still say keep afterwards, which shows that partial data did not
    // replace it.
    overlisted.info.size = 5000;
    ops::DownloadItem huge = ops::ItemForFile(*shortFile, "huge");
    // 4,294,967,280 bytes, far above 2,147,483,647, the largest signed 32-bit count. The item ends
    // as TooLarge and leaves no file named huge, not even an empty one.
    huge.info.size = 0xFFFFFFF0u;
    const std::vector<ops::DownloadItem> items = {ops::ItemForFile(*empty, "empty"), overlisted,
                                                  huge, ops::ItemForFile(*shortFile, "..")};
    const fs::path out = pc.path() / "out";
    WriteFile(out / "short", "keep");
    phone->clearLog();
    const ops::Summary s = ops::Download(items, out, {}, WhilePlugged());
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[0].problem, Problem::None);  // an empty file needs no read
    EXPECT_EQ(s.files[1].problem, Problem::PhoneReadFailed);
    EXPECT_EQ(s.files[2].problem, Problem::TooLarge);
    EXPECT_EQ(s.files[3].problem, Problem::PcNameNotAllowed);
    EXPECT_EQ(TreeOf(out), (std::map<std::string, std::string>{{"empty", ""}, {"short", "keep"}}));
    // The failed read must not leave the file open on the phone, where it would stand in the way
    // of the next open.
    EXPECT_FALSE(store->fileOpen());
    // A cancel request ends the run after the file in hand, also when that
    // file failed before anything was read.
    ops::Callbacks cancelling = WhilePlugged();
    cancelling.cancelRequested = [] { return true; };
    // The refused name comes first and the good empty file second. One result in the summary
    // therefore means that the request was honoured before the second item, though the first had
    // nothing to read.
    const std::vector<ops::DownloadItem> twice = {items[3], items[0]};
    const ops::Summary cancelled = ops::Download(twice, out, {}, cancelling);
    EXPECT_TRUE(cancelled.cancelled);
    ASSERT_EQ(cancelled.files.size(), 1u);
    EXPECT_EQ(cancelled.files[0].problem, Problem::PcNameNotAllowed);
}

// Complete files are put in place beside the reading of the next: a later
// file of the same target still finds the earlier one there and asks, a
// file that cannot be put in place fails alone, and the reports keep the
// order of the items.
TEST_F(OpsTest, DownloadPutsFilesInPlaceInOrderAndReportsEachOnce) {
    ASSERT_TRUE(store->addFile("/a/one.txt", "first"));
    ASSERT_TRUE(store->addFile("/a/two.txt", "second"));
    Load();
    const tovren::DirItemPtr one = catalogue->FindFileNamed("/a/one.txt");
    const tovren::DirItemPtr two = catalogue->FindFileNamed("/a/two.txt");
    // Two items share a target, the third aims at a name held by a folder, and the fourth has a
    // name that is refused. The run has to get through all four.
    const std::vector<ops::DownloadItem> items = {
        ops::ItemForFile(*one, "same.txt"), ops::ItemForFile(*two, "same.txt"),
        ops::ItemForFile(*one, "held.txt"), ops::ItemForFile(*two, "..")};
    const fs::path out = pc.path() / "out";
    // WriteFile makes the parent folders, so held.txt becomes a folder with a file in it. A
    // regular file cannot take the place of a folder, which forces the write failure.
    WriteFile(out / "held.txt" / "inside", "a folder holds the name");
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, Problem>> reported;
    ops::Callbacks callbacks = WhilePlugged();
    callbacks.overwrite = [&](const std::string& name, const fs::path&) {
        asked.push_back(name);
        return Answer::Yes;
    };
    callbacks.fileDone = [&](const ops::FileResult& r) {
        reported.emplace_back(r.pcPath.filename().string(), r.problem);
    };
    const ops::Summary s = ops::Download(items, out, {}, callbacks);
    // same.txt is listed once for two items: the first finds the name free, the second finds the
    // first one's file. held.txt is asked about although a folder holds it, and the refused name
    // is not asked about.
    EXPECT_EQ(asked, (std::vector<std::string>{"same.txt", "held.txt"}));
    EXPECT_EQ(reported,
              (std::vector<std::pair<std::string, Problem>>{{"same.txt", Problem::None},
                                                            {"same.txt", Problem::None},
                                                            {"held.txt", Problem::PcWriteFailed},
                                                            {"", Problem::PcNameNotAllowed}}));
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[2].problem, Problem::PcWriteFailed);
    // No temporary file is left.
    EXPECT_EQ(TreeOf(out),
              (std::map<std::string, std::string>{{"same.txt", "second"},
                                                  {"held.txt/inside", "a folder holds the name"}}));
}

// PlanUpload gets its answers from the test's own functions, which log what they are asked. The
// log shows that overwriting is settled for a file before its size counts towards the space.
TEST_F(OpsTest, DropQuestionsComeFromTheLastFileAndTheSpaceQuestionOnce) {
    const fs::path drop = pc.path() / "drop";
    WriteFile(drop / "a.jpg", std::string(100, 'a'));
    WriteFile(drop / "b.jpg", std::string(200, 'b'));
    WriteFile(drop / "c.jpg", std::string(300, 'c'));
    WriteFile(drop / "empty.jpg", "");
    const std::vector<fs::path> dropped = {drop / "a.jpg", drop / "b.jpg", drop / "empty.jpg",
                                           drop / "c.jpg"};
    struct Case {
        const char* name;
        Answer overwriteB;
        bool spaceOk;
        std::vector<std::string> uploaded;
        std::vector<std::string> asked;
    };
    // Free space 350: the total first passes it at b (c, then b: 500).
    const std::vector<Case> cases = {
        {"all taken", Answer::Yes, true, {"a.jpg", "b.jpg", "c.jpg"}, {"over b.jpg", "space 500"}},
        {"No leaves b out", Answer::No, true, {"a.jpg", "c.jpg"}, {"over b.jpg", "space 400"}},
        {"Cancel takes nothing", Answer::Cancel, true, {}, {"over b.jpg"}},
        {"space Cancel takes nothing", Answer::Yes, false, {}, {"over b.jpg", "space 500"}},
    };
    // On No, b adds nothing: c makes 300 and a brings it to 400, the first total beyond 350. On
    // Yes, a would raise 500 to 600, but the space question is not put a second time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        ops::PlanQuestions q;
        q.exists = [](const ops::UploadItem& item) { return item.name == "b.jpg"; };
        q.overwrite = [&](const ops::UploadItem& item) {
            asked.push_back("over " + item.name);
            return c.overwriteB;
        };
        q.freeBytes = 350;
        q.continueBeyondSpace = [&](std::uint64_t total, std::int64_t) {
            asked.push_back("space " + std::to_string(total));
            return c.spaceOk;
        };
        const ops::UploadPlan plan = ops::PlanUpload(dropped, "/a/", {}, q);
        std::vector<std::string> names;
        for (const auto& item : plan.items) names.push_back(item.name);
        EXPECT_EQ(names, c.uploaded);  // the empty file is passed over without a word
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(OpsTest, UploadKeepsTheCatalogueAsTheWindowDoes) {
    ASSERT_TRUE(store->addFile("/a/p/x.jpg", "old"));
    Load();
    const fs::path drop = pc.path() / "drop";
    WriteFile(drop / "x.jpg", "newer");
    WriteFile(drop / "y.jpg", "why");
    WriteFile(drop / "bad:name.jpg", "x");
    const std::vector<fs::path> dropped = {drop / "x.jpg", drop / "bad:name.jpg", drop / "y.jpg"};
    const ops::UploadPlan plan =
        ops::PlanUpload(dropped, catalogue->UploadPrefix("a:\\p\\"), {}, {});
    store->setFaults({.refuseSubcommands = 0});
    std::vector<std::string> started;
    ops::Callbacks c = WhilePlugged();
    c.fileStarted = [&](const std::string& name) { started.push_back(name); };
    // The write of y.jpg is refused.
    c.progress = [&](const ops::Progress& p) {
        // The fault goes in at a progress notice for y.jpg, after x.jpg has been written, so only
        // the last upload meets a full phone.
        if (p.phoneName == "/a/p/y.jpg") store->setFaults({.full = true});
    };
    const ops::Summary s = ops::Upload(plan, catalogue.get(), c);
    ASSERT_EQ(s.files.size(), 3u);
    EXPECT_EQ(s.files[0].problem, Problem::None);
    EXPECT_EQ(s.files[1].problem, Problem::PhoneNameNotAllowed);
    EXPECT_NE(s.files[2].problem, Problem::None);
    // bad:name.jpg is refused before it starts: it gets a result but no fileStarted call.
    EXPECT_EQ(started, (std::vector<std::string>{"/a/p/x.jpg", "/a/p/y.jpg"}));
    // One record for x.jpg, with the new size; none for the failed files.
    std::vector<std::pair<std::string, uint32_t>> records;
    for (const tovren::DirItem& item : catalogue->AllFiles())
        records.emplace_back(item.name(), item.fileInfo().size);
    // 5 is the length of newer; the record loaded with size 3 was updated, not joined by a second
    // one.
    EXPECT_EQ(records, (std::vector<std::pair<std::string, uint32_t>>{{"/a/p/x.jpg", 5}}));
}

TEST_F(OpsTest, LinksInADroppedFolderAreFollowedOnlyInsideIt) {
    const fs::path root = pc.path() / "root";
    WriteFile(root / "drop" / "real.txt", "real");
    WriteFile(root / "secret.txt", "secret");
    fs::create_directories(root / "drop" / "sub");
    fs::create_symlink(root / "drop" / "real.txt", root / "drop" / "sub" / "inside.txt");
    fs::create_symlink(root / "secret.txt", root / "drop" / "outside.txt");
    // up leads to the folder above the dropped one, and loop back to the dropped one itself.
    // Following either would walk in circles, so both are refused, for different reasons: up lies
    // outside, loop inside.
    fs::create_symlink(root, root / "drop" / "up");
    fs::create_symlink(root / "drop", root / "drop" / "sub" / "loop");
    // Opening a pipe for reading normally blocks until something opens it for writing, so it has
    // to be recognised by its type and not by trying to read it.
    ASSERT_EQ(::mkfifo((root / "drop" / "pipe").c_str(), 0600), 0);
    const std::vector<fs::path> dropped = {root / "drop"};
    ops::PlanOptions options;
    const ops::UploadPlan plan = ops::PlanUpload(dropped, "/a/", options, {});
    std::map<std::string, Problem> refused;
    for (const auto& f : plan.refused) refused[f.pcPath.string()] = f.problem;
    EXPECT_EQ(refused, (std::map<std::string, Problem>{{"drop/outside.txt", Problem::LinkOutside},
                                                       {"drop/up", Problem::LinkOutside},
                                                       {"drop/sub/loop", Problem::LinkToFolder},
                                                       {"drop/pipe", Problem::NotRegularFile}}));
    // The four entries the plan refused do not spoil this result: allOk covers the upload of what
    // the plan kept.
    EXPECT_TRUE(ops::Upload(plan, nullptr, WhilePlugged()).allOk());
    EXPECT_EQ(StoreOf(*store),
              (std::map<std::string, std::string>{{"/a/drop/real.txt", "real"},
                                                  {"/a/drop/sub/inside.txt", "real"}}));
}

TEST_F(OpsTest, DeleteAndAttributesKeepTheCatalogueInStep) {
    ASSERT_TRUE(store->addFile("/a/keep", "k", 0x21));
    ASSERT_TRUE(store->addFile("/a/gone", "g"));
    ASSERT_TRUE(store->addFile("/a/refused", "r"));
    Load();
    // Attributes: 0x21 with Read Only unchecked, the others grayed, is 0x00.
    const std::vector<ops::PhoneItem> keep = {{catalogue->FindFileNamed("/a/keep")}};
    const tovren::AttributeBoxes boxes{tovren::kUnchecked, tovren::kGrayed, tovren::kGrayed};
    EXPECT_TRUE(ops::SetAttributes(keep, boxes, WhilePlugged()).allOk());
    EXPECT_EQ(store->entry("/a/keep")->attrLow, 0x00);
    // Both sides are checked: the attributes on the phone and those in the record that the
    // catalogue handed out.
    EXPECT_EQ(keep[0].record->fileInfo().attrLow, 0x00);

    // Delete: the phone refuses the second; it stays listed.
    const std::vector<ops::PhoneItem> items = {{catalogue->FindFileNamed("/a/gone")},
                                               {catalogue->FindFileNamed("/a/refused")}};
    int spaceReadings = 0;
    ops::Callbacks c = WhilePlugged();
    c.freeSpaceMayHaveChanged = [&] { ++spaceReadings; };
    c.fileStarted = [&](const std::string& name) {
        // Bit 5 refuses the delete request. It is set when the second file starts, so the delete
        // of /a/gone has already gone through.
        if (name == "/a/refused") store->setFaults({.refuseSubcommands = 1u << 5});
    };
    const ops::Summary s = ops::Delete(items, catalogue.get(), c);
    EXPECT_EQ(s.failed(), 1u);
    EXPECT_EQ(s.files[1].problem, Problem::PhoneDeleteFailed);
    EXPECT_EQ(spaceReadings, 2);
    EXPECT_EQ(catalogue->FindFileNamed("/a/gone"), nullptr);
    EXPECT_NE(catalogue->FindFileNamed("/a/refused"), nullptr);
}

TEST_F(OpsTest, NewDirectoryOutcomes) {
    ASSERT_TRUE(store->addFile("/a/mobile/x.jpg", "x"));
    Load();
    struct Case {
        const char* value;
        ops::NewDirOutcome outcome;
    };
    // The cases share one catalogue and depend on their order: the second NewDir finds the first.
    // newdir is another name because case counts, x.jpg is allowed beside the file of that name,
    // and the last value consists of three bytes above 0x7F.
    const std::vector<Case> cases = {
        {"NewDir", ops::NewDirOutcome::Created}, {"NewDir", ops::NewDirOutcome::Exists},
        {"newdir", ops::NewDirOutcome::Created}, {"x.jpg", ops::NewDirOutcome::Created},
        {"", ops::NewDirOutcome::Empty},         {"..", ops::NewDirOutcome::BadName},
        {"a\\b", ops::NewDirOutcome::BadName},   {"\xE6\x97\xA5", ops::NewDirOutcome::BadName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ops::NewDirectory(*catalogue, "a:\\mobile\\", c.value).outcome, c.outcome)
            << c.value;
    EXPECT_TRUE(catalogue->HasDir("a:\\mobile\\NewDir"));
    // Nothing was sent, and a phone without directories refuses.
    EXPECT_EQ(StoreOf(*store).size(), 1u);
    catalogue->SetPhoneHasDirs(false);
    EXPECT_EQ(ops::NewDirectory(*catalogue, "", "Other").outcome,
              ops::NewDirOutcome::NoDirectories);
}

}  // namespace
}  // namespace opstest
