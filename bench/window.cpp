// The real main window, offscreen, with the in-process emulated phone: what
// a user waits for, measured through the window's own handlers, paint
// included where the user sees it.
//
//   attach     the refresh when the phone is attached, the first after the
//              program starts: each round is a fresh process (cold memory);
//              time outside the library (65,534 files in 2,000 directories)
//   big        on that phone: choosing the directory of 10,000 files and
//              1,000 subdirectories, first after a refresh and again (warm),
//              the catalogue lookups of a 1,000-file download and delete,
//              re-sorting it with every file selected, and the longest gap of
//              the event loop during a 50-file download (shipped timing)
//   huge       a phone whose directory holds 50,000 files and 5,000
//              subdirectories: choosing it first after a refresh and again,
//              re-sorting it with everything selected, and the longest gap of
//              the event loop while it is chosen
//   download   100 files of 10 KiB with the shipped timing, against the sum
//              of the poll sleeps of the transactions they took
//
// Time outside the library is the operation's time less the time spent in
// the library's File_* functions; the link wraps them with a clock
// (-Wl,--wrap). The library's monitor thread is not started: the bench
// attaches the phone itself, as the monitor would.
//
// Usage: bench_window [attach] [big] [huge] [download]   (all when none given)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QItemSelection>
#include <QProcess>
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
#include "offscreen.h"
#include "timing.h"

// ---- time spent in the library ---------------------------------------------

namespace {

std::atomic<int64_t> g_libraryNs{0};

struct LibraryCall {
    bench::Clock::time_point start = bench::Clock::now();
    ~LibraryCall() {
        g_libraryNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now() - start)
                .count();
    }
};

