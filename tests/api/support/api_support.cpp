/*
 * Prepares emulators for tests, then steers and inspects them through their control interface. The
 * TLS half makes two certificate pairs with the openssl tool, packs both certificates into a Qt
 * resource with rcc and registers it, once per process. The options for an HTTPS emulator start
 * from that folder, so asking for them also puts the trust in place. The other half sends control
 * requests through one status check, which records a test failure but lets the caller go on, and
 * turns the JSON log into plain structs.
 */
#include "api/support/api_support.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QResource>
#include <QString>

#include <mutex>
#include <stdexcept>

// The client's own bundle is registered when the program starts; taken away here, it comes back
// behind the test certificate the first time the client reads it. Outside any namespace, as
// Q_CLEANUP_RESOURCE requires.
static void withdraw_client_bundle() { Q_CLEANUP_RESOURCE(ca_bundle); }

namespace api_test {

namespace {

// Succeeds only if the tool started, ended by itself within 60 seconds and returned 0. A missing
// program, a crash and a timeout all come back as the same false.
bool run_tool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A self-signed pair "<stem>cert.pem" and "<stem>key.pem" in the folder for that subject.
void make_certificate(const std::string& folder, const std::string& stem, const std::string& subject,
                      const std::string& names) {
    // The key is left unencrypted by -nodes, so it can be loaded without a passphrase. The host
    // goes into subjectAltName because TLS clients match the host name there.
    if (!run_tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "30", "-subj", QString::fromStdString(subject), "-addext",
                              QString::fromStdString("subjectAltName=" + names), "-keyout",
                              QString::fromStdString(folder + "/" + stem + "key.pem"), "-out",
                              QString::fromStdString(folder + "/" + stem + "cert.pem")}))
        throw std::runtime_error("openssl could not make the test certificate");
}

// The folder holding this process's certificate pairs, both trusted: "cert.pem" for
// 127.0.0.1 and "other-cert.pem" for another host name. Made and trusted on first use.
const std::string& certificate_folder() {
    static std::once_flag once;
    static std::string folder;
    // If the lambda throws, the flag stays unset and the next caller goes through all the steps
    // again.
    std::call_once(once, [] {
        folder = kestro_test::make_temp_dir("tls-ca");
        make_certificate(folder, "", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        make_certificate(folder, "other-", "/CN=other-host.invalid", "DNS:other-host.invalid");
        // Both certificates go into the bundle, so a connection to the "other-" one can fail on
        // the host name but not for lack of trust.
        kestro_test::write_file(folder + "/bundle.pem",
                                kestro_test::read_file(folder + "/cert.pem") +
                                    kestro_test::read_file(folder + "/other-cert.pem"));
        // The alias decides the resource path: the file appears as ":/ca-bundle.crt" wherever the
        // temporary folder lies.
        const std::string qrc = folder + "/bundle.qrc";
        kestro_test::write_file(qrc, "<RCC><qresource prefix=\"/\"><file alias=\"ca-bundle.crt\">" + folder +
                                         "/bundle.pem</file></qresource></RCC>\n");
        const QString rcc = QString::fromStdString(folder + "/bundle.rcc");
        if (!run_tool(KESTRO_RCC, {"--binary", QString::fromStdString(qrc), "-o", rcc}))
            throw std::runtime_error("rcc could not pack the test certificate");
        // Has to come before registerResource, so that the test bundle is registered ahead of the
        // client's own.
        withdraw_client_bundle();
        if (!QResource::registerResource(rcc))
            throw std::runtime_error("the test certificate resource was refused");
    });
    return folder;
}

// Returns a copy, so callers may pass a temporary reply and keep the result. EXPECT_TRUE does not
// stop the test: 204 passes, while 304 is recorded as a failure and still returned.
kestro_test::ControlReply checked(const kestro_test::ControlReply& reply, const std::string& what) {
    EXPECT_TRUE(reply.status >= 200 && reply.status < 300) << what << ": " << reply.status << " "
                                                           << reply.body;
    return reply;
}

}  // namespace

void trust_test_certificates() { certificate_folder(); }

