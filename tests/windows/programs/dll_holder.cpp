// dll_holder LIBRARY READY_FILE: loads the library and keeps it loaded, as the shell keeps an
// extension, until the ready file is deleted (or for a minute at most). Creates the ready file
// once the library is loaded; ends with 1 when it cannot be loaded.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const HMODULE library = LoadLibraryW(argv[1]);
    if (!library) return 1;
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(ready);
    for (int waited = 0; waited < 600 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++waited) Sleep(100);
    FreeLibrary(library);
    return 0;
}