double libraryMs() {
    return static_cast<double>(g_libraryNs.load()) / 1e6;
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

template <typename F>
double timeMs(F&& work) {
    const auto start = bench::Clock::now();
    work();
    return bench::secondsSince(start) * 1e3;
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

// Selects the file entries with these captions, contiguous rows as one
// range, as a shift-click would.
void selectFiles(TForm1& form, const QSet<QString>& captions) {
    std::vector<int> rows;
    for (int row = 0; row < form.ListView1->entryCount(); ++row)
        if (captions.contains(form.ListView1->entries()->displayName(row))) rows.push_back(row);
    form.ListView1->selectOnly(rows);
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

// Counts the paints of a widget, to tell that a figure with paint included
// did paint.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The window with the in-process phone holding `files` (and `extra`, of
// the given size each), attached and refreshed once.
struct Bench {
    std::shared_ptr<phonesim::PhoneCore> phone = std::make_shared<phonesim::PhoneCore>();
    std::shared_ptr<phonesim::FileStore> store =
        phonesim::FileStore::inMemory({"/a"}, uint64_t{1} << 30);
    QTemporaryDir appDir;
    QString downloadDir;
    std::unique_ptr<TForm1> form;
    std::vector<uint8_t> content = std::vector<uint8_t>(16'384);
    double attachOutsideMs = 0;
    double attachTotalMs = 0;
    double lastSyncMs = 0;  // the choice's own part, before the paint

    bool addFile(const bench::PhoneFile& f) {
        return store->addFile(f.name, std::span(content.data(), f.size));
    }

    bool start(const std::vector<bench::PhoneFile>& files) {
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
        for (const bench::PhoneFile& f : files)
            if (!addFile(f)) return false;
        phonesim::installFileSystem(*phone, store);
        auto& hooks = dialogs::hooks();
        hooks.message = [](const dialogs::Message&) { return QMessageBox::Ok; };
        hooks.folder = [this](const QString&, const QString&) -> std::optional<QString> {
            return downloadDir;
        };
        hooks.openFile = [](const QString&) { return true; };
        form = std::make_unique<TForm1>(appDir.path(), appDir.path() + "/temp");
        form->resize(800, 600);
        form->show();
        QCoreApplication::processEvents();
        orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(phone));
        orvane::phoneStatus() = 1;
        orvane::resetPerPhoneState();
        // The attach report and the refresh it starts, as the user meets
        // them: the first refresh of this process.
        const double before = libraryMs();
        const auto begin = bench::Clock::now();
        report(*form, 1);
        attachTotalMs = bench::secondsSince(begin) * 1e3;
        attachOutsideMs = attachTotalMs - (libraryMs() - before);
        return form->catalogue.AllFiles().size() == files.size();
    }

    ~Bench() {
        form.reset();
        orvane::setDeviceHandle(nullptr);
        orvane::phoneStatus() = 0;
    }

    QTreeWidgetItem* volume() const { return form->TreeView1->topLevelItem(0); }
    QTreeWidgetItem* bigNode() const { return child(child(volume(), "mobile"), "picture"); }

    void refresh() {
        form->Refresh2Click();
        waitIdle(*form);
        QCoreApplication::processEvents();
    }

    // Chooses the node and lets the window handle what that queued, until
    // the list has painted (the window paints on a short timer after an
    // update is asked for); the time of it all.
    double choose(QTreeWidgetItem* node) {
        PaintCounter painted(form->ListView1->viewport());
        QElapsedTimer clock;
        clock.start();
        form->TreeView1->setCurrentItem(node);
        lastSyncMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        while (painted.paints == 0 && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (painted.paints == 0) {
            std::fprintf(stderr, "the list did not paint\n");
            std::exit(1);
        }
        return ms;
    }
};

int attachOnce() {
    Bench b;
    orvane::timing().pollSleepUs = 100;
    if (!b.start(bench::bigPhone())) return 1;
    std::printf("ATTACH\t%.3f\t%.3f\n", b.attachOutsideMs, b.attachTotalMs);
    return 0;
}

// The attach refresh, each round in a fresh process.
int attachPart(const QString& self, int rounds) {
    std::vector<double> outside, total;
    for (int r = 0; r < rounds; ++r) {
        QProcess child;
        child.start(self, {"attach-once"});
        if (!child.waitForFinished(300'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the attach round failed\n");
            return 1;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\t');
        if (fields.size() != 3 || fields[0] != "ATTACH") return 1;
        outside.push_back(fields[1].toDouble());
        total.push_back(fields[2].toDouble());
        std::printf("attach round %d: outside the library %.1f ms of %.1f ms\n", r + 1,
                    outside.back(), total.back());
    }
    const double median = bench::median(outside);
    bench::row("attach refresh, 65,534 files, outside the library, fresh process (median)",
               bench::format("%.1f ms", median), "-", 0, "< 150 ms", bench::meets(median < 150));
    bench::row("  the slowest of the rounds", bench::format("%.1f ms", largest(outside)),
               bench::format("%.1f ms median", median), largest(outside) / median, "-",
               bench::Met::info);
    return 0;
}

int bigPart(int rounds, const std::vector<bench::PhoneFile>& files, const orvane::Timing& shipped) {
    Bench b;
    orvane::timing().pollSleepUs = 100;
    if (!b.start(files) || !b.bigNode()) {
        std::fprintf(stderr, "the phone did not list in full\n");
        return 1;
    }
    TForm1& form = *b.form;
    const int entries = static_cast<int>(bench::kBigDirFiles + bench::kBigDirSubdirs);

    // Choosing the big directory, first after a refresh and again.
    std::vector<double> first, again;
    for (int r = 0; r < rounds; ++r) {
        b.refresh();
        first.push_back(b.choose(b.bigNode()));
        b.choose(b.volume());
        again.push_back(b.choose(b.bigNode()));
        if (form.ListView1->entryCount() != entries) {
            std::fprintf(stderr, "the directory did not list in full\n");
            return 1;
        }
        std::printf("choose round %d: first after a refresh %.1f ms, again %.1f ms\n", r + 1,
                    first.back(), again.back());
    }

    // The catalogue lookups of a download and a delete of 1,000 files,
    // against the operation's time outside the library.
    std::vector<std::string> selectedPaths;
    QSet<QString> selectedCaptions;
    for (size_t i = 0; i < 1'000; ++i) {
        selectedPaths.push_back(bench::kBigDirTree + bench::bigDirFileName(i));
        selectedCaptions.insert(QString::fromStdString(bench::bigDirFileName(i)));
    }
    auto lookups = [&] {
        return timeMs([&] {
            for (const std::string& path : selectedPaths)
                if (!form.catalogue.FindFile(path)) std::exit(1);
        });
    };
    auto outsideMs = [&](auto&& start) {
        const double before = libraryMs();
        const double total = timeMs([&] {
            start();
            waitIdle(form);
        });
        return total - (libraryMs() - before);
    };
    std::vector<double> downloadOutside, downloadLookups, deleteOutside, deleteLookups;
    for (int r = 0; r < rounds; ++r) {
        b.choose(b.volume());
        b.choose(b.bigNode());
        QTemporaryDir target;
        b.downloadDir = target.path();
        selectFiles(form, selectedCaptions);
        downloadLookups.push_back(lookups());
        downloadOutside.push_back(outsideMs([&] { form.Download1Click(); }));
        if (QDir(target.path()).count() != 1'000 + 2) {
            std::fprintf(stderr, "the download is incomplete\n");
            return 1;
        }
        selectFiles(form, selectedCaptions);
        deleteLookups.push_back(lookups());
        deleteOutside.push_back(outsideMs([&] { form.Delete2Click(); }));
        if (form.catalogue.FindFile(selectedPaths.front())) {
            std::fprintf(stderr, "the delete did not remove the files\n");
            return 1;
        }
        for (size_t i = 0; i < 1'000; ++i)
            b.addFile({std::string(bench::kBigDir) + "/" + bench::bigDirFileName(i), 1'000});
        b.refresh();
        std::printf("transfers round %d: download %.0f ms, delete %.0f ms outside the library\n",
                    r + 1, downloadOutside.back(), deleteOutside.back());
    }

    // Re-sorting it from the menu, every entry selected.
    std::vector<double> resort;
    b.choose(b.volume());
    b.choose(b.bigNode());
    form.ListView1->selectAll();
    for (int r = 0; r < rounds; ++r) {
        resort.push_back(timeMs([&] {
            form.SortBy(r % 2 == 0 ? 2 : 1);
            QCoreApplication::processEvents();
        }));
        if (form.ListView1->selectedRows().size() != static_cast<size_t>(entries)) {
            std::fprintf(stderr, "the selection did not survive the sort\n");
            return 1;
        }
    }

    // The event loop during a download of 50 files with the shipped timing.
    orvane::timing() = shipped;
    QSet<QString> fifty;
    for (size_t i = 0; i < 50; ++i)
        fifty.insert(QString::fromStdString(bench::bigDirFileName(5'000 + i)));
    std::vector<double> stall, idleStall;
    StallProbe probe;
    for (int r = 0; r < rounds; ++r) {
        b.choose(b.volume());
        b.choose(b.bigNode());
        selectFiles(form, fifty);
        QTemporaryDir target;
        b.downloadDir = target.path();
        probe.start();
        const double ms = timeMs([&] {
            form.Download1Click();
            waitIdle(form);
        });
        stall.push_back(probe.stopMs());
        probe.start();
        QEventLoop idle;
        QTimer::singleShot(static_cast<int>(ms), &idle, &QEventLoop::quit);
        idle.exec();
        idleStall.push_back(probe.stopMs());
        std::printf("stall round %d: %.1f ms in a %.0f ms download, %.1f ms idle\n", r + 1,
                    stall.back(), ms, idleStall.back());
    }

    const double firstMs = bench::median(first);
    bench::row("choose dir of 10,000 files + 1,000 dirs, first after a refresh, paint incl.",
               bench::format("%.1f ms", firstMs), "-", 0, "< 30 ms", bench::meets(firstMs < 30));
    bench::row("  the same dir again (warm), paint incl.",
               bench::format("%.1f ms", bench::median(again)),
               bench::format("%.1f ms first", firstMs), bench::median(again) / firstMs, "-",
               bench::Met::info);
    for (const auto& [name, outside, found] :
         {std::tuple{"download", downloadOutside, downloadLookups},
          std::tuple{"delete", deleteOutside, deleteLookups}}) {
        const double total = bench::median(outside);
        const double lookup = bench::median(found);
        bench::row(std::string(name) + " 1,000 files: its FindFile x 1,000",
                   bench::format("%.2f ms", lookup),
                   bench::format("%.0f ms outside the library", total), lookup / total,
                   "< 0.05 x outside", bench::meets(lookup < 0.05 * total));
    }
    const double sorted = bench::median(resort);
    bench::row("re-sort 11,000 entries, all selected, paint incl.",
               bench::format("%.1f ms", sorted), "-", 0, "< 100 ms", bench::meets(sorted < 100));
    const double longest = largest(stall);
    bench::row("event loop's longest gap, 50-file download (all rounds)",
               bench::format("%.1f ms", longest), bench::format("%.1f ms idle", largest(idleStall)),
               largest(idleStall) > 0 ? longest / largest(idleStall) : 0, "< 50 ms",
               bench::meets(longest < 50));
    return 0;
}

int hugePart(int rounds) {
    Bench b;
    orvane::timing().pollSleepUs = 100;
    if (!b.start(bench::hugeDirPhone()) || !b.bigNode()) {
        std::fprintf(stderr, "the phone did not list in full\n");
        return 1;
    }
    TForm1& form = *b.form;
    const int entries = static_cast<int>(bench::kHugeDirFiles + bench::kHugeDirSubdirs);
    std::vector<double> first, again, gaps, resort;
    StallProbe probe;
    for (int r = 0; r < rounds; ++r) {
        b.refresh();
        // The choice runs from the event loop, as a click would, while the
        // probe ticks: the longest gap is what the user sees stand still.
        probe.start();
        QEventLoop loop;
        QTimer::singleShot(20, &loop, [&] {
            first.push_back(b.choose(b.bigNode()));
            std::printf("  (the choice itself %.1f ms)\n", b.lastSyncMs);
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        loop.exec();
        gaps.push_back(probe.stopMs());
        b.choose(b.volume());
        again.push_back(b.choose(b.bigNode()));
        if (form.ListView1->entryCount() != entries) {
            std::fprintf(stderr, "the directory did not list in full\n");
            return 1;
        }
        std::printf("choose round %d: first after a refresh %.1f ms (gap %.1f ms), again %.1f ms\n",
                    r + 1, first.back(), gaps.back(), again.back());
    }
    // Where the choice's time goes: the catalogue's listing and the sort,
    // on their own (warm).
    std::vector<std::string> children;
    for (int i = 0; i < b.bigNode()->childCount(); ++i)
        children.push_back(b.bigNode()->child(i)->text(0).toStdString());
    std::vector<double> listing, sorting;
    for (int r = 0; r < rounds; ++r) {
        std::vector<tovren::ListEntry> listed;
        listing.push_back(
            timeMs([&] { listed = form.catalogue.ListDirectory(bench::kBigDirTree, children); }));
        sorting.push_back(timeMs([&] { tovren::SortedOrder(listed, tovren::kDefaultSortMode); }));
    }
    form.ListView1->selectAll();
    for (int r = 0; r < rounds; ++r) {
        resort.push_back(timeMs([&] {
            form.SortBy(r % 2 == 0 ? 2 : 1);
            QCoreApplication::processEvents();
        }));
        if (form.ListView1->selectedRows().size() != static_cast<size_t>(entries)) {
            std::fprintf(stderr, "the selection did not survive the sort\n");
            return 1;
        }
        std::printf("resort round %d: %.1f ms\n", r + 1, resort.back());
    }
    const double firstMs = bench::median(first);
    bench::row("choose dir of 50,000 files + 5,000 dirs, first after a refresh, paint incl.",
               bench::format("%.1f ms", firstMs), "-", 0, "< 100 ms", bench::meets(firstMs < 100));
    bench::row("  the same dir again (warm), paint incl.",
               bench::format("%.1f ms", bench::median(again)),
               bench::format("%.1f ms first", firstMs), bench::median(again) / firstMs, "-",
               bench::Met::info);
    bench::row("  of which the catalogue's listing (warm)",
               bench::format("%.1f ms", bench::median(listing)),
               bench::format("%.1f ms warm choice", bench::median(again)),
               bench::median(listing) / bench::median(again), "-", bench::Met::info);
    bench::row("  of which the sort by type (warm)",
               bench::format("%.1f ms", bench::median(sorting)),
               bench::format("%.1f ms warm choice", bench::median(again)),
               bench::median(sorting) / bench::median(again), "-", bench::Met::info);
    const double sorted = bench::median(resort);
    bench::row("re-sort 55,000 entries, all selected, paint incl.",
               bench::format("%.1f ms", sorted), "-", 0, "< 100 ms", bench::meets(sorted < 100));
    const double longest = largest(gaps);
    bench::row("event loop's longest gap, choosing 55,000 entries (all rounds)",
               bench::format("%.1f ms", longest), "-", 0, "< 50 ms", bench::meets(longest < 50));
    return 0;
}

int downloadPart(int rounds, const orvane::Timing& shipped) {
    constexpr size_t kFiles = 100;
    constexpr uint32_t kSize = 10 * 1024;
    std::vector<bench::PhoneFile> files;
    for (size_t i = 0; i < kFiles; ++i)
        files.push_back({bench::format("/a/mobile/picture/dl%03zu.jpg", i), kSize});
    Bench b;
    orvane::timing() = shipped;
    if (!b.start(files) || !b.bigNode()) return 1;
    TForm1& form = *b.form;
    std::vector<double> ratios, totals, floors;
    for (int r = 0; r < rounds; ++r) {
        b.choose(b.volume());
        b.choose(b.bigNode());
        form.ListView1->selectAll();
        QTemporaryDir target;
        b.downloadDir = target.path();
        b.phone->clearLog();
        const double total = timeMs([&] {
            form.Download1Click();
            waitIdle(form);
        });
        const double floor =
            static_cast<double>(b.phone->commands().size()) * shipped.pollSleepUs / 1e3;
        if (QDir(target.path()).count() != kFiles + 2 ||
            QFileInfo(target.filePath("dl099.jpg")).size() != kSize) {
            std::fprintf(stderr, "the download is incomplete\n");
            return 1;
        }
        totals.push_back(total);
        floors.push_back(floor);
        ratios.push_back(total / floor);
        std::printf("download round %d: %.0f ms, sleep floor %.0f ms\n", r + 1, total, floor);
    }
    const double ratio = bench::median(ratios);
    bench::row("download 100 files of 10 KiB, in-process phone, shipped timing",
               bench::format("%.0f ms", bench::median(totals)),
               bench::format("%.0f ms poll sleeps", bench::median(floors)), ratio,
               "<= 1.10 x floor", bench::meets(ratio <= 1.10));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Offscreen offscreen;
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = bench::rounds(5);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty()) parts = {"attach", "big", "huge", "download"};
    const orvane::Timing shipped = orvane::timing();
    int failed = 0;
    for (const QString& part : parts) {
        if (part == "attach-once") return attachOnce();
        if (part == "attach")
            failed |= attachPart(app.applicationFilePath(), rounds);
        else if (part == "big")
            failed |= bigPart(rounds, bench::bigPhone(), shipped);
        else if (part == "huge")
            failed |= hugePart(rounds);
        else if (part == "download")
            failed |= downloadPart(rounds, shipped);
        else
            failed = 1;
        orvane::timing() = shipped;
    }
    return failed;
}
