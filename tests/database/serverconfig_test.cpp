/*
 * Pins the values a configuration and a sync task start with, and the behaviour built on them: the
 * base URL made from useSsl, apiHost and port, independent copies, and the names given to
 * enumeration values. The tests use plain objects in memory and share no state, so they can run in
 * any order. A changed default or spelling fails here first.
 */
#include "database/serverconfig.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerconfigTest, DefaultRecord) {
    // A const object without an initialiser compiles only while the type supplies its own initial
    // values, so nothing here is left indeterminate.
    const serverconfig c;
    EXPECT_EQ(c.apiHost, "");
    EXPECT_TRUE(c.useSsl);
    EXPECT_EQ(c.port, 443);
    EXPECT_TRUE(c.helper);
    EXPECT_TRUE(c.logToConsole);
    EXPECT_EQ(c.loggingLevel, 2);
    EXPECT_FALSE(c.limitUpload);
    EXPECT_EQ(c.maxUpload, 0);
    EXPECT_FALSE(c.limitDownload);
    EXPECT_FALSE(c.secureCompare);
    EXPECT_TRUE(c.startupLaunch);
    EXPECT_TRUE(c.transfersNotifications);
    EXPECT_TRUE(c.locksNotifications);
    EXPECT_TRUE(c.tasks.empty());
    EXPECT_TRUE(c.acceptReports);
    EXPECT_TRUE(c.kvTrash);
    EXPECT_FALSE(c.osTrash);
    EXPECT_TRUE(c.autoLock);
    EXPECT_FALSE(c.isConfigLocked);
    EXPECT_TRUE(c.rightsenabled);
    EXPECT_FALSE(c.proxy.useproxy);
    EXPECT_FALSE(c.proxy.proxyauto);
    EXPECT_EQ(c.proxy.port, 0);
    EXPECT_EQ(c.proxy.type, 1);
    EXPECT_EQ(c.lansync.lansyncstatus, 1);
    EXPECT_TRUE(c.lansync.usemulticast);
    EXPECT_EQ(c.lansync.multicastaddress, "239.255.0.1");
    EXPECT_EQ(c.lansync.lansyncport, 30001);
}

TEST(ServerconfigTest, NewTaskDefaults) {
    const synctask t;
    EXPECT_EQ(t.id, 0);
    EXPECT_EQ(t.local_folder, "");
    EXPECT_EQ(t.remote_folder_Id, 0);
    EXPECT_EQ(t.sync_mode, TwoWays);
    EXPECT_EQ(t.override_mode, NoOverride);
    EXPECT_EQ(t.filewatchertype, Automatic);
    EXPECT_EQ(t.initsyncpriority, "none");
}

TEST(ServerconfigTest, BaseUrl) {
    struct row {
        bool ssl;
        int port;
        const char* host;
        const char* expected;
    };
    const row rows[] = {
        {true, 443, "", "https://"},
        {true, 443, "cloud.example", "https://cloud.example"},
        {true, 80, "cloud.example", "https://cloud.example:80"},
        {false, 443, "cloud.example", "http://cloud.example:443"},
        {false, 80, "cloud.example", "http://cloud.example"},
        {true, 8443, "", "https://:8443"},
    };
    for (const row& r : rows) {
        serverconfig c;
        c.useSsl = r.ssl;
        c.port = r.port;
        c.apiHost = r.host;
        EXPECT_EQ(c.get_base_url(), r.expected);
    }
}

TEST(ServerconfigTest, CopiesAreIndependent) {
    serverconfig a;
    synctask t;
    t.local_folder = "/home/u/Sync";
    a.tasks.push_back(t);
    a.proxy.password = "secret";
    // The copy must own its task list and proxy settings. Changing and growing the list in b
    // leaves a with one task and its first folder.
    serverconfig b = a;
    b.tasks[0].local_folder = "/elsewhere";
    b.tasks.push_back(t);
    b.proxy.password = "other";
    EXPECT_EQ(a.tasks.size(), 1u);
    EXPECT_EQ(a.tasks[0].local_folder, "/home/u/Sync");
    EXPECT_EQ(a.proxy.password, "secret");
    // Self-assignment must not empty the task list.
    a = a;
    EXPECT_EQ(a.tasks.size(), 1u);
}

TEST(ServerconfigTest, EnumerationNames) {
    EXPECT_EQ(sync_mode_name(OneWayFromServer), "OneWayFromServer");
    EXPECT_EQ(sync_mode_name(OneWayFromClient), "OneWayFromClient");
    EXPECT_EQ(sync_mode_name(TwoWays), "TwoWays");
    EXPECT_EQ(override_mode_name(NoOverride), "NoOverride");
    EXPECT_EQ(override_mode_name(OverrideLocal), "OverrideLocal");
    EXPECT_EQ(override_mode_name(OverrideRemote), "OverrideRemote");
    EXPECT_EQ(override_mode_name(OverrideAuto), "OverrideAuto");
    EXPECT_EQ(file_watcher_type_name(Automatic), "Automatic");
    EXPECT_EQ(file_watcher_type_name(Poller), "Poller");
    EXPECT_EQ(file_watcher_type_name(Native), "Native");
    // A value outside the named ones yields an empty string, so callers can tell an unknown type
    // from a real name.
    EXPECT_EQ(file_watcher_type_name(static_cast<FileWatcherType>(9)), "");
}

}  // namespace
