// Transfers and file operations: download, upload of dropped files, delete,
// new directories and attribute changes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app_dirs.h"
#include "attributes_dialog.h"
#include "codepage.h"
#include "dialogs.h"
#include "file_list.h"
#include "main_window.h"
#include "operations.h"
#include "orvane/orvane.h"
#include "paths.h"
#include "pc_names.h"
#include "progress.h"
#include "ui_call.h"

namespace {

namespace ops = tovren::ops;

// A byte count for the window's 32-bit counters.
int32_t clampBytes(uint64_t bytes) {
    // The comparison is made in 64 bits before the cast: 3,000,000,000 bytes become 2,147,483,647
    // instead of a negative count.
    return static_cast<int32_t>(
        std::min<uint64_t>(bytes, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

// Any button other than Yes and Cancel counts as No.
ops::Answer answerOf(QMessageBox::StandardButton button) {
    if (button == QMessageBox::Yes) return ops::Answer::Yes;
    if (button == QMessageBox::Cancel) return ops::Answer::Cancel;
    return ops::Answer::No;
}

// The millisecond clock of the transfer estimate, wrapping at 2^32.
uint32_t clockMs() {
    // The cast keeps the low 32 bits of the count. steady_clock does not follow changes of the
    // system time, so differences between two readings stay meaningful.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// --- progress

void TForm1::Timer2Timer() {
    // A refresh leaves the label alone. For the other operations the counted-down value is stored
    // back, so that the next tick goes on from it until updateEstimate puts a fresh estimate in
    // its place.
    if (CurrentOperation.load() == opRefresh) return;
    const uint32_t left = tovren::CountDown(SecondsLeft.load());
    SecondsLeft = left;
    Label1->setText(
        QString::fromStdString(tovren::RemainingText(left, CancelRequested.load() != 0)));
}

// Called from the progress callbacks when a file has ended. The elapsed time is an unsigned
// difference and survives one wrap of the clock: a start at 4,294,967,000 and a reading of 704
// give 1,000 ms. With no bytes done there is no rate to work from, and the old value stays.
void TForm1::updateEstimate() {
    TransferLastTime = clockMs();
    const int32_t done = DoneBytes.load();
    if (done > 0)
        SecondsLeft = tovren::SecondsLeftEstimate(TransferLastTime - TransferStartTime,
                                                  TotalBytes.load(), done);
}

// --- download

void TForm1::Download1Click() {
    if (!idle()) return;
    const uint64_t phone = beginDialog();
    const QString start = DownloadDir.isEmpty() ? InitialDownloadDir() : DownloadDir;
    const auto folder = dialogs::chooseFolder(this, "Select Directory for downloaded files", start);
    // endDialog comes first in the condition so that it also runs when no folder was chosen; each
    // beginDialog needs its endDialog. The folder is remembered only when both tests pass.
    if (!endDialog(phone) || !folder) return;
    DownloadDir = *folder;
    CurrentOperation = opDownload;
    startWorker(DownloadThreadHandle, [this] { DownloadWorker(); });
}

// Runs on the worker thread in three steps: a call on the UI thread collects the items and sets
// the counters, ops::Download copies the files and reports through the callbacks, and a last UI
// call gives the window back. Widgets and the catalogue are touched only inside the UI calls.
void TForm1::DownloadWorker() {
    std::vector<ops::DownloadItem> items;
    uint64_t generation = 0;
    std::filesystem::path folder;
    onUiThread(this, [&] {
        // The generation taken here is what the callbacks compare later to tell whether the window
        // still shows the same phone.
        generation = workerGeneration_;
        beginReading();
        DisableCommands(0);  // the navigation history goes too
        folder = QFile::encodeName(DownloadDir).toStdString();
        // A file entry is its file under its caption; a directory entry is
        // every file beneath it, in folders named as its directories.
        const std::string path = currentDirPath();
        for (const int row : ListView1->selectedRows()) {
            const tovren::ListEntry& entry = ListView1->entries()->entry(row);
            if (entry.isDirectory()) {
                // With path "a:\mobile\" and the caption "pics" the directory asked for is
                // "a:\mobile\pics\"; path itself goes along as the base.
                std::vector<ops::DownloadItem> beneath =
                    ops::ItemsBeneathTreeDir(catalogue, path + entry.caption + "\\", path);
                std::move(beneath.begin(), beneath.end(), std::back_inserter(items));
            } else if (const tovren::DirItemPtr record = catalogue.FindFile(path + entry.caption)) {
                // A file entry that has no catalogue record is left out of the download without a
                // message.
                items.push_back(ops::ItemForFile(*record, entry.caption));
            }
        }
        // The sum is kept in 64 bits and cut down only when it goes into the window's counter, so
        // many large files cannot overflow it on the way.
        uint64_t total = 0;
        for (const ops::DownloadItem& item : items) total += item.info.size;
        TotalBytes = clampBytes(total);
        DoneBytes = 0;
        FilesTotal = static_cast<uint32_t>(items.size());
        TransferStartTime = TransferLastTime = clockMs();
    });

    bool failed = false;
    ops::Callbacks callbacks;
    // Both a change of phone and a request to stop the worker end the operation through this one
    // test.
    callbacks.samePhone = [&] { return samePhone(generation) && !stopRequested_; };
    callbacks.cancelRequested = [this] { return CancelRequested.load() != 0; };
    callbacks.fileStarted = [&](const std::string& name) {
        workerPanelText(generation, 2, "Downloading " + display(name));
    };
    callbacks.progress = [this](const ops::Progress& p) {
        DoneBytes = clampBytes(p.bytesDone);
        // While the third file runs p.file - 1 gives 2 files done; once it has ended the count is
        // 3. The estimate is renewed only at the end of a file.
        FilesDone = static_cast<uint32_t>(p.fileEnded ? p.file : p.file - 1);
        if (p.fileEnded) updateEstimate();
    };
    callbacks.fileDone = [&](const ops::FileResult& result) {
        // A file the user declined, a cancelled transfer and a phone that went away are not
        // errors: they neither set the failed flag nor replace the panel's text.
        if (result.ok() || result.declined() || result.problem == ops::Problem::Cancelled ||
            result.problem == ops::Problem::PhoneGone)
            return;
        failed = true;
        workerPanelText(generation, 2, "Error while downloading " + display(result.phoneName));
    };
    callbacks.overwrite = [this](const std::string& name, const std::filesystem::path&) {
        // The question comes from the worker thread, but the box must run on the UI thread; the
        // worker waits there for the button.
        return answerOf(onUiThread(this, [&] {
            return dialogs::message(
                this, {"File '" + QString::fromStdString(name) + "' already exists. Overwrite?",
                       "Warning", QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel});
        }));
    };
    const ops::Summary summary =
        ops::Download(items, folder, {ops::CancelAt::AfterFile, ops::Existing::Ask}, callbacks);

    onUiThread(this, [&] {
        // After a change of phone or a stop request the widgets are left as they are. The
        // operation and the worker are released in either case, or the window would stay busy.
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            setPanelText(2, summary.cancelled ? "Cancelled" : failed ? "Done with errors" : "Done");
            EnableCommands(tovren::kTransferEndCommands);
        }
        CurrentOperation = opNone;
        finishWorker();
    });
}

// --- upload of dropped files

void TForm1::ListViewDropFiles(const QStringList& paths) {
    if (CurrentOperation.load() != opNone || !ListView1->isEnabled()) return;
    // The operation is claimed before the first box opens: events still arrive while a box is up,
    // and a second drop then ends at the test above. The ways out below that start no worker must
    // set it back to opNone.
    CurrentOperation = opUpload;
    const uint64_t phone = beginDialog();
    const std::string prefix = catalogue.UploadPrefix(currentDirPath());
    ops::PlanQuestions questions;
    questions.freeBytes = ShowFreeSpace();
    DroppedFiles = {};
    ListView1->clearSelection();
    // The file names the list shows, each once: a drop of many files on a list of
    // many entries must not compare every pair.
    QSet<QString> listed;
    listed.reserve(ListView1->entryCount());
    // Only file entries: a directory entry of the same caption is another
    // thing on the phone, and the file lists beside it.
    for (int e = 0; e < ListView1->entryCount(); ++e)
        if (!ListView1->entries()->entry(e).isDirectory())
            listed.insert(ListView1->entries()->displayName(e));
    // A dropped file replaces what the list shows under its name; a file of
    // a dropped folder what the phone holds under its phone name.
    questions.exists = [&](const ops::UploadItem& item) {
        if (!item.nested) return listed.contains(QString::fromStdString(item.name));
        // An item without a phone name cannot match a file on the phone, so no overwrite question
        // is asked for it.
        return !item.phoneName.empty() && catalogue.FindFileNamed(item.phoneName) != nullptr;
    };
    questions.overwrite = [&](const ops::UploadItem& item) {
        const auto answer = dialogs::message(
            this, {"File '" + QString::fromStdString(item.name) + "' already exists. Overwrite?",
                   "Warning", QMessageBox::Question,
                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel});
        // If the phone changed while the box was open, the button refers to a list that is no
        // longer shown, so the whole plan is cancelled whatever was pressed.
        return samePhone(phone) ? answerOf(answer) : ops::Answer::Cancel;
    };
    questions.continueBeyondSpace = [&](uint64_t, int64_t) {
        const auto answer = dialogs::message(
            this, {"Total size of files is larger than free space. Continue?", "Warning",
                   QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel});
        // Going on needs both the OK button and the same phone as when the drop began.
        return answer == QMessageBox::Ok && samePhone(phone);
    };
    std::vector<std::filesystem::path> dropped;
    dropped.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) dropped.emplace_back(QFile::encodeName(path).toStdString());
    // Folders need the phone's directories, and a directory to go into.
    ops::PlanOptions options;
    options.skipEmpty = true;
    options.skipUnreadable = true;
    options.folders = catalogue.PhoneHasDirs() && !prefix.empty();
    DroppedFiles = ops::PlanUpload(dropped, prefix, options, questions);

    // endDialog comes first so that it runs on each path. A changed phone, a cancelled plan and a
    // plan without items all end the same way: the plan is emptied and the operation released.
    if (!endDialog(phone) || DroppedFiles.cancelled || DroppedFiles.items.empty()) {
        DroppedFiles = {};
        CurrentOperation = opNone;
        return;
    }
    // The plan stays in DroppedFiles until UploadWorker takes it over in its first UI call.
    TotalBytes = clampBytes(DroppedFiles.total);
    startWorker(UploadThreadHandle, [this] { UploadWorker(); });
}

// Adds a tree node for each named directory and returns the last one added, or null when there was
// none. The names are full tree paths without a closing backslash, and a parent must come before
// its children, because the parent's node is looked up. Must run on the UI thread.
QTreeWidgetItem* TForm1::enterUploadedDirs(const std::vector<std::string>& dirNames) {
    QTreeWidgetItem* last = nullptr;
    for (const std::string& dirName : dirNames) {
        // "a:\mobile\pics" splits into the parent "a:\mobile" and the text "pics". A name without
        // a backslash becomes a top-level node; one whose parent has no node is skipped.
        const size_t cut = dirName.rfind('\\');
        QTreeWidgetItem* parent =
            cut == std::string::npos ? nullptr : nodeOfDir(dirName.substr(0, cut));
        if (cut != std::string::npos && !parent) continue;
        const std::string text = cut == std::string::npos ? dirName : dirName.substr(cut + 1);
        last = addSortedNode(parent, text);
        // A new directory of the directory shown gets its entry there.
        if (parent && parent == TreeView1->currentItem()) {
            bool listedAlready = false;
            for (int e = 0; e < ListView1->entryCount() && !listedAlready; ++e) {
                const tovren::ListEntry& entry = ListView1->entries()->entry(e);
                // Only a directory entry counts as already listed; a file entry of the same
                // caption does not keep the directory out of the list.
                listedAlready = entry.isDirectory() && entry.caption == text;
            }
            if (!listedAlready)
                addListEntry(tovren::MakeDirectoryEntry(text, tovren::NodeImage(text).image, 0));
        }
    }
    return last;
}

// Takes the plan and locks the window in a first UI call, then lets ops::Upload send the files.
// Each finished file is entered in the tree and the list by its own UI call, and the last one sums
// up the sizes of the directories that received files and unlocks the window.
void TForm1::UploadWorker() {
    uint64_t generation = 0;
    std::string dirPath;  // the directory shown, "a:\mobile\"
    std::string prefix;   // its phone form, "/a/mobile/"
    ops::UploadPlan plan;
    onUiThread(this, [&] {
        generation = workerGeneration_;
        CancelRequested = 0;
        SecondsLeft = 99;
        Label1->setText("Uploading...");
        Timer1->start();
        TreeView1->setEnabled(false);
        ListView1->setEnabled(false);
        DisableCommands(0);
        TransferStartTime = TransferLastTime = clockMs();
        DoneBytes = 0;
        dirPath = currentDirPath();
        prefix = catalogue.UploadPrefix(dirPath);
        ListView1->clearSelection();
        // The exchange leaves DroppedFiles empty and gives the plan to this thread, so that
        // ops::Upload reads a copy the UI thread does not share.
        plan = std::exchange(DroppedFiles, {});
        FilesTotal = static_cast<uint32_t>(plan.items.size());
    });

    bool failedAny = false;
    std::set<std::string> touchedDirs;  // captions of directory entries that got files
    ops::Callbacks callbacks;
    callbacks.samePhone = [&] { return samePhone(generation) && !stopRequested_; };
    callbacks.fileStarted = [&](const std::string& name) {
        workerPanelText(generation, 2, "Uploading " + display(name));
    };
    callbacks.progress = [this](const ops::Progress& p) {
        DoneBytes = clampBytes(p.bytesDone);
        FilesDone = static_cast<uint32_t>(p.fileEnded ? p.file : p.file - 1);
        if (p.fileEnded) updateEstimate();
    };
    callbacks.freeSpaceMayHaveChanged = [&] { ShowFreeSpace(generation); };
    callbacks.fileDone = [&](const ops::FileResult& result) {
        QString name = QString::fromStdString(result.pcPath.filename().string());
        // A file of a dropped folder whose own name is good was refused for
        // a folder on its way: the box shows the whole path, which names it.
        if (result.problem == ops::Problem::PhoneNameNotAllowed &&
            tovren::UploadName(result.pcPath.filename().string()))
            name = QString::fromStdString(result.pcPath.string());
        if (!result.ok()) {
            // This flag also covers files refused for their name, and decides between "Done" and
            // "Done with errors" at the end.
            failedAny = true;
            // A name the phone cannot hold as it is fails this file, with
            // the reason.
            if (result.problem == ops::Problem::PhoneNameNotAllowed) {
                onUiThread(this, [&] {
                    dialogs::message(this, {"'" + name + "' cannot be a file name on the phone",
                                            "Warning", QMessageBox::Warning, QMessageBox::Ok});
                });
            }
            // A file that got no phone name is shown under the prefix and its PC name instead.
            const QString shown =
                result.phoneName.empty() ? display(prefix) + name : display(result.phoneName);
            workerPanelText(generation, 2, "Error while uploading " + shown);
            return;
        }
        // Beneath the directory shown: a file of its own, or one of a
        // dropped folder, whose directories the tree may not know yet.
        const std::string rest =
            result.phoneName.substr(std::min(prefix.size(), result.phoneName.size()));
        // With the prefix "/a/mobile/" the file "/a/mobile/pics/x.jpg" leaves "pics/x.jpg" and a
        // slash at 4; "/a/mobile/x.jpg" leaves "x.jpg" and no slash. The std::min above keeps
        // substr from throwing when the phone name is shorter than the prefix.
        const size_t slash = rest.find('/');
        std::vector<std::string> newDirs;
        if (slash != std::string::npos) {
            const std::string treeDir = catalogue.TreeDirOf(result.phoneName);
            // The tree directory ends in a backslash, so each backslash closes one level:
            // "a:\mobile\pics\" gives "a:", "a:\mobile" and "a:\mobile\pics". Going from the top
            // down puts parents before children, the order enterUploadedDirs needs.
            for (size_t at = treeDir.find('\\'); at != std::string::npos;
                 at = treeDir.find('\\', at + 1)) {
                const std::string dirName = treeDir.substr(0, at);
                if (catalogue.HasDir(dirName)) continue;
                // Entered at once, so that the next file of the same folder finds the directory
                // known and does not add a second node for it.
                catalogue.AppendDir(dirName);
                newDirs.push_back(dirName);
            }
        }
        onUiThread(this, [&] {
            // The phone may have changed since the file was sent; its entry must not go into the
            // list of another one.
            if (!samePhone(generation)) return;
            enterUploadedDirs(newDirs);
            FileListModel& list = *ListView1->entries();
            // Without a slash the count is npos and substr gives all of rest, the file's own name.
            // With one it gives the first folder, the only level that the list shows.
            const std::string caption = rest.substr(0, slash);
            const bool isDir = slash != std::string::npos;
            // Filled on the UI thread while the worker waits, and read again by the closing call
            // below.
            if (isDir) touchedDirs.insert(caption);
            int shown = -1;
            for (int e = 0; e < list.count(); ++e) {
                const tovren::ListEntry& at = list.entry(e);
                // A file lists beside a directory entry of its caption, as a
                // refresh would list it; a dropped folder's files select the
                // directory entry of the folder.
                if (at.caption != caption || at.isDirectory() != isDir) continue;
                if (!isDir) {
                    // The entry is copied, changed and put back through replace, so that the model
                    // takes part in the change. An overwritten file gets its new size and cleared
                    // attributes.
                    tovren::ListEntry entry = at;
                    entry.size = static_cast<int64_t>(result.size);
                    entry.attrs = "00000000";
                    list.replace(e, std::move(entry));
                }
                ListView1->setRowSelected(e, true);
                shown = e;
            }
            // Only a file is appended here. The entry of a new directory has already been added by
            // enterUploadedDirs.
            if (shown < 0 && !isDir) {
                shown = list.append(tovren::MakeFileEntry(
                    caption, FileInfo{static_cast<uint32_t>(result.size), 0, 0}));
                ListView1->setRowSelected(shown, true);
            }
            if (shown >= 0) ListView1->scrollToRow(shown);
        });
    };
    ops::Upload(plan, &catalogue, callbacks);

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            // The sizes of the directory entries that got files, summed
            // again over the files lying directly in them.
            if (!touchedDirs.empty()) {
                std::map<std::string, int64_t> sums;
                // Each touched directory starts at 0 under its full tree path, such as
                // "a:\mobile\pics\", so that one pass over the catalogue serves all of them.
                for (const std::string& caption : touchedDirs) sums[dirPath + caption + "\\"] = 0;
                for (const tovren::DirItem& file : catalogue.AllFiles()) {
                    // The whole directory path must match: a file in "a:\mobile\pics\old\" does
                    // not count towards "a:\mobile\pics\". find is used rather than the index
                    // operator, which would add a key for each other directory.
                    const auto at = sums.find(catalogue.TreeDirOf(file.name()));
                    if (at != sums.end()) at->second += file.fileInfo().size;
                }
                FileListModel& list = *ListView1->entries();
                for (int e = 0; e < list.count(); ++e) {
                    const tovren::ListEntry& at = list.entry(e);
                    if (!at.isDirectory() || !touchedDirs.count(at.caption)) continue;
                    tovren::ListEntry entry = at;
                    // The key exists, because the test above lets only captions in touchedDirs
                    // through.
                    entry.size = sums[dirPath + at.caption + "\\"];
                    list.replace(e, std::move(entry));
                }
            }
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            setPanelText(2, failedAny ? "Done with errors" : "Done");
            ListView1->setFocus();
            EnableCommands(tovren::kTransferEndCommands);
        }
        CurrentOperation = opNone;
        finishWorker();
    });
}

