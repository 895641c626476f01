// Two devices of one account on this computer, LAN sharing turned on in each one's settings
// dialog (the first sends and receives, the second only receives), on the loopback interface:
// the second device's download of a file the first one holds takes every block from the first,
// and the platform sends none of the file's bytes.

#include "reliability/client_process.h"
#include "reliability/platform_side.h"
#include "reliability/tree.h"

#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/lansynctabsettings.h"
#include "gui/settings/settings_dialog_services.h"
#include "gui/settings/settingwidget.h"
#include "platform/lan_interface.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/lan_manager.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int local_tab = 6;

int free_udp_port() {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

// While it lives, this process's configuration is the device's: the settings dialog opened here
// reads and saves the device's config.db, as the device's own dialog does.
class device_configuration {
public:
    explicit device_configuration(const std::string& device_dir) {
        const std::string home = device_dir + "/home";
        const std::map<const char*, std::string> places{{"HOME", home},
                                                        {"XDG_CONFIG_HOME", home + "/.config"},
                                                        {"XDG_DATA_HOME", home + "/.local/share"},
                                                        {"XDG_CACHE_HOME", home + "/.cache"}};
        for (const auto& [name, place] : places) {
            saved_[name] = qgetenv(name);
            qputenv(name, QByteArray::fromStdString(place));
        }
        drop_holders();
    }
    ~device_configuration() {
        drop_holders();
        // The save started this process's sharing too: only the devices share from now on.
        lan_manager::destroy_instance();
        for (const auto& [name, value] : saved_) qputenv(name, value);
    }

private:
    static void drop_holders() {
        configurationmanager::destroy_instance();
        databasemanager::destroy_instance();
    }
    std::map<const char*, QByteArray> saved_;
};

// The device's settings dialog, as the tray's Settings entry opens it: the Local page's box
// turns LAN sharing on (receiving only), and its advanced options' "Send and receive" makes the
// device serve too. `port` is stored first, as the page keeps the port it does not show.
void turn_lan_sharing_on(const reliability::client_process& device, int port, bool serve) {
    device_configuration scope(device.folder());
    configurationmanager* holder = configurationmanager::instance();
    lansyncconfig lan;
    lan.lansyncport = port;
    holder->set_lan_sync_settings(lan);
    ASSERT_TRUE(holder->save());

    install_settings_dialog_services();
    seam<settings_dialog>::get()->open_all_pages();
    SettingWidget* widget = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<SettingWidget*>(); found && top->isVisible()) widget = found;
    ASSERT_NE(widget, nullptr);
    QToolButton* tab = widget->tabButton(local_tab);
    ASSERT_NE(tab, nullptr) << "no Local tab";
    tab->click();
    auto* page = qobject_cast<LanSyncTabSettings*>(widget->pages()->currentWidget());
    ASSERT_NE(page, nullptr);
    page->enableSwitch()->click();
    if (serve) {
        page->optionsButton()->click();
        page->sendReceiveChoice()->click();
    }
    widget->window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    seam<settings_dialog>::clear();

    // What the device's own program would have done at the save.
    EXPECT_TRUE(lan_manager::instance()->is_running());
    holder->reload();
    serverconfig saved;
    holder->get_config(&saved);
    EXPECT_EQ(saved.lansync.lansyncstatus, serve ? 3 : 2);
    EXPECT_EQ(saved.lansync.lansyncport, port);
}

struct logged_request {
    std::string method;
    std::string target;
};

std::vector<logged_request> requests_since(const kestro_test::Emulator& emulator, int since) {
    const auto reply = emulator.control("GET", "requests?bodies=0&since=" + std::to_string(since));
    std::vector<logged_request> out;
    for (const auto& value :
         QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray()) {
        const QJsonObject entry = value.toObject();
        out.push_back({entry["method"].toString().toStdString(), entry["target"].toString().toStdString()});
    }
    return out;
}

int last_seq(const kestro_test::Emulator& emulator) {
    const auto reply = emulator.control("GET", "requests?bodies=0");
    int last = 0;
    for (const auto& value :
         QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object()["requests"].toArray())
        last = std::max(last, value.toObject()["seq"].toInt());
    return last;
}

bool is_content_request(const logged_request& r) {
    return r.target.rfind("/api/file/", 0) == 0 && r.target.find("/download") != std::string::npos;
}

// Polls, without a fixed sleep, until `done`; false once a device ended or the time is up.
bool wait_for(reliability::client_process& a, reliability::client_process& b, const std::function<bool()>& done,
              std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (!a.running() || !b.running() || std::chrono::steady_clock::now() >= give_up) return false;
        QThread::msleep(50);
    }
    return true;
}

std::string random_content(std::size_t size) {
    std::mt19937 generator(76);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(generator() & 0xFF);
    return content;
}

TEST(ReliabilityLanSharing, TheSecondDeviceTakesTheFilesBlocksFromTheFirstAndNoneFromThePlatform) {
    translations::instance()->load_language("en");
    // The dialog's saves here share on loopback too; the devices are told by their environment.
    plat::set_lan_interface_address("127.0.0.1");
    qputenv("KESTRO_LAN_INTERFACE", "127.0.0.1");

    kestro_test::Emulator emulator;
    const std::string dir = kestro_test::make_temp_dir("lan");
    reliability::client_process a(dir + "/a"), b(dir + "/b");
    for (reliability::client_process* device : {&a, &b})
        ASSERT_EQ(device->configure(emulator.port(), "alice", "secret"), "");
    const int port = free_udp_port();
    turn_lan_sharing_on(a, port, true);
    if (HasFatalFailure()) return;
    turn_lan_sharing_on(b, port, false);
    if (HasFatalFailure()) return;

    // Three blocks and part of a fourth, made on the first device and sent to the platform.
    const std::string content = random_content(3 * 1024 * 1024 + 123457);
    a.start();
    kestro_test::write_file(a.sync_root() + "/shared.bin", content);
    reliability::platform_side platform(emulator, "alice");
    ASSERT_TRUE(platform.attach("Kestrova Derav"));
    const std::string md5 = reliability::local_tree(a.sync_root()).files["shared.bin"];
    ASSERT_TRUE(wait_for(
        a, a,
        [&] {
            reliability::tree held;
            return platform.read(held) && held.files["shared.bin"] == md5;
        },
        std::chrono::seconds(120)))
        << a.log_text();
    const int since = last_seq(emulator);

    b.start();
    const std::string arrived = b.sync_root() + "/shared.bin";
    ASSERT_TRUE(wait_for(
        a, b,
        [&] { return QFileInfo::exists(QString::fromStdString(arrived)) && kestro_test::read_file(arrived) == content; },
        std::chrono::seconds(120)))
        << b.log_text();

    int whole_or_ranged = 0;
    int probes = 0;
    int digests = 0;
    for (const logged_request& r : requests_since(emulator, since)) {
        if (is_content_request(r) && r.method == "GET") ++whole_or_ranged;
        if (is_content_request(r) && r.method == "HEAD") ++probes;
        if (r.target.rfind("/api/hash/", 0) == 0) ++digests;
    }
    EXPECT_EQ(whole_or_ranged, 0) << "the platform sent the file's bytes";
    EXPECT_GE(digests, 1) << "the download planned its blocks";
    EXPECT_EQ(probes, 1) << "the platform is told of the download it did not serve";
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
    EXPECT_EQ(a.crash_signs() + b.crash_signs(), "");
}

}  // namespace