kestro_test::EmulatorOptions emulator_options(bool tls, test_certificate certificate) {
    kestro_test::EmulatorOptions options;
    options.tls = tls;
    if (tls) {
        // The emulator keeps the certificate it finds in its data folder, else makes its own.
        const std::string& source = certificate_folder();
        options.data_dir = kestro_test::make_temp_dir("emulator");
        // The data folder is still empty here, so the emulator makes a certificate that is not in
        // the registered bundle.
        if (certificate == test_certificate::unknown) return options;
        // The stem is dropped on copying: "/other-" reads other-cert.pem but writes tls/cert.pem,
        // the name used for either pair.
        const std::string stem = certificate == test_certificate::other_host ? "/other-" : "/";
        QDir().mkpath(QString::fromStdString(options.data_dir + "/tls"));
        for (const char* name : {"cert.pem", "key.pem"}) {
            kestro_test::write_file(options.data_dir + "/tls/" + name,
                                    kestro_test::read_file(source + stem + name));
        }
    }
    return options;
}

std::vector<logged_request> requests(const kestro_test::Emulator& emulator) {
    const auto reply = checked(emulator.control("GET", "requests"), "request log");
    // A body that is not valid JSON or has no "requests" array gives an empty array, and so an
    // empty result, not a crash.
    const QJsonArray entries = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
                                   .object()
                                   .value("requests")
                                   .toArray();
    std::vector<logged_request> out;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        logged_request request;
        request.method = entry.value("method").toString().toStdString();
        request.target = entry.value("target").toString().toStdString();
        request.request_line = entry.value("request_line").toString().toStdString();
        for (const QJsonValue& line : entry.value("header_lines").toArray())
            request.header_lines.push_back(line.toString().toStdString());
        // Base64 carries bodies that JSON text could not hold, and the decoded string keeps zero
        // bytes.
        request.body = QByteArray::fromBase64(entry.value("body_base64").toString().toLatin1())
                           .toStdString();
        request.status = entry.value("status").toInt();
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<timed_request> timed_requests(const kestro_test::Emulator& emulator) {
    const auto reply = checked(emulator.control("GET", "requests?bodies=0"), "request log");
    const QJsonArray entries = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
                                   .object()
                                   .value("requests")
                                   .toArray();
    std::vector<timed_request> out;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        out.push_back({entry.value("method").toString().toStdString(),
                       entry.value("target").toString().toStdString(), entry.value("status").toInt(),
                       entry.value("began").toDouble(), entry.value("ended").toDouble()});
    }
    return out;
}

void clear_requests(const kestro_test::Emulator& emulator) {
    checked(emulator.control("DELETE", "requests"), "clearing the request log");
}

void add_fault(const kestro_test::Emulator& emulator, const std::string& rule) {
    checked(emulator.control("POST", "faults", rule), "fault " + rule);
}

void clear_faults(const kestro_test::Emulator& emulator) {
    checked(emulator.control("DELETE", "faults"), "clearing the faults");
}

void set_settings(const kestro_test::Emulator& emulator, const std::string& settings) {
    checked(emulator.control("PUT", "settings", settings), "settings " + settings);
}

std::vector<std::string> lines_named(const logged_request& request, const std::string& name) {
    std::vector<std::string> out;
    const QString wanted = QString::fromStdString(name).toLower();
    for (const std::string& line : request.header_lines) {
        const QString text = QString::fromStdString(line);
        if (text.section(':', 0, 0).trimmed().toLower() == wanted) out.push_back(line);
    }
    return out;
}

}  // namespace api_test

namespace api_test {

// The seed is fixed, so the same size always gives the same bytes, and a shorter installer is a
// prefix of a longer one. The returned string is the raw content, for comparing with what was
// downloaded.
std::string publish_installer(const kestro_test::Emulator& emulator, const std::string& name,
                              std::size_t size) {
    std::string content(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : content) {
        // Unsigned arithmetic wraps modulo 2^32. The first step turns 12345 into 3554416254, whose
        // top byte is 211. The top byte is used because the low bits of such a generator repeat
        // after short periods.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const QByteArray encoded = QByteArray::fromStdString(content).toBase64();
    // Base64 text needs no JSON escaping. The name is inserted as it stands, so it must contain no
    // quotes or backslashes.
    checked(emulator.control("PUT", "update",
                             "{\"version\":\"9.9.9\",\"name\":\"" + name +
                                 "\",\"comment\":\"\",\"content_base64\":\"" +
                                 encoded.toStdString() + "\"}"),
            "installer");
    return content;
}

}  // namespace api_test
