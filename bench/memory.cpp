// Memory of the catalogue and the tree for a full phone (65,534 files in
// 2,000 directories, big_phone.h), through the real window offscreen: the
// peak resident size while the window refreshes, over the resident size of
// the same window with an empty phone, per file.
//
// The refresh's record buffer (count x 512 bytes, File_List's interface) is
// part of that peak while the catalogue is built from it; it is reported on
// its own and left out of the catalogue's figure. The peak is therefore
// taken in two parts, split where the buffer is unmapped (munmap is wrapped
// to see it): the peak before, less the buffer, and the peak after. The
// emulated phone serves the list from memory it holds before the
// measurement starts, so nothing of the phone counts.
//
// Usage: bench_memory
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_common.h"
#include "big_phone.h"
#include "device.h"
#include "dialogs.h"
#include "inprocess_link.h"
#include "main_window.h"
#include "offscreen.h"
#include "phone_core.h"

namespace {

// A field of /proc/self/status, in bytes.
long statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1)) * 1024;
    return -1;
}

// Lets the peak resident size start again from the current one.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

std::atomic<void*> g_recordBuffer{nullptr};
std::atomic<long> g_peakWithBuffer{-1};

}  // namespace

extern "C" {
// No monitor thread: the bench reports the phone itself.
int32_t __wrap_P2K_Init(P2K_StatusCallback) {
    return 0;
}

int32_t __real_File_List(void* records, int32_t count);
int32_t __wrap_File_List(void* records, int32_t count) {
    g_recordBuffer = records;
    return __real_File_List(records, count);
}

int __real_munmap(void* address, size_t length);
int __wrap_munmap(void* address, size_t length) {
    const int result = __real_munmap(address, length);
    if (address != nullptr && address == g_recordBuffer.load()) {
        g_peakWithBuffer = statusBytes("VmHWM");
        resetPeak();
    }
    return result;
}
}

namespace {

// A phone that only lists: the file-system requests of a refresh (count,
// list batches, volume names, free space) answered from a list built before
// the measurement. Its own log is emptied on every request.
class ListingPhone {
  public:
    ListingPhone(std::shared_ptr<phonesim::PhoneCore> core,
                 const std::vector<bench::PhoneFile>& files)
        : files_(files) {
        std::weak_ptr<phonesim::PhoneCore> weak = core;
        core->setHandler(0x4A, [this, weak](std::span<const uint8_t> request) {
            if (auto c = weak.lock()) c->clearLog();
            return answer(request);
        });
    }
    void setListed(size_t count) { listed_ = count; }

  private:
    static constexpr size_t kRecord = 268;  // 260-byte name field
    static constexpr size_t kBatch = 15;    // records that fit one reply

    static void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        v[at] = static_cast<uint8_t>(x >> 8);
        v[at + 1] = static_cast<uint8_t>(x);
    }

    phonesim::Reply answer(std::span<const uint8_t> request) {
        const uint32_t sub = request.size() >= 4 ? request[3] : 0xFF;
        std::vector<uint8_t> data;
        switch (sub) {
            case 7:  // count
                data.assign(2, 0);
                put16(data, 0, static_cast<uint32_t>(listed_));
                next_ = 0;
                break;
            case 8: {  // next batch
                const size_t n = std::min(kBatch, listed_ - std::min(next_, listed_));
                data.assign(4 + n * kRecord, 0);
                put16(data, 0, static_cast<uint32_t>(n));
                for (size_t i = 0; i < n; ++i, ++next_) {
                    const bench::PhoneFile& f = files_[next_];
                    uint8_t* record = data.data() + 4 + i * kRecord;
                    std::copy_n(f.name.begin(), std::min(f.name.size(), kRecord - 8), record);
                    record[kRecord - 2] = static_cast<uint8_t>(f.size >> 8);
                    record[kRecord - 1] = static_cast<uint8_t>(f.size);
                }
                break;
            }
            case 10:  // volume names: "/a" in 16-bit characters
                data = {0, '/', 0, 'a', 0, 0};
                break;
            case 11:  // free space
                data = {0, 0x10, 0, 0};
                break;
            default:
                return {0xE, {}};
        }
        return {8, std::move(data)};
    }

    const std::vector<bench::PhoneFile>& files_;
    size_t listed_ = 0;
    size_t next_ = 0;
};

void waitIdle(TForm1& form) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!form.workerRunning()) loop.quit();
    });
    check.start();
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Offscreen offscreen;
    QApplication app(argc, argv);

    const std::vector<bench::PhoneFile> files = bench::bigPhone();
    auto core = std::make_shared<phonesim::PhoneCore>();
    ListingPhone phone(core, files);
    dialogs::hooks().message = [](const dialogs::Message&) { return QMessageBox::Ok; };

    QTemporaryDir appDir;
    TForm1 form(appDir.path(), appDir.path() + "/temp");
    form.resize(800, 600);
    form.show();
    QCoreApplication::processEvents();

    // The empty program: the phone attached, with no files to list.
    orvane::setDeviceHandle(std::make_shared<phonesim::InProcessLink>(core));
    orvane::phoneStatus() = 1;
    orvane::resetPerPhoneState();
    std::atomic<bool> reported{false};
    std::thread monitor([&reported] {
        ::StatusCallback(1);
        reported = true;
    });
    while (!reported) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    monitor.join();
    waitIdle(form);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak resident size\n");
        return 1;
    }
    const long empty = statusBytes("VmRSS");

    phone.setListed(files.size());
    form.Refresh2Click();
    waitIdle(form);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const long peakAfterBuffer = statusBytes("VmHWM");
    const long after = statusBytes("VmRSS");
    orvane::setDeviceHandle(nullptr);
    orvane::phoneStatus() = 0;

    if (form.catalogue.AllFiles().size() != files.size()) {
        std::fprintf(stderr, "the phone did not list in full\n");
        return 1;
    }
    // A buffer released other than by munmap (say by free) is not seen: the
    // whole refresh's peak then stands for the part with the buffer, and
    // the resident size after it for the part after.
    const bool split = g_peakWithBuffer.load() >= 0;
    if (!split) {
        std::printf("the record buffer was not seen to be released: no split of the peak\n");
        g_peakWithBuffer = peakAfterBuffer;
    }
    const long peak = g_peakWithBuffer.load();
    const double n = static_cast<double>(files.size());
    const double buffer = static_cast<double>(files.size() * sizeof(FileListRecord));
    std::printf(
        "empty %ld KiB; peak %ld KiB with the record buffer, %ld KiB after it; %ld KiB after "
        "the refresh\n",
        empty / 1024, peak / 1024, peakAfterBuffer / 1024, after / 1024);

    const double resident = static_cast<double>(after - empty) / n;
    const double whole = static_cast<double>(peak - empty) / n;
    bench::row("memory: catalogue + tree resident after the refresh",
               bench::format("%.0f B/file", resident),
               bench::format("%.0f B/file peak with buffer", whole), resident / whole,
               "< 250 B/file", bench::meets(resident < 250));
    bench::row("  the refresh's record buffer", bench::format("%.0f B/file", buffer / n),
               bench::format("%.0f B/file peak with buffer", whole), buffer / n / whole, "-",
               bench::Met::info);
    const double afterBuffer = static_cast<double>((split ? peakAfterBuffer : after) - empty) / n;
    bench::row("  peak once the buffer is released", bench::format("%.0f B/file", afterBuffer),
               bench::format("%.0f B/file resident after", resident), afterBuffer / resident, "-",
               bench::Met::info);
    return 0;
}
