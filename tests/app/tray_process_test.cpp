// The real program's tray, as a freedesktop tray host sees it: on a display of its own, with a
// session bus on which this test is the host, the program's icon follows the platform's outage
// and return, and the icon's menu opens the error list's window.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "core/digests.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QColor>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// The watcher a tray host publishes; the program registers its icon with it.
class tray_host : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path alone names an item of the caller's own connection.
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
        emit StatusNotifierItemRegistered(items_.last());
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

// True once the condition holds; the host's bus is served meanwhile.
bool wait_until(const std::function<bool()>& condition, int seconds = 120) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(50);
    }
    return condition();
}

struct menu_entry {
    int id;
    QString label;
};

void read_layout(const QDBusArgument& argument, std::vector<menu_entry>& entries) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        read_layout(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
    entries.push_back({id, properties.value(QStringLiteral("label")).toString()});
}

class TrayProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(QStringLiteral("/usr/bin/Xvfb")).isExecutable() ||
            !QFileInfo(QStringLiteral("/usr/bin/dbus-daemon")).isExecutable())
            GTEST_SKIP() << "needs Xvfb and dbus-daemon";
        const std::string base = kestro_test::make_temp_dir("tray");
        // A display number no other X server holds.
        for (display = 90 + static_cast<int>(getpid() % 400);; ++display)
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
                break;
        xserver.start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral(":%1").arg(display), "-screen", "0",
                                                        "1024x768x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xserver.waitForStarted(10000));
        ASSERT_TRUE(wait_until(
            [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); }, 20));
        bus_address = QStringLiteral("unix:path=%1/bus").arg(QString::fromStdString(base));
        bus.start(QStringLiteral("/usr/bin/dbus-daemon"),
                  {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--address=" + bus_address});
        ASSERT_TRUE(bus.waitForStarted(10000));
        ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(QString::fromStdString(base + "/bus")); }, 20));
        connection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_address, "tray-host"));
        ASSERT_TRUE(connection->isConnected()) << connection->lastError().message().toStdString();
        ASSERT_TRUE(connection->registerObject("/StatusNotifierWatcher", &host,
                                               QDBusConnection::ExportAllSlots |
                                                   QDBusConnection::ExportAllSignals |
                                                   QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(connection->registerService("org.kde.StatusNotifierWatcher"));

        // The events of the platform wait a second at most, so that an outage is met soon.
        emulator.control("PUT", "settings", R"({"event_hold_seconds":1})");
        sync_root = kestro_test::make_temp_dir("home") + "/Kestrova Derav";
        const std::string password_file = kestro_test::make_temp_dir("secret") + "/password";
        kestro_test::write_file(password_file, "secret\n");
        QProcess setup;
        setup.start(KESTRO_SETUP_TOOL,
                    {"--host", "127.0.0.1", "--port", QString::number(emulator.port()), "--login", "alice",
                     "--password-file", QString::fromStdString(password_file), "--local",
                     QString::fromStdString(sync_root)});
        ASSERT_TRUE(setup.waitForFinished(60000));
        ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
    }

    void TearDown() override {
        if (program) {
            ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
            if (!program->waitForFinished(60000)) program->kill();
        }
        if (connection) QDBusConnection::disconnectFromBus("tray-host");
        for (QProcess* process : {&bus, &xserver})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000)) process->kill();
            }
    }

    void start_program() {
        program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", QStringLiteral(":%1").arg(display));
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus_address);
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->setStandardOutputFile(QString::fromStdString(kestro_test::make_temp_dir("out") + "/stdout"));
        program->start(KESTRO_PROGRAM, QStringList());
        ASSERT_TRUE(program->waitForStarted(10000));
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(item(), path, interface, method);
        message.setArguments(arguments);
        return connection->call(message, QDBus::Block, 10000);
    }

    QString item() const { return host.registeredItems().value(0); }

    QVariant item_property(const QString& name) {
        const QDBusMessage reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.kde.StatusNotifierItem"), name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // The icon's largest image as the host receives it (ARGB32 in network byte order).
    QImage icon_image() {
        const QVariant pixmaps = item_property("IconPixmap");
        if (!pixmaps.canConvert<QDBusArgument>()) return {};
        const QDBusArgument argument = pixmaps.value<QDBusArgument>();
        QImage largest;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
            if (width <= largest.width() || bytes.size() != width * height * 4) continue;
            QImage image(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const auto* p =
                        reinterpret_cast<const unsigned char*>(bytes.constData()) + 4 * (y * width + x);
                    image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
            largest = image;
        }
        argument.endArray();
        return largest;
    }

    // The pixels of a colour: the logo's red, which a client that synchronises nothing shows
    // greyed, or the green of the up-to-date badge.
    int pixels(const std::function<bool(const QColor&)>& of_colour) {
        const QImage image = icon_image();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 128 && of_colour(c)) ++count;
            }
        return count;
    }
    int red_pixels() {
        return pixels([](const QColor& c) { return c.red() > 170 && c.green() < 110 && c.blue() < 110; });
    }
    int green_pixels() {
        return pixels([](const QColor& c) { return c.green() > 130 && c.red() < 110 && c.blue() < 130; });
    }
    // The orange of the warning's badge.
    int orange_pixels() {
        return pixels([](const QColor& c) {
            return c.red() > 200 && c.green() > 110 && c.green() < 170 && c.blue() < 90;
        });
    }
    // The blue of the syncing badge.
    int blue_pixels() {
        return pixels([](const QColor& c) { return c.blue() > 180 && c.red() < 110 && c.green() < 160; });
    }

    // The files of the synced folder on the platform, with their digests.
    std::map<std::string, std::string> remote_files() {
        const auto account = platform.get_account_infos();
        std::map<std::string, std::string> files;
        if (!account.first || account.first->roots.empty()) return files;
        const folder_tree_result top = platform.get_folder_tree(account.first->roots.front(), 0, 0);
        if (top.code != API_OK || !top.tree) return files;
        for (const FolderInfo* folder : top.tree->folders)
            if (folder->name == "Kestrova Derav") {
                const folder_tree_result listed = platform.get_folder_tree(folder->id, 0, 0);
                if (listed.code == API_OK && listed.tree)
                    for (const FileInfo* file : listed.tree->files) files[file->name] = file->hash;
            }
        return files;
    }

    std::vector<menu_entry> menu() {
        const QString path = item_property("Menu").value<QDBusObjectPath>().path();
        if (path.isEmpty()) return {};
        const QDBusMessage reply = call(path, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
        std::vector<menu_entry> entries;
        read_layout(reply.arguments().at(1).value<QDBusArgument>(), entries);
        return entries;
    }

    void click(const QString& label) {
        const QString path = item_property("Menu").value<QDBusObjectPath>().path();
        for (const menu_entry& entry : menu())
            if (entry.label == label) {
                call(path, "com.canonical.dbusmenu", "Event",
                     {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
                return;
            }
        ADD_FAILURE() << "no entry " << label.toStdString();
    }

    // The titles of the program's windows on the display.
    std::string window_titles() {
        QProcess list;
        list.start("xwininfo", {"-root", "-tree", "-display", QStringLiteral(":%1").arg(display)});
        list.waitForFinished(10000);
        return list.readAllStandardOutput().toStdString();
    }

    // The end of the program's log, to tell why a state was not reached.
    std::string log_tail() {
        const std::string log = kestro_test::read_file(qEnvironmentVariable("XDG_DATA_HOME").toStdString() +
                                                       "/Kestrova Derav/Logs/log.txt");
        return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    kestro_test::Emulator emulator;
    QProcess xserver;
    QProcess bus;
    int display = 0;
    QString bus_address;
    tray_host host;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<QProcess> program;
    std::string sync_root;
    apifunctions platform;
};

TEST_F(TrayProcessTest, TheIconFollowsAnOutageAndItsMenuOpensTheErrorList) {
    start_program();
    ASSERT_TRUE(wait_until([&] { return !item().isEmpty(); })) << "the program registered no tray icon";
    // In step: the logo in its colour with the up-to-date badge.
    ASSERT_TRUE(wait_until([&] { return red_pixels() > 0 && green_pixels() > 0; })) << log_tail();

    // The platform stops answering while the program runs: the logo greys.
    api_test::add_fault(emulator, R"({"path":".*","close":true})");
    EXPECT_TRUE(wait_until([&] { return red_pixels() == 0; })) << log_tail();
    api_test::clear_faults(emulator);
    EXPECT_TRUE(wait_until([&] { return red_pixels() > 0 && green_pixels() > 0; })) << log_tail();

    // The menu's entry opens the error list's window.
    std::vector<QString> labels;
    for (const menu_entry& entry : menu()) labels.push_back(entry.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("_Errors")), labels.end());
    const std::string shown = "\"Errors \u2014 Kestrova Derav\"";
    EXPECT_EQ(window_titles().find(shown), std::string::npos);
    // Mnemonics travel as underscores.
    click(QStringLiteral("_Errors"));
    // Named by the window and, as the desktop adds it, by the product once.
    EXPECT_TRUE(wait_until([&] { return window_titles().find(shown) != std::string::npos; }, 30)) << window_titles();
    EXPECT_EQ(window_titles().find("Kestrova Derav - "), std::string::npos) << window_titles();
}

// A burst: a file written for some seconds and hundreds of new files beside it. The tray shows
// the client at work from the first change (the watcher still waits for the written file to stand
// still) until the last file is on the platform, then up to date again.
TEST_F(TrayProcessTest, ABurstShowsSyncingFromItsFirstChangeUntilTheLastFileIsOnThePlatform) {
    platform = api_test::signed_in_client(emulator, "alice");
    start_program();
    ASSERT_TRUE(wait_until([&] { return !item().isEmpty(); })) << "the program registered no tray icon";
    ASSERT_TRUE(wait_until([&] { return red_pixels() > 0 && green_pixels() > 0; })) << log_tail();
    // Each file takes a while to go up, so that the burst lasts some seconds.
    api_test::add_fault(emulator, R"({"method":"PUT","path":"/api/sync/upload/.*","stall":0.03})");
    constexpr std::size_t burst = 300;
    const std::string written = sync_root + "/written.txt";
    std::string content;
    QElapsedTimer since;
    since.start();
    for (std::size_t i = 0; i < burst; ++i)
        kestro_test::write_file(sync_root + "/burst-" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    // The tray looks at the engine once a second; the change reaches it within a moment.
    constexpr qint64 grace_ms = 2000;
    int samples = 0;
    std::vector<qint64> up_to_date_at;
    std::map<std::string, std::string> on_platform;
    while (since.elapsed() < 120000) {
        if (since.elapsed() < 6000) {
            content += std::string(1000, static_cast<char>('a' + samples % 26));
            kestro_test::write_file(written, content);
        }
        const qint64 at = since.elapsed();
        const bool up_to_date = green_pixels() > 0;
        on_platform = remote_files();
        if (on_platform.size() == burst + 1 && on_platform["written.txt"] == md5_of_file(written)) break;
        if (at >= grace_ms) {
            ++samples;
            if (up_to_date) up_to_date_at.push_back(at);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(200);
    }
    ASSERT_EQ(on_platform.size(), burst + 1) << log_tail();
    EXPECT_GT(samples, 10);
    EXPECT_TRUE(up_to_date_at.empty()) << "shown up to date while files were still on their way, first at "
                                       << up_to_date_at.front() << " ms of " << since.elapsed() << " ms, "
                                       << up_to_date_at.size() << " of " << samples << " looks";
    EXPECT_TRUE(wait_until([&] { return green_pixels() > 0 && blue_pixels() == 0; }, 30)) << log_tail();
}

// What the client refuses or skips stays on the disk, unsent: a link to a file outside and a name
// the platform refuses. The tray warns while they are there, and is up to date again once the
// link is removed and the file renamed, which sends it.
TEST_F(TrayProcessTest, RefusedAndSkippedEntriesShowAWarningUntilTheirCausesAreGone) {
    platform = api_test::signed_in_client(emulator, "alice");
    start_program();
    ASSERT_TRUE(wait_until([&] { return !item().isEmpty(); })) << "the program registered no tray icon";
    ASSERT_TRUE(wait_until([&] { return red_pixels() > 0 && green_pixels() > 0; })) << log_tail();
    ASSERT_EQ(orange_pixels(), 0);

    const std::string outside = kestro_test::make_temp_dir("outside") + "/secret.txt";
    kestro_test::write_file(outside, "outside");
    ASSERT_EQ(::symlink(outside.c_str(), (sync_root + "/to-secret").c_str()), 0);
    kestro_test::write_file(sync_root + "/what?.txt", "a name the platform refuses");
    kestro_test::write_file(sync_root + "/fine.txt", "sent");
    ASSERT_TRUE(wait_until([&] { return remote_files().count("fine.txt") == 1; })) << log_tail();
    // In colour (the client works), with the warning's badge instead of the up-to-date one.
    EXPECT_TRUE(wait_until([&] { return orange_pixels() > 0 && green_pixels() == 0 && red_pixels() > 0; }, 30))
        << log_tail();
    EXPECT_EQ(remote_files().count("what?.txt"), 0u);

    ASSERT_EQ(::rename((sync_root + "/what?.txt").c_str(), (sync_root + "/what.txt").c_str()), 0);
    ASSERT_EQ(::unlink((sync_root + "/to-secret").c_str()), 0);
    EXPECT_TRUE(wait_until([&] { return remote_files().count("what.txt") == 1; })) << log_tail();
    EXPECT_TRUE(wait_until([&] { return green_pixels() > 0 && orange_pixels() == 0; }, 30)) << log_tail();
}

}  // namespace

#include "tray_process_test.moc"
