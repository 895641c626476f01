#include "app/single_instance.h"
#include "core/registry_utils.h"
#include "platform/instance_lock.h"
#include "support/sandbox.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace {

synctask task_at(const std::string& folder) {
    synctask task;
    task.local_folder = folder;
    return task;
}

TEST(SingleInstance, OneHolderPerUserAndTheLockGoesWithItsHolder) {
    plat::instance_lock first;
    plat::instance_lock second;
    EXPECT_TRUE(acquire_instance_mutex(first));
    EXPECT_FALSE(acquire_instance_mutex(second));
    first.release();
    EXPECT_TRUE(acquire_instance_mutex(second));
}

// A run that ended without its clean-up (a crash, a kill, a power loss) left its port published;
// until the new run listens, that port may be anyone's. The new holder of the lock takes it back.
TEST(SingleInstance, TheNewHolderRemovesThePortAnEarlierRunLeft) {
    ASSERT_TRUE(registry_write_port(6061));
    plat::instance_lock lock;
    ASSERT_TRUE(acquire_instance_mutex(lock));
    int port = 0;
    EXPECT_FALSE(registry_read_port(&port)) << "still published: " << port;

    // A second start finds the lock held and leaves the running client's port alone.
    ASSERT_TRUE(registry_write_port(6062));
    plat::instance_lock second;
    EXPECT_FALSE(acquire_instance_mutex(second));
    ASSERT_TRUE(registry_read_port(&port));
    EXPECT_EQ(port, 6062);
}

// A lock file that cannot be made never keeps the client from starting.
TEST(SingleInstance, AnUnavailableLockLetsTheClientStart) {
    const std::string missing = kestro_test::make_temp_dir("runtime") + "/gone";
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(missing));
    plat::instance_lock lock;
    std::string reason;
    EXPECT_EQ(lock.acquire(instance_mutex_name(), reason), plat::instance_lock_result::unavailable);
    EXPECT_FALSE(reason.empty());
    ASSERT_TRUE(registry_write_port(6063));
    EXPECT_TRUE(acquire_instance_mutex(lock));
    int port = 0;
    EXPECT_TRUE(registry_read_port(&port)) << "without the lock another run may be listening there";
}

struct folder_case {
    std::vector<std::string> tasks;
    bool default_config;
    std::string opened;
};

TEST(SingleInstance, TheFolderASecondStartOpens) {
    const std::vector<folder_case> cases{
        {{}, false, ""},
        {{"/data/Sync/A"}, true, ""},
        {{"/data/Sync/A"}, false, "/data/Sync/A"},
        {{"/data/Sync/A", "/data/Sync/B"}, false, "/data/Sync"},
        {{"/data/Sync/A", "/other/B"}, false, "/data/Sync/A"},
    };
    for (const folder_case& c : cases) {
        serverconfig config;
        for (const std::string& folder : c.tasks) config.tasks.push_back(task_at(folder));
        EXPECT_EQ(second_instance_folder(config, c.default_config), c.opened) << c.tasks.size();
    }
}

TEST(SingleInstance, TheRunningClientIsPokedOnItsPublishedPort) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(registry_write_port(server.serverPort()));
    auto poke = std::async(std::launch::async, [] { bring_running_instance_to_front(); });
    ASSERT_TRUE(server.waitForNewConnection(10000));
    QTcpSocket* socket = server.nextPendingConnection();
    QByteArray line;
    while (!line.contains('\n') && socket->waitForReadyRead(10000)) line += socket->readAll();
    poke.get();
    EXPECT_EQ(line, QByteArray("b|\n"));
    delete socket;
}

TEST(SingleInstance, NoPublishedPortNoConnection) {
    registry_delete_port();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    bring_running_instance_to_front();
    EXPECT_FALSE(server.hasPendingConnections());
}

}  // namespace
