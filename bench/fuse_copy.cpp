// Copying the demo phone out of the mount with cp -r, against tovren-cli
// backup of the same files, each under phonesim on the umockdev bus and in
// the same run. Each side is timed from its command's start to its end: the
// mount's from `tovren-cli mount -f` to the end of the unmount (finding the
// phone, reading its list, the copy), the backup's from `tovren-cli backup`
// to its exit (the same steps and a sync of every file).
//
// A second row: the first 100 bytes of a 4 MiB clip (head -c 100) against
// reading the clip whole (cat), in one mount: the clip is fetched in
// pieces as it is read, so the head waits for one piece only.
//
// Usage: bench_fuse_copy (needs /dev/fuse and fusermount3; without them it
// says "skipped: no FUSE" and gives no row).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Start(const std::vector<std::string>& args, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Finish(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Run(const std::vector<std::string>& args, bool quiet = true) {
    return Finish(Start(args, quiet));
}

bool Mounted(const fs::path& dir) {
    std::ifstream in("/proc/self/mounts");
    const std::string mounts(std::istreambuf_iterator<char>(in), {});
    return mounts.find(" " + dir.string() + " ") != std::string::npos;
}

// Under phonesim: one side, timed; prints the seconds.
int Inner(const std::string& side, const fs::path& out, const fs::path& mnt) {
    const auto start = bench::Clock::now();
    if (side == "head") {
        // Two figures: head -c 100, then cat of the whole clip.
        const pid_t mount = Start({TOVREN_CLI, "mount", "-f", mnt.string()}, true);
        while (!Mounted(mnt)) {
            if (waitpid(mount, nullptr, WNOHANG) != 0) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string clip = (mnt / "a/clip.3gp").string();
        auto t = bench::Clock::now();
        const int head = Run({"head", "-c", "100", clip});
        const double headSeconds = bench::secondsSince(t);
        t = bench::Clock::now();
        const int cat = Run({"cat", clip});
        const double catSeconds = bench::secondsSince(t);
        if (Run({"fusermount3", "-u", mnt.string()}) != 0) ::umount2(mnt.c_str(), MNT_DETACH);
        if (Finish(mount) != 0 || head != 0 || cat != 0) return 1;
        std::printf("%.6f %.6f\n", headSeconds, catSeconds);
        return 0;
    }
    if (side == "backup") {
        if (Run({TOVREN_CLI, "-q", "backup", out.string()}) != 0) return 1;
    } else {
        const pid_t mount = Start({TOVREN_CLI, "mount", "-f", mnt.string()}, true);
        while (!Mounted(mnt)) {
            if (waitpid(mount, nullptr, WNOHANG) != 0) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int copied = Run({"cp", "-r", (mnt / "a").string(), out.string()});
        if (Run({"fusermount3", "-u", mnt.string()}) != 0) ::umount2(mnt.c_str(), MNT_DETACH);
        if (Finish(mount) != 0 || copied != 0) return 1;
    }
    std::printf("%.6f\n", bench::secondsSince(start));
    return 0;
}

bool FuseUsable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return Run({"fusermount3", "-V"}) == 0;
}

// One side under phonesim over a fresh copy of the demo phone (with a 4 MiB
// clip for "head"): its seconds (two for "head"), or nothing when it failed.
std::vector<double> Side(const char* self, const std::string& side, const fs::path& work) {
    const fs::path phone = work / "phone", out = work / "out", mnt = work / "mnt",
                   result = work / "result";
    std::error_code ec;
    fs::remove_all(phone, ec);
    fs::remove_all(out, ec);
    fs::create_directories(mnt);
    fs::copy(DEMO_PHONE, phone, fs::copy_options::recursive);
    if (side == "head") {
        std::ofstream clip(phone / "clip.3gp", std::ios::binary);
        const std::string block(1 << 20, 'v');
        for (int i = 0; i < 4; ++i) clip << block;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, result.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> args = {PHONESIM,       "--mode",     "p2k",       "--folder",
                                           phone.string(), "--",         self,        "--inner",
                                           side,           out.string(), mnt.string()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const int status = Finish(pid);
    if (Mounted(mnt)) ::umount2(mnt.c_str(), MNT_DETACH);
    std::ifstream in(result);
    std::vector<double> seconds;
    for (double value; in >> value;) seconds.push_back(value);
    if (status != 0 || seconds.empty()) return {};
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--inner") == 0) return Inner(argv[2], argv[3], argv[4]);
    if (!FuseUsable()) {
        std::printf("skipped: no FUSE\n");
        return 0;
    }
    char pattern[] = "/tmp/bench_fuse_XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    const int rounds = bench::rounds(5);
    std::vector<double> mount, backup, head, whole;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        const std::vector<double> b = Side(argv[0], "backup", work);
        const std::vector<double> m = Side(argv[0], "mount", work);
        const std::vector<double> h = Side(argv[0], "head", work);
        ok = b.size() == 1 && m.size() == 1 && h.size() == 2;
        if (!ok) break;
        backup.push_back(b[0]);
        mount.push_back(m[0]);
        head.push_back(h[0]);
        whole.push_back(h[1]);
        std::fprintf(stderr,
                     "round %d: backup %.3f s, mount and cp -r %.3f s; head -c 100 %.3f s, "
                     "cat %.3f s\n",
                     i + 1, b[0], m[0], h[0], h[1]);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    if (!ok) {
        std::fprintf(stderr, "a side failed\n");
        return 1;
    }
    const double m = bench::median(mount), b = bench::median(backup);
    bench::row("cp -r of the demo phone out of the mount vs tovren-cli backup",
               bench::format("%.3f s", m), bench::format("%.3f s", b), m / b, "<= 1.10",
               bench::meets(m / b <= 1.10));
    const double h = bench::median(head), w = bench::median(whole);
    bench::row("head -c 100 of a 4 MiB clip in the mount vs cat of it whole",
               bench::format("%.3f s", h), bench::format("%.3f s", w), h / w, "-",
               bench::Met::info);
    return 0;
}
