// Transfers and file operations: download, upload of dropped files, delete,
// new directories and attribute changes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <limits>
#include <vector>

#include "app_dirs.h"
#include "attributes_dialog.h"
#include "codepage.h"
#include "dialogs.h"
#include "file_list.h"
#include "main_window.h"
#include "orvane/orvane.h"
#include "paths.h"
#include "pc_names.h"
#include "phone_copy.h"
#include "progress.h"
#include "ui_call.h"

namespace {

// The millisecond clock of the transfer estimate, wrapping at 2^32.
uint32_t clockMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// --- progress

void TForm1::Timer2Timer() {
    if (CurrentOperation.load() == opRefresh) return;
    const uint32_t left = tovren::CountDown(SecondsLeft.load());
    SecondsLeft = left;
    Label1->setText(
        QString::fromStdString(tovren::RemainingText(left, CancelRequested.load() != 0)));
}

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
    if (!endDialog(phone) || !folder) return;
    DownloadDir = *folder;
    CurrentOperation = opDownload;
    startWorker(DownloadThreadHandle, [this] { DownloadWorker(); });
}

void TForm1::DownloadWorker() {
    struct Job {
        std::string caption;
        tovren::DirItemPtr record;
    };
    std::vector<Job> jobs;
    uint64_t generation = 0;
    QString folder;
    onUiThread(this, [&] {
        generation = workerGeneration_;
        beginReading();
        DisableCommands(0);  // the navigation history goes too
        folder = DownloadDir;
        const std::string path = currentDirPath();
        int64_t total = 0;
        for (const int row : ListView1->selectedRows()) {
            const tovren::ListEntry& entry = ListView1->entries()->entry(row);
            if (entry.isDirectory()) continue;
            Job job{entry.caption, catalogue.FindFile(path + entry.caption)};
            if (!job.record) continue;
            total += job.record->fileInfo().size;
            jobs.push_back(std::move(job));
        }
        TotalBytes =
            static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
        DoneBytes = 0;
        FilesTotal = static_cast<uint32_t>(jobs.size());
        TransferStartTime = TransferLastTime = clockMs();
    });

    bool cancelled = false;
    bool failed = false;
    // Complete files are flushed and put in place beside the reading of the
    // next one; a file that fails there is reported when that is known.
    FilePlacer placer;
    const auto reportPlacing = [&] {
        for (const std::string& name : placer.takeFailures()) {
            failed = true;
            workerPanelText(generation, 2, "Error while downloading " + display(name));
        }
    };
    for (const Job& job : jobs) {
        reportPlacing();
        if (stopRequested_ || !samePhone(generation)) break;
        const std::string& name = job.record->name();
        const FileInfo info = job.record->fileInfo();
        workerPanelText(generation, 2, "Downloading " + display(name));

        // The caption becomes the PC file's name; one that could leave the
        // chosen folder is an error for this file, and the phone is not
        // asked for it. The file is read into a temporary file beside its
        // target, which is put in the target's place only when complete and
        // answered Yes.
        const std::optional<std::string> pcFileName = tovren::DownloadName(job.caption);
        const QString pcName = QString::fromStdString(pcFileName.value_or(std::string()));
        const QString target = QDir(folder).filePath(pcName);
        ReplacingFile out(target);
        const bool ok =
            pcFileName && info.size <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) &&
            out.open() &&
            CopyPhoneFile(name, info.attrLow & 0xFF, info.size, out, [&](uint32_t bytes) {
                // The bar moves with each piece; the estimate, after each file.
                BytesInFile += bytes;
                // A phone that went (or was replaced) is not read on.
                return samePhone(generation) && !stopRequested_;
            });
        QMessageBox::StandardButton answer = QMessageBox::Yes;
        // An earlier file of the same target must be in place before this
        // one asks whether it exists.
        const std::string targetBytes = QFile::encodeName(target).toStdString();
        if (ok && placer.pending(targetBytes)) placer.wait();
        if (!ok) {
            failed = true;
            workerPanelText(generation, 2, "Error while downloading " + display(name));
        } else if (QFileInfo::exists(target)) {
            answer = onUiThread(this, [&] {
                return dialogs::message(
                    this, {"File '" + pcName + "' already exists. Overwrite?", "Warning",
                           QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel});
            });
        }
        if (CancelRequested.load()) answer = QMessageBox::Cancel;  // after every file
        if (ok && answer == QMessageBox::Yes) placer.place(out.detach(), name);
        DoneBytes += static_cast<int32_t>(
            std::min<uint32_t>(info.size, std::numeric_limits<int32_t>::max()));
        BytesInFile = 0;
        ++FilesDone;
        updateEstimate();
        if (answer == QMessageBox::Cancel) {
            cancelled = true;
            break;
        }
    }
    placer.wait();
    reportPlacing();

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            setPanelText(2, cancelled ? "Cancelled" : failed ? "Done with errors" : "Done");
            EnableCommands(tovren::kTransferEndCommands);
        }
        CurrentOperation = opNone;
        finishWorker();
    });
}

