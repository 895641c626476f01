#pragma once

// The settings record's fields, named, in one place: the round-trip tests compare records
// through this list. A field added to serverconfig, proxyconfig or lansyncconfig stops the
// build here until it is listed, so no test can silently skip it.

#include "database/serverconfig.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace dbtest {

namespace detail {

template <class T>
void expect_field(const char* name, const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        EXPECT_DOUBLE_EQ(a, b) << name;
    else
        EXPECT_EQ(a, b) << name;
}

}  // namespace detail

// Calls visit(name, member pointer) for every stored field of the record (tasks apart: they
// have their own table and tests).
template <class Visit>
void for_each_setting(Visit visit) {
    visit("apiHost", &serverconfig::apiHost);
    visit("useSsl", &serverconfig::useSsl);
    visit("port", &serverconfig::port);
    visit("accountid", &serverconfig::accountid);
    visit("username", &serverconfig::username);
    visit("firstname", &serverconfig::firstname);
    visit("lastname", &serverconfig::lastname);
    visit("email", &serverconfig::email);
    visit("access_token", &serverconfig::access_token);
    visit("refresh_token", &serverconfig::refresh_token);
    visit("helper", &serverconfig::helper);
    visit("logToConsole", &serverconfig::logToConsole);
    visit("logFile", &serverconfig::logFile);
    visit("loggingLevel", &serverconfig::loggingLevel);
    visit("limitUpload", &serverconfig::limitUpload);
    visit("maxUpload", &serverconfig::maxUpload);
    visit("limitDownload", &serverconfig::limitDownload);
    visit("maxDownload", &serverconfig::maxDownload);
    visit("secureCompare", &serverconfig::secureCompare);
    visit("startupLaunch", &serverconfig::startupLaunch);
    visit("transfersNotifications", &serverconfig::transfersNotifications);
    visit("locksNotifications", &serverconfig::locksNotifications);
    visit("acceptReports", &serverconfig::acceptReports);
    visit("kvTrash", &serverconfig::kvTrash);
    visit("osTrash", &serverconfig::osTrash);
    visit("autoLock", &serverconfig::autoLock);
    visit("isConfigLocked", &serverconfig::isConfigLocked);
    visit("rightsenabled", &serverconfig::rightsenabled);
}

template <class Visit>
void for_each_proxy_setting(Visit visit) {
    visit("proxy.useproxy", &proxyconfig::useproxy);
    visit("proxy.proxyauto", &proxyconfig::proxyauto);
    visit("proxy.host", &proxyconfig::host);
    visit("proxy.port", &proxyconfig::port);
    visit("proxy.type", &proxyconfig::type);
    visit("proxy.user", &proxyconfig::user);
    visit("proxy.password", &proxyconfig::password);
}

template <class Visit>
void for_each_lansync_setting(Visit visit) {
    visit("lansync.lansyncstatus", &lansyncconfig::lansyncstatus);
    visit("lansync.usemulticast", &lansyncconfig::usemulticast);
    visit("lansync.multicastaddress", &lansyncconfig::multicastaddress);
    visit("lansync.lansyncport", &lansyncconfig::lansyncport);
}

// Structured bindings name every data member: a record with one more or one fewer member no
// longer compiles here, so the lists above cannot fall behind.
namespace detail {
inline void members_are_listed(const serverconfig& c, const proxyconfig& p, const lansyncconfig& l) {
    [[maybe_unused]] const auto& [f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31] = c;  // 28 listed, plus tasks, proxy, lansync
    [[maybe_unused]] const auto& [p1, p2, p3, p4, p5, p6, p7] = p;
    [[maybe_unused]] const auto& [l1, l2, l3, l4] = l;
}
}  // namespace detail

// Every listed field of both records, each failure naming its field.
inline void expect_same_settings(const serverconfig& a, const serverconfig& b) {
    for_each_setting([&](const char* name, auto member) { detail::expect_field(name, a.*member, b.*member); });
    for_each_proxy_setting(
        [&](const char* name, auto member) { detail::expect_field(name, a.proxy.*member, b.proxy.*member); });
    for_each_lansync_setting(
        [&](const char* name, auto member) { detail::expect_field(name, a.lansync.*member, b.lansync.*member); });
}

}  // namespace dbtest
