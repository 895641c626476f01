#pragma once

// Devices of the program that talk HTTPS to an emulator whose certificate is made at its start,
// as a user would after adding the platform's authority to the system's: the setup tool and
// the program run in a private mount namespace in which the system's certificate bundle (the
// file libcurl reads by default) is a copy holding that certificate too. Nothing outside the
// namespace changes. Making one needs root; `error()` says so when it cannot be made, and
// KESTRO_BENCH_PLAIN_HTTP=1 runs the devices over plain HTTP instead.

#include "reliability/client_process.h"
#include "support/files.h"

#include <QProcess>

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline bool plain_http_asked() {
    const char* value = std::getenv("KESTRO_BENCH_PLAIN_HTTP");
    return value && *value && std::strcmp(value, "0") != 0;
}

class tls_trust {
public:
    // `ca_file` is the emulator's certificate; the bundle is written into `folder`.
    tls_trust(const std::string& ca_file, const std::string& folder) {
        std::string system_bundle;
        if (CURL* probe = curl_easy_init()) {
            char* file = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) system_bundle = file;
            curl_easy_cleanup(probe);
        }
        if (system_bundle.empty()) {
            error_ = "libcurl names no default certificate bundle";
            return;
        }
        const std::string bundle = folder + "/trusted-bundle.pem";
        kestro_test::write_file(bundle, kestro_test::read_file(system_bundle) + "\n" + kestro_test::read_file(ca_file));
        launcher_ = {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     "mount --bind \"$1\" \"$2\" || exit 97; shift 2; exec \"$@\"", "kestro-trust", bundle,
                     system_bundle};
        // One launch proves the namespace can be made here before any device relies on it.
        QProcess probe;
        QStringList arguments;
        for (std::size_t i = 1; i < launcher_.size(); ++i) arguments << QString::fromStdString(launcher_[i]);
        arguments << "grep" << "-qF" << QString::fromStdString(first_line_after_begin(ca_file)) << QString::fromStdString(system_bundle);
        probe.start(QString::fromStdString(launcher_.front()), arguments);
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            error_ = "no private mount namespace trusting the emulator's certificate could be made (it needs root): " +
                     probe.readAllStandardError().toStdString();
            launcher_.clear();
        }
    }

    const std::string& error() const { return error_; }
    void apply(reliability::client_process& device) const { device.set_launcher(launcher_); }

private:
    // A line of the certificate's base64 text, to find it in the bundle as the namespace shows it.
    static std::string first_line_after_begin(const std::string& pem_file) {
        const std::string text = kestro_test::read_file(pem_file);
        const auto begin = text.find("-----BEGIN CERTIFICATE-----");
        if (begin == std::string::npos) return text;
        const auto from = text.find('\n', begin) + 1;
        return text.substr(from, text.find('\n', from) - from);
    }

    std::vector<std::string> launcher_;
    std::string error_;
};

}  // namespace bench
