// The real main window, offscreen, with the in-process emulated phone holding
// a full phone (65,534 files in 2,000 directories, big_phone.h):
//
// - refresh: the time the refresh takes outside the library (building the
//   catalogue, creating and sorting the tree's nodes, the worker's calls to
//   the window), next to the same with the catalogue built by walking lists;
// - choosing the directory of 10,000 files and 1,000 subdirectories: the
//   whole selection change (listing, sorting, creating the list's items and
//   the window's first pass over them), next to the same with the listing
//   done by walking AllFiles;
// - download and delete of 1,000 selected files: the catalogue lookups of
//   the selected files against the operation's time outside the library,
//   and the same for lookups that walk AllFiles;
// - re-sorting that directory from the menu with its 10,000 files selected;
// - the longest stall of the window's event loop while 50 files download
//   with the shipped timing, next to the longest stall of the same probe
//   while the window is idle.
//
// Time outside the library is the operation's time less the time spent in
// the library's File_* functions; the link wraps them with a clock
// (-Wl,--wrap). The library's monitor thread is not started: the bench
// attaches the phone itself, as the monitor would.
//
// Usage: bench_window [refresh] [choose] [transfers] [resort] [stall]   (all when none
// given)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QItemSelection>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "bench_common.h"
#include "big_phone.h"
#include "device.h"
#include "dialogs.h"
#include "file_store.h"
#include "inprocess_link.h"
#include "main_window.h"
#include "naive_catalogue.h"
#include "offscreen.h"
#include "timing.h"

// ---- time spent in the library ---------------------------------------------

namespace {

std::atomic<int64_t> g_libraryNs{0};
std::atomic<int64_t> g_libraryCpuNs{0};

struct LibraryCall {
    bench::Clock::time_point start = bench::Clock::now();
    double cpuStart = bench::threadCpuSeconds();
    ~LibraryCall() {
        g_libraryNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now() - start)
                .count();
        g_libraryCpuNs += static_cast<int64_t>((bench::threadCpuSeconds() - cpuStart) * 1e9);
    }
};

double libraryMs() {
    return static_cast<double>(g_libraryNs.load()) / 1e6;
}
double libraryCpuMs() {
    return static_cast<double>(g_libraryCpuNs.load()) / 1e6;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

extern "C" {
int32_t __real_File_VolInfo(char* buffer);
int32_t __real_File_Create(const char* name, int32_t attributes);
int32_t __real_File_Close(void);
int32_t __real_File_Read(void* buffer, int32_t count);
int32_t __real_File_Write(const void* buffer, int32_t count);
int32_t __real_File_Delete(const char* name);
int32_t __real_File_SetPointer(int32_t offset, int32_t origin);
int32_t __real_File_Count(void);
int32_t __real_File_List(void* records, int32_t count);

int32_t __wrap_File_VolInfo(char* buffer) {
    LibraryCall call;
    return __real_File_VolInfo(buffer);
}
int32_t __wrap_File_Create(const char* name, int32_t attributes) {
    LibraryCall call;
    return __real_File_Create(name, attributes);
}
int32_t __wrap_File_Close(void) {
    LibraryCall call;
    return __real_File_Close();
}
int32_t __wrap_File_Read(void* buffer, int32_t count) {
    LibraryCall call;
    return __real_File_Read(buffer, count);
}
int32_t __wrap_File_Write(const void* buffer, int32_t count) {
    LibraryCall call;
    return __real_File_Write(buffer, count);
}
int32_t __wrap_File_Delete(const char* name) {
    LibraryCall call;
    return __real_File_Delete(name);
}
int32_t __wrap_File_SetPointer(int32_t offset, int32_t origin) {
    LibraryCall call;
    return __real_File_SetPointer(offset, origin);
}
int32_t __wrap_File_Count(void) {
    LibraryCall call;
    return __real_File_Count();
}
int32_t __wrap_File_List(void* records, int32_t count) {
    LibraryCall call;
    return __real_File_List(records, count);
}
// No monitor thread: the bench reports the phone itself.
int32_t __wrap_P2K_Init(P2K_StatusCallback) {
    return 0;
}
}

namespace {

// Pumps events until the running operation's worker has ended.
void waitIdle(TForm1& form) {
    if (!form.workerRunning()) return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!form.workerRunning()) loop.quit();
    });
    check.start();
    loop.exec();
}

