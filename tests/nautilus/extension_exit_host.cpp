// A host process of the file manager's extension library, for its test: it loads the library as
// the extension's Python side does, starts its threads with a first emblem question, waits for a
// line on its input, then exits. Its own exit goes on for a while after the library's static
// objects are gone, as a file manager's does (its interpreter, its toolkit), so that a thread of
// the library still running then would be seen using them.
//
//   extension_exit_host LIBRARY PATH

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extension_exit_host LIBRARY PATH\n");
        return 2;
    }
    // Registered before the library is loaded: runs after its static objects were destroyed.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
        return 2;
    }
    auto events_fd = reinterpret_cast<int (*)()>(::dlsym(library, "kv_events_fd"));
    auto request_emblem = reinterpret_cast<void (*)(const char*)>(::dlsym(library, "kv_request_emblem"));
    if (!events_fd || !request_emblem) {
        std::fprintf(stderr, "the library lacks its entry points\n");
        return 2;
    }
    if (events_fd() < 0) return 3;
    request_emblem(argv[2]);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