// --- upload of dropped files

void TForm1::ListViewDropFiles(const QStringList& paths) {
    if (CurrentOperation.load() != opNone || !ListView1->isEnabled()) return;
    CurrentOperation = opUpload;
    const uint64_t phone = beginDialog();
    const int64_t freeBytes = ShowFreeSpace();
    int64_t total = 0;
    bool cancel = false;
    bool spaceAnswered = false;
    DroppedFiles.clear();
    ListView1->clearSelection();
    // The names the list shows, each once: a drop of many files on a list of
    // many entries must not compare every pair.
    QSet<QString> listed;
    listed.reserve(ListView1->entryCount());
    for (int e = 0; e < ListView1->entryCount(); ++e)
        listed.insert(ListView1->entries()->displayName(e));

    for (qsizetype i = paths.size() - 1; i >= 0 && !cancel; --i) {
        const QString& path = paths[i];
        const int64_t size = measureFile(path);
        if (size <= 0) continue;
        const QString name = QFileInfo(path).fileName();
        bool include = true;
        if (listed.contains(name)) {
            const auto answer =
                dialogs::message(this, {"File '" + name + "' already exists. Overwrite?", "Warning",
                                        QMessageBox::Question,
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel});
            if (answer == QMessageBox::No) include = false;
            if (answer == QMessageBox::Cancel || !samePhone(phone)) cancel = true;
        }
        if (cancel) break;
        if (!include) continue;
        total += size;
        if (total > freeBytes && !spaceAnswered) {
            const auto answer = dialogs::message(
                this, {"Total size of files is larger than free space. Continue?", "Warning",
                       QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel});
            if (answer == QMessageBox::Ok && samePhone(phone))
                spaceAnswered = true;
            else
                cancel = true;
        }
        DroppedFiles.append(path);
    }

    if (!endDialog(phone) || cancel || DroppedFiles.isEmpty()) {
        CurrentOperation = opNone;
        return;
    }
    TotalBytes =
        static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
    startWorker(UploadThreadHandle, [this] { UploadWorker(); });
}

int64_t TForm1::measureFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.size();
}