// Reports the phone through the library's callback from another thread, as
// the monitor does.
void report(TForm1& form, int32_t status) {
    std::atomic<bool> done{false};
    std::thread monitor([status, &done] {
        ::StatusCallback(status);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    monitor.join();
    waitIdle(form);
}

// How long an operation started by `start` takes, how much of it was spent
// outside the library, and the process's CPU time outside the library (which
// a busy machine does not stretch).
struct OperationTime {
    double totalMs;
    double outsideMs;
    double cpuOutsideMs;
};

template <typename Start>
OperationTime timeOperation(TForm1& form, Start&& start) {
    const double before = libraryMs();
    const double cpuBefore = processCpuMs() - libraryCpuMs();
    const auto begin = bench::Clock::now();
    start();
    waitIdle(form);
    const double total = bench::secondsSince(begin) * 1e3;
    return {total, total - (libraryMs() - before), processCpuMs() - libraryCpuMs() - cpuBefore};
}

template <typename F>
double timeMs(F&& work) {
    const auto start = bench::Clock::now();
    work();
    return bench::secondsSince(start) * 1e3;
}

QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// Selects the file entries with these captions, contiguous rows as one
// range, as a shift-click would.
void selectFiles(TForm1& form, const QSet<QString>& captions) {
    QAbstractItemModel* model = form.ListView1->model();
    QItemSelection selection;
    int first = -1;
    const int rows = form.ListView1->topLevelItemCount();
    for (int row = 0; row <= rows; ++row) {
        const bool wanted =
            row < rows && captions.contains(form.ListView1->topLevelItem(row)->text(0));
        if (wanted && first < 0) first = row;
        if (!wanted && first >= 0) {
            selection.select(model->index(first, 0), model->index(row - 1, 2));
            first = -1;
        }
    }
    form.ListView1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The longest gap between two ticks of a 1 ms probe timer, less 1 ms.
class StallProbe {
  public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
    }
    void start() {
        longestNs_ = 0;
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }
    double stopMs() {
        timer_.stop();
        return std::max(0.0, static_cast<double>(longestNs_) / 1e6 - 1.0);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bench::Offscreen offscreen;
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = bench::rounds(5);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty()) parts = {"refresh", "choose", "transfers", "resort", "stall"};

    // The phone.
    const std::vector<bench::PhoneFile> files = bench::bigPhone();
    const std::vector<FileListRecord> records = bench::recordsOf(files);
    auto phone = std::make_shared<phonesim::PhoneCore>();
    auto store = phonesim::FileStore::inMemory({"/a"}, uint64_t{1} << 30);
    std::vector<uint8_t> content(4'096);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
    auto addFile = [&](const bench::PhoneFile& f) {
        return store->addFile(f.name, std::span(content.data(), f.size));
    };
    for (const bench::PhoneFile& f : files)
        if (!addFile(f)) return 1;
    phonesim::installFileSystem(*phone, store);

    // Wire time is left out of every figure but the stall: a short poll
    // sleep keeps the runs short.
    const orvane::Timing shipped = orvane::timing();
    orvane::timing().pollSleepUs = 100;

    QTemporaryDir appDir;
    QString downloadDir;
    auto& hooks = dialogs::hooks();
    hooks.message = [](const dialogs::Message&) { return QMessageBox::Ok; };
    hooks.folder = [&](const QString&, const QString&) -> std::optional<QString> {
        return downloadDir;
    };
    hooks.openFile = [](const QString&) { return true; };

    TForm1 form(appDir.path(), appDir.path() + "/temp");
    form.resize(800, 600);
    form.show();
    QCoreApplication::processEvents();
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();
    report(form, 1);  // the first refresh

    auto bigNode = [&form]() -> QTreeWidgetItem* {
        QTreeWidgetItem* volume = form.TreeView1->topLevelItem(0);
        QTreeWidgetItem* mobile = volume ? child(volume, "mobile") : nullptr;
        return mobile ? child(mobile, "picture") : nullptr;
    };
    if (!bigNode() || form.catalogue.AllFiles().size() != bench::kPhoneFiles) {
        std::fprintf(stderr, "the phone did not list in full\n");
        return 1;
    }

    // The same work of the catalogue on its own, and walking the lists.
    std::vector<std::string> albums;
    for (size_t d = 0; d < bench::kBigDirSubdirs; ++d)
        albums.push_back(bench::format("album%03zu", d));
    std::vector<std::string> selectedPaths;
    QSet<QString> selectedCaptions;
    for (size_t i = 0; i < 1'000; ++i) {
        selectedPaths.push_back(bench::kBigDirTree + bench::bigDirFileName(i));
        selectedCaptions.insert(QString::fromStdString(bench::bigDirFileName(i)));
    }
    tovren::Catalogue alone;
    alone.SetVolumeName("/a");
    bench::NaiveCatalogue naive("/a");
    double naiveBuild = 0, naiveList = 0, naiveLookups = 0;
    if (parts.contains("refresh") || parts.contains("choose") || parts.contains("transfers"))
        naiveBuild = timeMs([&] { naive.Refresh(records); });
    if (parts.contains("choose"))
        naiveList = timeMs([&] { naive.ListDirectory(bench::kBigDirTree, albums); });
    if (parts.contains("transfers")) {
        naiveLookups = timeMs([&] {
            for (const std::string& path : selectedPaths)
                if (!naive.FindFile(path)) std::exit(1);
        });
    }

    // Refresh.
    std::vector<double> refreshOutside, refreshCpu, build;
    for (int r = 0; r < rounds && parts.contains("refresh"); ++r) {
        const OperationTime refresh = timeOperation(form, [&] { form.Refresh2Click(); });
        refreshOutside.push_back(refresh.outsideMs);
        refreshCpu.push_back(refresh.cpuOutsideMs);
        build.push_back(timeMs([&] { alone.BuildFromRecords(records); }));
        std::printf("refresh round %d: outside the library %.1f ms, catalogue alone %.1f ms\n",
                    r + 1, refreshOutside.back(), build.back());
    }

    // Choosing the big directory.
    std::vector<double> choose, chooseCpu, paint, list;
    // Every refresh builds the tree anew.
    auto volume = [&form] { return form.TreeView1->topLevelItem(0); };
    for (int r = 0; r < rounds && parts.contains("choose"); ++r) {
        form.TreeView1->setCurrentItem(volume());
        QCoreApplication::processEvents();
        // The selection change lists, sorts and creates the list's items;
        // the window paints them when it next handles its events.
        const double cpuBefore = bench::threadCpuSeconds();
        choose.push_back(timeMs([&] { form.TreeView1->setCurrentItem(bigNode()); }));
        chooseCpu.push_back((bench::threadCpuSeconds() - cpuBefore) * 1e3);
        paint.push_back(timeMs([] { QCoreApplication::processEvents(); }));
        list.push_back(timeMs([&] { form.catalogue.ListDirectory(bench::kBigDirTree, albums); }));
        std::printf(
            "choose round %d: %.1f ms, then paint %.1f ms, listing alone %.1f ms (%d "
            "entries)\n",
            r + 1, choose.back(), paint.back(), list.back(), form.ListView1->topLevelItemCount());
    }
    if (parts.contains("choose") &&
        form.ListView1->topLevelItemCount() !=
            static_cast<int>(bench::kBigDirFiles + bench::kBigDirSubdirs)) {
        std::fprintf(stderr, "the directory did not list in full\n");
        return 1;
    }

    // Download and delete of 1,000 selected files.
    auto lookups = [&] {
        return timeMs([&] {
            for (const std::string& path : selectedPaths)
                if (!form.catalogue.FindFile(path)) std::exit(1);
        });
    };
    std::vector<double> downloadOutside, downloadLookups, deleteOutside, deleteLookups;
    if (parts.contains("transfers")) {
        form.TreeView1->setCurrentItem(volume());
        form.TreeView1->setCurrentItem(bigNode());
    }
    for (int r = 0; r < rounds && parts.contains("transfers"); ++r) {
        QTemporaryDir target;
        downloadDir = target.path();
        selectFiles(form, selectedCaptions);
        downloadLookups.push_back(lookups());
        downloadOutside.push_back(timeOperation(form, [&] { form.Download1Click(); }).outsideMs);
        if (QDir(target.path()).count() != 1'000 + 2) {
            std::fprintf(stderr, "the download is incomplete\n");
            return 1;
        }
        std::printf("download round %d: outside the library %.1f ms, lookups %.2f ms\n", r + 1,
                    downloadOutside.back(), downloadLookups.back());
    }
    for (int r = 0; r < rounds && parts.contains("transfers"); ++r) {
        form.TreeView1->setCurrentItem(volume());
        form.TreeView1->setCurrentItem(bigNode());
        selectFiles(form, selectedCaptions);
        deleteLookups.push_back(lookups());
        deleteOutside.push_back(timeOperation(form, [&] { form.Delete2Click(); }).outsideMs);
        std::printf("delete round %d: outside the library %.1f ms, lookups %.2f ms\n", r + 1,
                    deleteOutside.back(), deleteLookups.back());
        // The files come back for the next round.
        if (form.catalogue.FindFile(selectedPaths.front())) {
            std::fprintf(stderr, "the delete did not remove the files\n");
            return 1;
        }
        for (size_t i = 0; i < 1'000; ++i)
            addFile({std::string(bench::kBigDir) + "/" + bench::bigDirFileName(i), 1'000});
        timeOperation(form, [&] { form.Refresh2Click(); });
    }

    // Re-sorting the big directory from the menu, every file selected.
    std::vector<double> resort;
    if (parts.contains("resort")) {
        form.TreeView1->setCurrentItem(volume());
        form.TreeView1->setCurrentItem(bigNode());
        QSet<QString> all;
        for (size_t i = 0; i < bench::kBigDirFiles; ++i)
            all.insert(QString::fromStdString(bench::bigDirFileName(i)));
        selectFiles(form, all);
    }
    for (int r = 0; r < rounds && parts.contains("resort"); ++r) {
        resort.push_back(timeMs([&] { form.SortBy(r % 2 == 0 ? 2 : 1); }));
        if (form.ListView1->selectedItems().size() != static_cast<qsizetype>(bench::kBigDirFiles)) {
            std::fprintf(stderr, "the selection did not survive the sort\n");
            return 1;
        }
        std::printf("resort round %d: %.1f ms\n", r + 1, resort.back());
    }

    // The window's responsiveness during a download of 50 files, with the
    // shipped timing.
    orvane::timing() = shipped;
    QSet<QString> fifty;
    for (size_t i = 0; i < 50; ++i)
        fifty.insert(QString::fromStdString(bench::bigDirFileName(5'000 + i)));
    std::vector<double> stall, idleStall;
    StallProbe probe;
    for (int r = 0; r < rounds && parts.contains("stall"); ++r) {
        form.TreeView1->setCurrentItem(volume());
        form.TreeView1->setCurrentItem(bigNode());
        selectFiles(form, fifty);
        QTemporaryDir target;
        downloadDir = target.path();
        probe.start();
        const double ms = timeOperation(form, [&] { form.Download1Click(); }).totalMs;
        stall.push_back(probe.stopMs());
        probe.start();
        QEventLoop idle;
        QTimer::singleShot(static_cast<int>(ms), &idle, &QEventLoop::quit);
        idle.exec();
        idleStall.push_back(probe.stopMs());
        std::printf("stall round %d: %.1f ms in a %.0f ms download, %.1f ms idle\n", r + 1,
                    stall.back(), ms, idleStall.back());
    }

    orvane::setDeviceHandle(nullptr);
    orvane::phoneStatus() = 0;

    if (parts.contains("refresh")) {
        const double refresh = bench::median(refreshOutside);
        const double refreshNaive = refresh - bench::median(build) + naiveBuild;
        bench::row("refresh 65,534 files: catalogue + tree", bench::format("%.1f ms", refresh),
                   bench::format("%.1f ms naive", refreshNaive), refresh / refreshNaive, "< 150 ms",
                   bench::meets(refresh < 150));
        const double cpu = bench::median(refreshCpu);
        bench::row("  its CPU time outside the library", bench::format("%.1f ms", cpu),
                   bench::format("%.1f ms wall", refresh), cpu / refresh, "-", bench::Met::info);
        bench::row("  of which the catalogue", bench::format("%.1f ms", bench::median(build)),
                   bench::format("%.1f ms naive", naiveBuild), bench::median(build) / naiveBuild,
                   "-", bench::Met::info);
    }
    if (parts.contains("choose")) {
        const double chosen = bench::median(choose);
        const double chosenNaive = chosen - bench::median(list) + naiveList;
        bench::row("choose dir of 10,000 files + 1,000 dirs", bench::format("%.1f ms", chosen),
                   bench::format("%.1f ms naive", chosenNaive), chosen / chosenNaive, "< 30 ms",
                   bench::meets(chosen < 30));
        const double cpu = bench::median(chooseCpu);
        bench::row("  its CPU time", bench::format("%.1f ms", cpu),
                   bench::format("%.1f ms wall", chosen), cpu / chosen, "-", bench::Met::info);
        bench::row("  then the window's paint", bench::format("%.1f ms", bench::median(paint)),
                   bench::format("%.1f ms choosing", chosen), bench::median(paint) / chosen, "-",
                   bench::Met::info);
        // The first time after a refresh, the list's memory is new to the
        // process (page faults); later rounds reuse it.
        bench::row("  the first time after a refresh", bench::format("%.1f ms", choose.front()),
                   bench::format("%.1f ms median", chosen), choose.front() / chosen, "-",
                   bench::Met::info);
        bench::row("  of which ListDirectory", bench::format("%.1f ms", bench::median(list)),
                   bench::format("%.1f ms naive", naiveList), bench::median(list) / naiveList, "-",
                   bench::Met::info);
    }
    for (const auto& [name, outside, found] :
         {std::tuple{"download", downloadOutside, downloadLookups},
          std::tuple{"delete", deleteOutside, deleteLookups}}) {
        if (!parts.contains("transfers")) break;
        const double total = bench::median(outside);
        const double lookup = bench::median(found);
        const std::string figure = std::string(name) + " 1,000 files: FindFile x 1,000";
        bench::row(figure, bench::format("%.2f ms", lookup),
                   bench::format("%.0f ms non-wire", total), lookup / total, "< 0.05 x non-wire",
                   bench::meets(lookup < 0.05 * total));
        bench::row(std::string("  ") + name + ", lookups walking AllFiles",
                   bench::format("%.0f ms", naiveLookups), bench::format("%.0f ms non-wire", total),
                   naiveLookups / total, "-", bench::Met::info);
    }

    if (parts.contains("resort")) {
        const double sorted = bench::median(resort);
        bench::row("re-sort 11,000 entries, 10,000 selected", bench::format("%.1f ms", sorted), "-",
                   0, "< 100 ms", bench::meets(sorted < 100));
    }

    if (!parts.contains("stall")) return 0;
    const double longest = bench::median(stall);
    const double idleLongest = bench::median(idleStall);
    bench::row("UI stall, download of 50 files", bench::format("%.1f ms", longest),
               bench::format("%.1f ms idle", idleLongest),
               idleLongest > 0 ? longest / idleLongest : 0, "< 50 ms", bench::meets(longest < 50));
    return 0;
}
