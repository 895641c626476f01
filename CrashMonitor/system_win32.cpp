/*
 * Implements monitor_system with Windows handles. The client's named mutex and shared memory are
 * opened first and kept in windows_system, since the wait and the record read work on those stored
 * handles. A process is carried as a windows_process, whose handle serves both the exit code and
 * the minidump. Each handle belongs to a handle_owner and is closed with it.
 */
#include "system.h"

#include "win32/minidump.h"
#include "win32/text.h"

#include <windows.h>
#include <tlhelp32.h>

namespace crash_monitor {
namespace {

// Sole owner of a handle; copying is barred because two owners would close it twice. Both null and
// INVALID_HANDLE_VALUE count as empty, as Windows calls differ in which one they return on
// failure.
class handle_owner {
public:
    explicit handle_owner(HANDLE handle = nullptr) : handle_(handle) {}
    ~handle_owner() { reset(); }
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    void reset(HANDLE handle = nullptr) {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

class windows_process : public watched_process {
public:
    explicit windows_process(HANDLE handle) : handle_(handle) {}
    bool exit_code(std::uint32_t& code) override {
        DWORD value = 0;
        // The open handle keeps the process object alive, so the code stays readable after the
        // client has ended.
        if (!GetExitCodeProcess(handle_.get(), &value)) return false;
        code = value;
        return true;
    }
    HANDLE handle() const { return handle_.get(); }

private:
    handle_owner handle_;
};

class windows_system : public monitor_system {
public:
    bool snapshot_processes(std::vector<process_entry>& processes) override {
        handle_owner snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the structure's size is filled in beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
            processes.push_back({entry.th32ProcessID, entry.szExeFile});
        return true;
    }

    std::unique_ptr<watched_process> open_process(std::uint32_t id) override {
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, TRUE, id);
        if (!process) return nullptr;
        return std::make_unique<windows_process>(process);
    }

    bool open_crash_mutex() override {
        // Opens an existing mutex and does not create one, so failure shows that no client has set
        // it up. SYNCHRONIZE is the right that waiting requires.
        mutex_.reset(OpenMutexW(SYNCHRONIZE, FALSE, L"KV_ROZUR_CRASH_MUTEX"));
        return static_cast<bool>(mutex_);
    }

    bool open_shared_memory() override {
        mapping_.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"KV_ROZUR_CRASH_SHARED_MEMORY"));
        return static_cast<bool>(mapping_);
    }

    wait_outcome wait_for_crash_mutex(long long& raw) override {
        const DWORD result = WaitForSingleObject(mutex_.get(), INFINITE);
        // Kept for the caller's log; a failed wait gives WAIT_FAILED, which shows as 4294967295.
        raw = static_cast<long long>(result);
        // Held from here to the end of the process, as a released or abandoned mutex is.
        if (result == WAIT_OBJECT_0) return wait_outcome::released;
        // The owning thread ended without releasing the mutex; the wait still succeeds and passes
        // on ownership.
        if (result == WAIT_ABANDONED) return wait_outcome::abandoned;
        return wait_outcome::failed;
    }

    bool read_crash_record(helpers::crash_record_bytes& bytes) override {
        void* view = MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, bytes.size());
        if (!view) return false;
        // Copied out before the view is unmapped, after which the address is no longer valid.
        CopyMemory(bytes.data(), view, bytes.size());
        UnmapViewOfFile(view);
        return true;
    }

    void write_dump(const helpers::CrashRecord& record, watched_process& process,
                    const std::string& pattern) override {
        // The cast holds because open_process above creates only windows_process objects; a
        // process from another implementation must not be passed in.
        auto& windows = static_cast<windows_process&>(process);
        // The exception information lies in the client's memory.
        helpers::write_minidump(record, windows.handle(), helpers::ansi_to_wide(pattern), true);
    }

private:
    handle_owner mutex_;
    handle_owner mapping_;
};

}  // namespace

std::unique_ptr<monitor_system> make_system() { return std::make_unique<windows_system>(); }

// Compared without regard to ASCII case, but otherwise in full, including the space and the
// extension.
const std::wstring& client_executable_name() {
    static const std::wstring name = L"kestrova rozur.exe";
    return name;
}

}  // namespace crash_monitor