void TForm1::UploadWorker() {
    uint64_t generation = 0;
    std::string prefix;
    QStringList files;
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
        prefix = catalogue.UploadPrefix(currentDirPath());
        ListView1->clearSelection();
        files = DroppedFiles;
        FilesTotal = static_cast<uint32_t>(files.size());
    });

    bool failedAny = false;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        if (stopRequested_ || !samePhone(generation)) break;
        const QString& path = files[i];
        const QString name = QFileInfo(path).fileName();
        // A name the phone cannot hold as it is fails this file, with the
        // reason, before anything is sent.
        const std::optional<std::string> phoneFileName = tovren::UploadName(name.toStdString());
        if (!phoneFileName) {
            onUiThread(this, [&] {
                dialogs::message(this, {"'" + name + "' cannot be a file name on the phone",
                                        "Warning", QMessageBox::Warning, QMessageBox::Ok});
            });
        }
        const int64_t size = measureFile(path);
        bool failed = size <= 0 || size > std::numeric_limits<int32_t>::max() || !phoneFileName;
        const std::string phoneName = prefix + phoneFileName.value_or(std::string());
        const QString shownName =
            phoneFileName ? display(phoneName) : QString::fromStdString(prefix) + name;

        tovren::DirItemPtr record;
        if (!failed) {
            FileInfo info{static_cast<uint32_t>(size), 0, 0};
            record = catalogue.AppendFile(phoneName, info);
            workerPanelText(generation, 2, "Uploading " + shownName);
            QByteArray buffer;
            QFile in(path);
            if (in.open(QIODevice::ReadOnly)) buffer = in.read(size);
            failed = buffer.size() != size;
            if (!failed) {
                failed = File_Create(phoneName.c_str(), 0) != 0;
                if (!failed) {
                    File_SetPointer(0, 0);
                    failed = File_Write(buffer.constData(), static_cast<int32_t>(size)) != 0;
                    File_Close();
                    ShowFreeSpace(generation);
                }
            }
        }
        if (size > 0)
            DoneBytes +=
                static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
        ++FilesDone;
        updateEstimate();

        if (failed) {
            failedAny = true;
            if (record) catalogue.RemoveFile(record.get());
            workerPanelText(generation, 2, "Error while uploading " + shownName);
            continue;
        }
        if (auto older = catalogue.FindFileNamed(phoneName, record.get()))
            catalogue.RemoveFile(older.get());
        onUiThread(this, [&] {
            if (!samePhone(generation)) return;
            const std::string caption = *phoneFileName;
            FileListModel& list = *ListView1->entries();
            int shown = -1;
            for (int e = 0; e < list.count(); ++e) {
                // A directory entry of the same caption stays as it is: the
                // file lists beside it, as a refresh would list it.
                if (list.entry(e).isDirectory() || list.entry(e).caption != caption) continue;
                tovren::ListEntry entry = list.entry(e);
                entry.size = size;
                entry.attrs = "00000000";
                list.replace(e, std::move(entry));
                ListView1->setRowSelected(e, true);
                shown = e;
            }
            if (shown < 0) {
                shown = list.append(
                    tovren::MakeFileEntry(caption, FileInfo{static_cast<uint32_t>(size), 0, 0}));
                ListView1->setRowSelected(shown, true);
            }
            ListView1->scrollToRow(shown);
        });
    }

    onUiThread(this, [&] {
        DroppedFiles.clear();
        if (samePhone(generation) && !stopRequested_) {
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
                ListView1->setRowSelected(row, false);
                continue;
            }
            jobs.push_back({row, catalogue.FindFile(path + entry.caption)});
        }
        listVersion = ListView1->entries()->version();
        FilesTotal = static_cast<uint32_t>(jobs.size());
    });

    bool errors = false;
    std::vector<int> kept;  // refused by the phone: still there
    for (const Job& job : jobs) {
        if (stopRequested_ || !samePhone(generation)) break;
        if (!job.record) continue;
        const std::string& name = job.record->name();
        workerPanelText(generation, 2, "Deleting " + display(name));
        if (File_Delete(name.c_str()) != 0) {
            errors = true;
            kept.push_back(job.row);
            workerPanelText(generation, 2, "Error on deleting " + display(name));
        } else {
            catalogue.RemoveFile(job.record.get());
        }
        ++FilesDone;
        ShowFreeSpace(generation);
    }

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            std::vector<int> gone;
            for (const Job& job : jobs)
                if (std::find(kept.begin(), kept.end(), job.row) == kept.end())
                    gone.push_back(job.row);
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
    if (!catalogue.PhoneHasDirs()) {
        dialogs::message(this, {"Your phone doesn't support directories", "Cancelled",
                                QMessageBox::Information, QMessageBox::Ok});
        return;
    }
    const uint64_t phone = beginDialog();
    const auto value =
        dialogs::input(this, "Enter Directory Name", "Please Enter Valid Name", "NewDir");
    if (!endDialog(phone) || !value || value->isEmpty()) return;
    const std::optional<std::string> name = tovren::Utf8ToWindows1252(value->toStdString());
    if (!name || !tovren::IsSafeFileName(*name) || name->find('\\') != std::string::npos ||
        name->find(':') != std::string::npos) {
        dialogs::message(this, {"'" + *value + "' cannot be a directory name on the phone",
                                "Cancelled", QMessageBox::Information, QMessageBox::Ok});
        return;
    }
    for (int i = 0; i < ListView1->entryCount(); ++i) {
        const tovren::ListEntry& entry = ListView1->entries()->entry(i);
        if (entry.isDirectory() && entry.caption == *name) {
            dialogs::message(this, {"Directory already exists", "Cancelled",
                                    QMessageBox::Information, QMessageBox::Ok});
            return;
        }
    }
    QTreeWidgetItem* parent = TreeView1->currentItem();
    QTreeWidgetItem* node = addTreeNode(*value, parent, *name);
    if (parent) {
        parent->removeChild(node);
        int at = 0;
        while (at < parent->childCount() && *parent->child(at) < *node) ++at;
        parent->insertChild(at, node);
    } else {
        TreeView1->takeTopLevelItem(TreeView1->indexOfTopLevelItem(node));
        int at = 0;
        while (at < TreeView1->topLevelItemCount() && *TreeView1->topLevelItem(at) < *node) ++at;
        TreeView1->insertTopLevelItem(at, node);
    }
    const tovren::NodeIcons images = tovren::NodeImage(*name);
    addListEntry(tovren::MakeDirectoryEntry(*name, images.image, 0));
    catalogue.AppendDir(nodePath(parent) + *name);
}

