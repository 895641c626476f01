// shell_stand_in [READY_FILE]: stands in for the desktop shell in the installer's tests. It
// only runs, for a bounded time, so that the installer can stop it and start it again; it
// creates the ready file, when given one, once it runs.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) {
        const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    Sleep(20000);
    return 0;
}