// --- delete

void TForm1::Delete2Click() {
    if (!idle()) return;
    // Set before the question is asked, so that nothing else starts while the box is open, and set
    // back on the path that starts no worker.
    CurrentOperation = opDelete;
    const uint64_t phone = beginDialog();
    const auto answer =
        dialogs::message(this, {"Are you sure about delete selected files?", "Warning",
                                QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel});
    if (!endDialog(phone) || answer != QMessageBox::Ok) {
        CurrentOperation = opNone;
        return;
    }
    startWorker(DeleteThreadHandle, [this] { DeleteWorker(); });
}

// Collects the selected files on the UI thread, deletes them through ops::Delete, then removes the
// rows in one step at the end. No row is removed earlier, so the row numbers in the jobs stay good
// while the phone works.
void TForm1::DeleteWorker() {
    uint64_t generation = 0;
    std::string path;
    // Rows of the list, named by their number while the list's version
    // stays (nothing else changes the list while the worker runs).
    struct Job {
        int row;
        tovren::DirItemPtr record;
    };
    std::vector<Job> jobs;
    uint64_t listVersion = 0;
    onUiThread(this, [&] {
        generation = workerGeneration_;
        CancelRequested = 0;
        Timer1->start();
        TreeView1->setEnabled(false);
        ListView1->setEnabled(false);
        DisableCommands(0);
        path = currentDirPath();
        for (const int row : ListView1->selectedRows()) {
            const tovren::ListEntry& entry = ListView1->entries()->entry(row);
            if (entry.isDirectory()) {
                // Directory entries are not deleted; they only lose their selection. selectedRows
                // returned a vector of its own, so changing the selection inside the loop does not
                // disturb it.
                ListView1->setRowSelected(row, false);
                continue;
            }
            // The record may be null here; the job is kept all the same so that its row goes at
            // the end.
            jobs.push_back({row, catalogue.FindFile(path + entry.caption)});
        }
        listVersion = ListView1->entries()->version();
    });

    // Entries without a catalogue record are only taken off the list.
    std::vector<ops::PhoneItem> items;
    // Runs parallel to items: itemRows[i] is the row of items[i]. With jobs on rows 2, 5 and 7 and
    // no record for row 5 it holds 2 and 7, so the second result belongs to row 7 and not to row
    // 5.
    std::vector<int> itemRows;
    for (const Job& job : jobs) {
        if (!job.record) continue;
        items.push_back({job.record});
        itemRows.push_back(job.row);
    }
    FilesTotal = static_cast<uint32_t>(items.size());
    bool errors = false;
    std::vector<int> kept;  // refused by the phone: still there
    size_t handled = 0;
    ops::Callbacks callbacks;
    callbacks.samePhone = [&] { return samePhone(generation) && !stopRequested_; };
    callbacks.fileStarted = [&](const std::string& name) {
        workerPanelText(generation, 2, "Deleting " + display(name));
    };
    callbacks.progress = [this](const ops::Progress& p) {
        FilesDone = static_cast<uint32_t>(p.file - 1);
    };
    callbacks.fileDone = [&](const ops::FileResult& result) {
        if (!result.ok()) {
            errors = true;
            // handled still stands for this file here and moves on only below. This needs one
            // fileDone call for each item, in the order of items.
            kept.push_back(itemRows[handled]);
            workerPanelText(generation, 2, "Error on deleting " + display(result.phoneName));
        }
        FilesDone = static_cast<uint32_t>(++handled);
    };
    callbacks.freeSpaceMayHaveChanged = [&] { ShowFreeSpace(generation); };
    ops::Delete(items, &catalogue, callbacks);

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            // The rows to remove are the jobs the phone did not refuse, including those without a
            // record, which were never sent to it.
            std::vector<int> gone;
            for (const Job& job : jobs)
                if (std::find(kept.begin(), kept.end(), job.row) == kept.end())
                    gone.push_back(job.row);
            // Row numbers mean the same entries only while the version is unchanged; on a changed
            // list they could remove the wrong rows.
            if (ListView1->entries()->version() == listVersion)
                ListView1->entries()->removeRowsAt(std::move(gone));
            setPanelText(2, errors ? "Done with errors" : "Done");
            EnableCommands(tovren::kRefreshEndCommands);
        }
        CurrentOperation = opNone;
        finishWorker();
    });
}