// --- attributes

void TForm1::ChangeAttr1Click() {
    if (!idle()) return;
    tovren::AttributeAccumulator acc;
    for (const int row : ListView1->selectedRows()) {
        if (acc.allMixed()) break;
        const tovren::ListEntry& entry = ListView1->entries()->entry(row);
        if (entry.isDirectory()) continue;
        acc.add(QString::fromStdString(entry.attrs).toUInt(nullptr, 16));
    }
    Form3->Open(acc.boxes());
    const uint64_t phone = beginDialog();
    const int result = Form3->exec();
    if (!endDialog(phone) || result != QDialog::Accepted) return;
    startAttributes(Form3->boxes());
}

void TForm1::startAttributes(const tovren::AttributeBoxes& boxes) {
    CurrentOperation = opAttributes;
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
            if (auto record = catalogue.FindFile(path + entry.caption))
                jobs.push_back({row, record});
        }
        listVersion = ListView1->entries()->version();
    });

    for (const Job& job : jobs) {
        if (stopRequested_ || !samePhone(generation)) break;
        const std::string& name = job.record->name();
        FileInfo info = job.record->fileInfo();
        workerPanelText(generation, 2, "Processing " + display(name));
        const uint8_t t =
            tovren::ApplyAttributeBoxes(static_cast<uint8_t>(info.attrLow & 0xFF), boxes);
        if (File_Create(name.c_str(), t) != 0) {
            workerPanelText(generation, 2, "Error while processing " + display(name));
        } else {
            info.attrLow = static_cast<uint16_t>((info.attrLow & 0xFF00) | t);
            job.record->setFileInfo(info);
            onUiThread(this, [&] {
                FileListModel& list = *ListView1->entries();
                if (!samePhone(generation) || list.version() != listVersion) return;
                tovren::ListEntry entry = list.entry(job.row);
                entry.attrs = tovren::AttrsText(info);
                list.replace(job.row, std::move(entry));
            });
        }
        File_Close();
        ++FilesDone;
    }

    onUiThread(this, [&] {
        if (samePhone(generation) && !stopRequested_) {
            TreeView1->setEnabled(true);
            ListView1->setEnabled(true);
            setPanelText(2, "Done");
            EnableCommands(tovren::kTransferEndCommands);
        }
        CurrentOperation = opNone;
        finishWorker();
    });
}
