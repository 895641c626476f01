/*
 * Works out which proxy, if any, a client should use for a URL, testing proxies with a real
 * request before accepting them. resolve follows either the user's own settings or the system's;
 * for the latter it tries the environment, then Qt's system proxies, then automatic configuration,
 * and stops at the first that has an answer. The detectors write their candidates into the same
 * settings object that validate tests, so values of a failed candidate can remain there.
 * resolve_copy therefore works on a copy, and apply sets or clears the client's proxy from its
 * result.
 */
#include "api/proxy_resolution.h"

#include "api/apifunctions.h"
#include "api/curl_client.h"
#include "api/translate_qstring.h"
#include "core/byte_strings.h"
#include "core/logger.h"
#include "platform/proxy_autoconfig.h"
#include "platform/proxy_environment.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <vector>

namespace proxy_resolution {

namespace {

constexpr int default_time_limit = 15;
// Atomic, so that set_test_time_limit may change it while another thread is in validate.
std::atomic<int> time_limit{default_time_limit};

std::string at(const proxyconfig& settings) {
    return settings.host + ":" + std::to_string(settings.port);
}

void log_warn(const std::string& text) { logger::instance()->log(text, loglevel::warn); }

// The first piece of the list that parses and passes its test.
bool first_that_passes(proxyconfig& settings, const proxy_probe& probe, const std::string& list,
                       bool socks_variants) {
    // An empty piece names no host, so dropping the empty ones changes nothing.
    std::vector<std::string> pieces;
    split(list, ';', pieces);
    for (const std::string& piece : pieces) {
        // parse fills the settings that validate then tests. When no piece passes, the settings
        // keep the values of the last piece that parsed, with useproxy on.
        if (parse(settings, piece) && validate(settings, probe, socks_variants)) return true;
    }
    return false;
}

// As with the other detectors, true means that the question is settled, and useproxy then says
// whether through a proxy or directly; false lets the next detector try.
bool detect_environment(proxyconfig& settings, const proxy_probe& probe) {
    const std::string host =
        QUrl(QString::fromStdString(probe.url), QUrl::TolerantMode).host().toStdString();
    const auto environment = plat::environment_proxy_settings(host);
    if (!environment) return false;
    if (!environment->enabled) {
        // A proxy switched off in the environment is an answer too: it ends the search before Qt
        // is asked.
        settings.useproxy = false;
        return true;
    }
    return first_that_passes(settings, probe, environment->server, true);
}

bool detect_qt(proxyconfig& settings, const proxy_probe& probe) {
    const QNetworkProxyQuery query(QUrl(QString::fromStdString(probe.url), QUrl::TolerantMode));
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    if (proxies.isEmpty()) {
        settings.useproxy = false;
        return true;
    }
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy) {
            // The numbers are those parse gives: 1 for "http", 4 for "socks5". An entry of any
            // other kind keeps the type the settings had.
            settings.type = 1;
        } else if (proxy.type() == QNetworkProxy::Socks5Proxy) {
            settings.type = 4;
        }
        // An entry of type NoProxy has an empty host and port 0. It is tested like the others, and
        // resolve_copy then makes it a direct connection.
        settings.host = proxy.hostName().toStdString();
        settings.port = proxy.port();
        settings.user = proxy.user().toStdString();
        settings.password = proxy.password().toStdString();
        settings.useproxy = true;
        if (validate(settings, probe, true)) return true;
    }
    settings.useproxy = false;
    return false;
}

// Automatic configuration, from a script when `script_url` is given.
bool detect_autoconfig(proxyconfig& settings, const proxy_probe& probe, const std::string& script_url) {
    const auto answer = plat::autoconfig_proxies(script_url, probe.url);
    if (!answer) return false;
    if (answer->direct) {
        // "Direct" is tested as well, without a proxy, and counts only if the expected header
        // comes back.
        settings.useproxy = false;
        return validate(settings, probe, false);
    }
    std::string list = answer->list;
    // The list may be divided by spaces as well as semicolons: "a:1 b:2" becomes "a:1;b:2", which
    // first_that_passes can split.
    std::replace(list.begin(), list.end(), ' ', ';');
    if (first_that_passes(settings, probe, list, false)) return true;
    log_warn(translate_qstring(QStringLiteral("TL2_AUTO_PROXY_WINHTTP_FAILED"))
                 .replace(QStringLiteral("%s"), QString::fromStdString(list))
                 .toStdString());
    return false;
}

bool resolve_manual(proxyconfig& settings, const proxy_probe& probe) {
    // With type 6 the host field holds the configuration script's address. A proxy found through
    // the script overwrites host and type, so resolving the caller's own settings in place would
    // lose that address; resolve_copy avoids this.
    if (settings.type == 6) {
        if (!detect_autoconfig(settings, probe, settings.host)) {
            settings.useproxy = false;
            log_warn("[PROXY] \xc3\x89""chec configuration PAC, proxy=" + at(settings));
            return false;
        }
        // The script may have answered "direct", which succeeds with useproxy off; the caller must
        // then set no proxy.
        return settings.useproxy;
    }
    settings.useproxy = true;
    if (validate(settings, probe, false)) {
        log_debug_string("[PROXY] Configuration utilisateur OK, proxy=" + at(settings));
        return true;
    }
    settings.useproxy = false;
    log_warn("[PROXY] Configuration utilisateur invalide, proxy=" + at(settings));
    return false;
}