// --- new directory

void TForm1::NewDir1Click() {
    if (!idle()) return;
    // Asked before the name, so that nobody types one for nothing; the answer is checked again in
    // the outcome below.
    if (!catalogue.PhoneHasDirs()) {
        dialogs::message(this, {"Your phone doesn't support directories", "Cancelled",
                                QMessageBox::Information, QMessageBox::Ok});
        return;
    }
    const uint64_t phone = beginDialog();
    const auto value =
        dialogs::input(this, "Enter Directory Name", "Please Enter Valid Name", "NewDir");
    // A cancelled box and an empty name both end quietly, but only after endDialog has run.
    if (!endDialog(phone) || !value || value->isEmpty()) return;
    // The current node gives both the path of the new directory and the place of its node. It is
    // also the directory shown, which is why the entry can go straight into the list.
    QTreeWidgetItem* parent = TreeView1->currentItem();
    const ops::NewDir made = ops::NewDirectory(catalogue, nodePath(parent), value->toStdString());
    // Only Created goes on to the code after the switch; the other outcomes return and leave tree
    // and list unchanged.
    switch (made.outcome) {
        case ops::NewDirOutcome::Created:
            break;
        case ops::NewDirOutcome::NoDirectories:
            dialogs::message(this, {"Your phone doesn't support directories", "Cancelled",
                                    QMessageBox::Information, QMessageBox::Ok});
            return;
        case ops::NewDirOutcome::BadName:
            dialogs::message(this, {"'" + *value + "' cannot be a directory name on the phone",
                                    "Cancelled", QMessageBox::Information, QMessageBox::Ok});
            return;
        case ops::NewDirOutcome::Exists:
            dialogs::message(this, {"Directory already exists", "Cancelled",
                                    QMessageBox::Information, QMessageBox::Ok});
            return;
        case ops::NewDirOutcome::Empty:
            return;
    }
    // Tree and list take the name from the result rather than the text that was typed.
    addSortedNode(parent, made.name);
    addListEntry(tovren::MakeDirectoryEntry(made.name, tovren::NodeImage(made.name).image, 0));
}

