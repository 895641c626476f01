#pragma once

// The process's entry: OpenSSL and libcurl made ready, the arguments pre-scanned, then the
// relay of a sign-in redirect, the service, or the desktop program.
int process_main(int argc, char** argv);