bool resolve_system(proxyconfig& settings, const proxy_probe& probe) {
    // Only a URL names a script; a host left by a manual proxy or a failed candidate does not,
    // and automatic discovery applies then.
    const std::string script = settings.host.find("://") != std::string::npos ? settings.host : "";
    // The order is the precedence, and a detector runs only when those before it returned false.
    // The script's address is read beforehand because the detectors may overwrite the host.
    if (!detect_environment(settings, probe) && !detect_qt(settings, probe) &&
        !detect_autoconfig(settings, probe, script)) {
        log_warn("[PROXY] \xc3\x89""chec d\xc3\xa9tection configuration syst\xc3\xa8me");
        return false;
    }
    if (settings.useproxy) {
        log_debug_string("[PROXY] Configuration syst\xc3\xa8me utilis\xc3\xa9""e, proxy=" + at(settings));
        return true;
    }
    log_debug("[PROXY] Configuration syst\xc3\xa8me utilis\xc3\xa9""e, pas de proxy");
    // The same false as for a failed detection, since in both cases there is no proxy to set; only
    // the log tells them apart.
    return false;
}

// Both HTTP clients of a REST client, or one transport client.
template <class Client>
void apply(const proxyconfig& settings, Client& client, const std::string& url,
           const std::string& expected_header) {
    // The client is changed only after the search is over, and a failed search clears its proxy
    // just as a direct answer does.
    proxyconfig copy;
    if (resolve_copy(settings, url, expected_header, copy)) {
        client.set_proxy(copy.host, copy.port, copy.type, copy.user, copy.password);
    } else {
        client.clear_proxy();
    }
}

}  // namespace

// Zero or a negative number brings back the default of 15.
void set_test_time_limit(int seconds) { time_limit = seconds > 0 ? seconds : default_time_limit; }

// useproxy off wins over proxyauto: no detection runs then. True means that the settings now hold
// a proxy that passed its test.
bool resolve(proxyconfig& settings, const proxy_probe& probe) {
    if (!settings.useproxy) {
        log_debug("[PROXY] Param\xc3\xa8tres de connexion : aucun proxy d\xc3\xa9""fini");
        return false;
    }
    return settings.proxyauto ? resolve_system(settings, probe) : resolve_manual(settings, probe);
}

// Sends a GET to the probe's URL and passes when a header line of the response begins with the
// expected text, in the same letter case; the status is not looked at. An empty expected text
// matches any header line. The settings keep the type that passed, or the last one tried when none
// did.
bool validate(proxyconfig& settings, const proxy_probe& probe, bool socks_variants) {
    static const int variants[] = {4, 5, 3, 2};
    std::vector<int> candidates{settings.type};
    // Whichever SOCKS type was given, all four are tried in the order 4, 5, 3, 2, so an entry of
    // type 2 is tested as 4 first. Type 1 is tested alone.
    if (socks_variants && std::find(std::begin(variants), std::end(variants), settings.type) !=
                              std::end(variants))
        candidates.assign(std::begin(variants), std::end(variants));
    curl_client client;
    // Direct tests too: a stalled server must not hold the connecting thread for ever.
    client.set_timeout(time_limit.load());
    for (const int candidate : candidates) {
        settings.type = candidate;
        // With useproxy off the client gets no proxy, so the request tests the direct way.
        if (settings.useproxy) {
            client.set_proxy(settings.host, settings.port, candidate, settings.user,
                             settings.password);
        }
        int id = 0;
        // A request that cannot even be started ends the whole test, while a missing response only
        // moves on to the next candidate.
        if (!client.perform(&id, probe.url, http_method::get, nullptr, std::string())) return false;
        client.run();
        const auto response = client.take_response(id);
        if (!response) continue;
        for (const std::string& line : response->headers) {
            if (line.compare(0, probe.expected_header.size(), probe.expected_header) == 0)
                return true;
        }
    }
    return false;
}

bool resolve_copy(const proxyconfig& settings, const std::string& url,
                  const std::string& expected_header, proxyconfig& resolved) {
    // The caller's settings stay as the user entered them, so the next resolution starts from them
    // and not from what was detected this time.
    resolved = settings;
    // An entry without host or port was tested directly: the clients then go direct too,
    // instead of keeping whatever proxy they had.
    return resolve(resolved, proxy_probe{url, expected_header}) && !resolved.host.empty() &&
           resolved.port != 0;
}

// The REST client and the transport client share the apply template, which needs only set_proxy
// and clear_proxy of either.
void apply_to_api(const proxyconfig& settings, apifunctions& api, const std::string& url,
                  const std::string& expected_header) {
    apply(settings, api, url, expected_header);
}

void apply_to_client(const proxyconfig& settings, curl_client& client, const std::string& url,
                     const std::string& expected_header) {
    apply(settings, client, url, expected_header);
}

}  // namespace proxy_resolution
