// The crash monitor's Linux side, paired with the client's hand-over in platform/crash_handover.h:
// the "mutex" is the client's flock on its lock file (it "exists" while the file does), the
// "shared memory" its 16-byte record file. A dump is a text report (the record, the signal when it can be read, the process's
// state, threads and memory map), not a minidump. The exit code of a client that has ended
// cannot be read, as it is not this process's child; a running one reports 259.
#include "system.h"

#include "core/dump_file.h"
#include "platform/crash_handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace crash_monitor {
namespace {

constexpr std::uint32_t still_active = 259;

class fd_owner {
public:
    explicit fd_owner(int fd = -1) : fd_(fd) {}
    ~fd_owner() { reset(); }
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string proc_file(std::uint32_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool process_runs(std::uint32_t pid) {
    // A zombie has ended already.
    const std::string stat = proc_file(pid, "stat");
    const std::size_t state = stat.rfind(") ");
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z' &&
           stat[state + 2] != 'X';
}

class linux_process : public watched_process {
public:
    explicit linux_process(std::uint32_t pid) : pid_(pid) {}
    bool exit_code(std::uint32_t& code) override {
        if (!process_runs(pid_)) return false;
        code = still_active;
        return true;
    }
    bool code_lost_once_ended() const override { return true; }
    std::uint32_t pid() const { return pid_; }

private:
    std::uint32_t pid_;
};

class report_target : public helpers::dump_target {
public:
    report_target(const helpers::CrashRecord& record, std::uint32_t pid) : record_(record), pid_(pid) {}

    bool create(const std::filesystem::path& file) override {
        out_.open(file, std::ios::out | std::ios::trunc | std::ios::binary);
        return out_.is_open();
    }

    bool write_content() override {
        out_ << "process=" << record_.process_id << "\nthread=" << record_.thread_id << "\nsignal_info=0x"
             << std::hex << record_.exception_pointers << std::dec << "\n";
        write_signal();
        out_ << "--- status ---\n" << proc_file(pid_, "status");
        out_ << "--- threads ---\n";
        if (DIR* tasks = opendir(("/proc/" + std::to_string(pid_) + "/task").c_str())) {
            while (const dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                std::string name = proc_file(pid_, std::string("task/") + entry->d_name + "/comm");
                if (!name.empty() && name.back() == '\n') name.pop_back();
                out_ << entry->d_name << " " << name << "\n";
            }
            closedir(tasks);
        }
        out_ << "--- maps ---\n" << proc_file(pid_, "maps");
        out_.flush();
        return static_cast<bool>(out_);
    }

private:
    // The signal's details, read from the client's memory where the system allows it.
    void write_signal() {
        siginfo_t info{};
        iovec local{&info, sizeof info};
        iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(record_.exception_pointers)), sizeof info};
        if (process_vm_readv(static_cast<pid_t>(pid_), &local, 1, &remote, 1, 0) ==
            static_cast<ssize_t>(sizeof info)) {
            out_ << "signal=" << info.si_signo << "\ncode=" << info.si_code << "\nfault_address=0x" << std::hex
                 << reinterpret_cast<std::uintptr_t>(info.si_addr) << std::dec << "\n";
        } else {
            out_ << "signal=unreadable\n";
        }
    }

    helpers::CrashRecord record_;
    std::uint32_t pid_;
    std::ofstream out_;
};

class linux_system : public monitor_system {
public:
    bool snapshot_processes(std::vector<process_entry>& processes) override {
        DIR* proc = opendir("/proc");
        if (!proc) return false;
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            if (!end || *end != '\0' || pid == 0) continue;
            char target[4096];
            const ssize_t length =
                readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), target, sizeof target - 1);
            if (length <= 0) continue;  // another user's process
            const std::string path(target, static_cast<std::size_t>(length));
            const std::string name = path.substr(path.rfind('/') + 1);
            processes.push_back({static_cast<std::uint32_t>(pid), std::wstring(name.begin(), name.end())});
        }
        closedir(proc);
        return true;
    }

    std::unique_ptr<watched_process> open_process(std::uint32_t id) override {
        if (id == 0 || kill(static_cast<pid_t>(id), 0) != 0 || !process_runs(id)) return nullptr;
        return std::make_unique<linux_process>(id);
    }

    bool open_crash_mutex() override {
        // The lock file stays after its client; a lock already released (a crash handed over
        // before the monitor got here) or one left by an ended client is taken at once, and the
        // record then tells what happened.
        lock_.reset(open(plat::crash_lock_path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        return lock_.get() >= 0;
    }

    bool open_shared_memory() override {
        memory_.reset(open(plat::crash_memory_path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        return memory_.get() >= 0;
    }

    wait_outcome wait_for_crash_mutex(long long& raw) override {
        // A release and the end of the client look the same here; both count.
        int status;
        do {
            status = flock(lock_.get(), LOCK_EX);
        } while (status != 0 && errno == EINTR);
        raw = status == 0 ? 0 : errno;
        return status == 0 ? wait_outcome::released : wait_outcome::failed;
    }

    bool read_crash_record(helpers::crash_record_bytes& bytes) override {
        void* view = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, memory_.get(), 0);
        if (view == MAP_FAILED) return false;
        std::memcpy(bytes.data(), view, bytes.size());
        munmap(view, bytes.size());
        return true;
    }

    void write_dump(const helpers::CrashRecord& record, watched_process& process,
                    const std::string& pattern) override {
        report_target target(record, static_cast<linux_process&>(process).pid());
        helpers::write_dump_file(pattern, target);
    }

private:
    fd_owner lock_;
    fd_owner memory_;
};

}  // namespace

std::unique_ptr<monitor_system> make_system() { return std::make_unique<linux_system>(); }

const std::wstring& client_executable_name() {
    static const std::wstring name = L"kestrova-derav";
    return name;
}

}  // namespace crash_monitor