// addTreeNode creates the node, and it is then taken out and put back at its sorted place among
// its siblings. Taking it out first keeps it from being compared with itself; neither removeChild
// nor takeTopLevelItem deletes it. The siblings must already be in order.
QTreeWidgetItem* TForm1::addSortedNode(QTreeWidgetItem* parent, const std::string& rawText) {
    QTreeWidgetItem* node = addTreeNode(display(rawText), parent, rawText);
    if (parent) {
        parent->removeChild(node);
        // Stops at the first sibling that is not less than the node: "b" between "a" and "c" gets
        // position 1, and a node that sorts last gets the child count, which insertChild accepts.
        int at = 0;
        while (at < parent->childCount() && *parent->child(at) < *node) ++at;
        parent->insertChild(at, node);
    } else {
        TreeView1->takeTopLevelItem(TreeView1->indexOfTopLevelItem(node));
        int at = 0;
        while (at < TreeView1->topLevelItemCount() && *TreeView1->topLevelItem(at) < *node) ++at;
        TreeView1->insertTopLevelItem(at, node);
    }
    return node;
}

// --- attributes

void TForm1::ChangeAttr1Click() {
    if (!idle()) return;
    tovren::AttributeAccumulator acc;
    for (const int row : ListView1->selectedRows()) {
        // Once all boxes are mixed, further files cannot change the result, so the rest of a long
        // selection is not read.
        if (acc.allMixed()) break;
        const tovren::ListEntry& entry = ListView1->entries()->entry(row);
        if (entry.isDirectory()) continue;
        // The list holds attributes as hexadecimal text: "00000020" is added as 32.
        acc.add(QString::fromStdString(entry.attrs).toUInt(nullptr, 16));
    }
    Form3->Open(acc.boxes());
    const uint64_t phone = beginDialog();
    const int result = Form3->exec();
    // endDialog runs first, also when the dialog was rejected. The boxes are read from the form
    // only after it was accepted for the same phone.
    if (!endDialog(phone) || result != QDialog::Accepted) return;
    startAttributes(Form3->boxes());
}

