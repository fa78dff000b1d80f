// Copying the demo phone out of the mount with cp -r, against tovren-cli
// backup of the same files, each under phonesim on the umockdev bus and in
// the same run. Each side is timed from its command's start to its end: the
// mount's from `tovren-cli mount -f` to the end of the unmount (finding the
// phone, reading its list, the copy), the backup's from `tovren-cli backup`
// to its exit (the same steps and a sync of every file).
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

// One side under phonesim over a fresh copy of the demo phone: its seconds,
// or a negative number when it failed.
double Side(const char* self, const std::string& side, const fs::path& work) {
    const fs::path phone = work / "phone", out = work / "out", mnt = work / "mnt",
                   result = work / "result";
    std::error_code ec;
    fs::remove_all(phone, ec);
    fs::remove_all(out, ec);
    fs::create_directories(mnt);
    fs::copy(DEMO_PHONE, phone, fs::copy_options::recursive);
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
    double seconds = -1;
    if (status != 0 || !(in >> seconds)) return -1;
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
    std::vector<double> mount, backup;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        const double b = Side(argv[0], "backup", work);
        const double m = Side(argv[0], "mount", work);
        ok = b > 0 && m > 0;
        backup.push_back(b);
        mount.push_back(m);
        std::fprintf(stderr, "round %d: backup %.3f s, mount and cp -r %.3f s\n", i + 1, b, m);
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
    return 0;
}
