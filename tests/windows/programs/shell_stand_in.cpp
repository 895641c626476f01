// Stands in for the desktop shell in the installer's tests: it only runs, for a bounded time,
// so that the installer can stop it and start it again.
#include <windows.h>

int main() {
    Sleep(20000);
    return 0;
}