void TForm1::startAttributes(const tovren::AttributeBoxes& boxes) {
    CurrentOperation = opAttributes;
    // The boxes are captured by value, because the worker may still run when the caller's object
    // is gone.
    startWorker(AttribThreadHandle, [this, boxes] { AttributeWorker(boxes); });
}

void TForm1::AttributeWorker(tovren::AttributeBoxes boxes) {
    uint64_t generation = 0;
    std::string path;
    struct Job {
        int row;  // while the list's version stays
        tovren::DirItemPtr record;
    };
    std::vector<Job> jobs;
    uint64_t listVersion = 0;
    onUiThread(this, [&] {
        generation = workerGeneration_;
        CancelRequested = 0;
        Timer1->start();
        TreeView1->setEnabled(false);
        ListView1->setEnabled(false);
        DisableCommands(0);
        path = currentDirPath();
        for (const int row : ListView1->selectedRows()) {
            const tovren::ListEntry& entry = ListView1->entries()->entry(row);
            if (entry.isDirectory()) continue;
            // Files without a record are dropped here, so that jobs and the items built from them
            // have the same length and order, and one index serves both.
            if (auto record = catalogue.FindFile(path + entry.caption))
                jobs.push_back({row, record});
        }
        listVersion = ListView1->entries()->version();
    });

    std::vector<ops::PhoneItem> items;
    for (const Job& job : jobs) items.push_back({job.record});
    FilesTotal = static_cast<uint32_t>(items.size());
    size_t handled = 0;
    ops::Callbacks callbacks;
    callbacks.samePhone = [&] { return samePhone(generation) && !stopRequested_; };
    callbacks.fileStarted = [&](const std::string& name) {
        workerPanelText(generation, 2, "Processing " + display(name));
    };
    callbacks.progress = [this](const ops::Progress& p) {
        FilesDone = static_cast<uint32_t>(p.file - 1);
    };
    callbacks.fileDone = [&](const ops::FileResult& result) {
        const int row = jobs[handled].row;
        // Counted before the result is looked at, so that a failed file also moves the index on
        // and the next result finds its own row.
        FilesDone = static_cast<uint32_t>(++handled);
        if (!result.ok()) {
            workerPanelText(generation, 2, "Error while processing " + display(result.phoneName));
            return;
        }
        onUiThread(this, [&] {
            FileListModel& list = *ListView1->entries();
            // The row number is used only on the same phone and an unchanged list; otherwise the
            // new attributes would land on another entry.
            if (!samePhone(generation) || list.version() != listVersion) return;
            // A copy is changed and put back, so that the entry's other fields stay as they are.
            // The new text comes from the result of the operation, not from the boxes that were
            // asked for.
            tovren::ListEntry entry = list.entry(row);
            entry.attrs = tovren::AttrsText(result.info);
            list.replace(row, std::move(entry));
        });
    };
    ops::SetAttributes(items, boxes, callbacks);

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            setPanelText(2, "Done");
            EnableCommands(tovren::kTransferEndCommands);
        }
        // Outside the test above, so that the operation ends also when the phone has changed or a
        // stop was requested.
        CurrentOperation = opNone;
        finishWorker();
    });
}
