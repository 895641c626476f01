/*
 * Writes a minidump through MiniDumpWriteDump, leaving the order of steps to write_dump_file. That
 * function has minidump_target create the file and then fill it; while it is filled,
 * minidump_callback puts each item to offer_to_dump.
 */
#include "win32/minidump.h"

#include "core/dump_file.h"

// dbghelp.h needs the base types first.
#include <dbghelp.h>

namespace helpers {
namespace {

BOOL CALLBACK minidump_callback(PVOID, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output) {
    if (!input || !output) return FALSE;
    std::uint32_t* flags = nullptr;
    std::uint32_t module_flags = 0;
    // ModuleWriteFlags shares a union with the answers to other callback types, so it is read and
    // written back for modules only. The copy is needed because ULONG and std::uint32_t are
    // different types to a pointer.
    if (input->CallbackType == ModuleCallback) {
        module_flags = output->ModuleWriteFlags;
        flags = &module_flags;
    }
    const bool offered = offer_to_dump(input->CallbackType, flags);
    if (flags) output->ModuleWriteFlags = module_flags;
    return offered ? TRUE : FALSE;
}

class minidump_target : public dump_target {
public:
    minidump_target(const CrashRecord& record, HANDLE process, bool client_pointers)
        : record_(record), process_(process), client_pointers_(client_pointers) {}
    ~minidump_target() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    bool create(const std::filesystem::path& file) override {
        // Share mode 0 keeps others from opening the file until the destructor closes it.
        file_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        return file_ != INVALID_HANDLE_VALUE;
    }

    bool write_content() override {
        MINIDUMP_EXCEPTION_INFORMATION exception{};
        exception.ThreadId = record_.thread_id;
        exception.ExceptionPointers =
            reinterpret_cast<PEXCEPTION_POINTERS>(static_cast<ULONG_PTR>(record_.exception_pointers));
        // TRUE makes the writer read the pointers from the dumped process's memory instead of the
        // caller's.
        exception.ClientPointers = client_pointers_ ? TRUE : FALSE;
        MINIDUMP_CALLBACK_INFORMATION callback{};
        callback.CallbackRoutine = minidump_callback;
        callback.CallbackParam = nullptr;
        // MiniDumpScanMemory makes the writer flag modules that stack memory refers to, the flag
        // offer_to_dump tests before dropping an image.
        const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpWithIndirectlyReferencedMemory | MiniDumpScanMemory);
        // A record with pointers 0 gives a dump without exception information.
        return MiniDumpWriteDump(process_, record_.process_id, file_, type,
                                 record_.exception_pointers != 0 ? &exception : nullptr, nullptr,
                                 &callback) != FALSE;
    }

private:
    CrashRecord record_;
    // Borrowed: the caller keeps ownership, and the destructor closes file_ alone.
    HANDLE process_;
    bool client_pointers_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

bool write_minidump(const CrashRecord& record, HANDLE process, const std::filesystem::path& pattern,
                    bool client_pointers) {
    minidump_target target(record, process, client_pointers);
    write_dump_file(pattern, target);
    return true;
}

}  // namespace helpers
