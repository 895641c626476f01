// The settings dialog's Local page, offscreen, on the real configuration database: what it shows
// of the stored LAN settings and what it reads back, the warning that devices of the local
// network can read the blocks sent, and its save, which stores the settings and starts or stops
// LAN sharing at once, in the mode saved, on the loopback interface.

#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/lansynctabsettings.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settings_dialog_services.h"
#include "gui/settings/settingwidget.h"
#include "platform/lan_interface.h"
#include "support/files.h"
#include "transfers/lan_manager.h"
#include "transfers/lan_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// Most tests go through the whole dialog: they edit the Local page, close the window, which saves,
// and then read config.db and the lan_manager singleton. The last two use a bare
// LanSyncTabSettings to check the mapping between form and settings. Status 1 means off, 2
// receiving only and 3 sending and receiving. Configuration, language and lan_manager are shared
// by the process, so SetUp resets the first two and TearDown stops sharing. The constant is the
// index tabButton takes for the Local page.
constexpr int local_tab = 6;

// Carries out deletions queued with deleteLater at once; the tests run outside the application's
// event loop, where these would stay queued.
void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A port no other socket of this machine uses at the moment.
int free_udp_port() {
    boost::asio::io_context context;
    // Port 0 lets the system pick a free one. The socket closes on return, so the LAN server can
    // bind the port, but nothing reserves it until then.
    boost::asio::ip::udp::socket socket(context, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

// The dialog as the tray's Settings entry opens it.
SettingWidget* open_from_main_menu() {
    seam<settings_dialog>::get()->open_all_pages();
    // The visibility check skips a window that is closed but not yet deleted.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<SettingWidget*>(); found && top->isVisible()) return found;
    return nullptr;
}

// Its Local page, shown by its tab.
LanSyncTabSettings* local_page(SettingWidget* widget) {
    QToolButton* tab = widget->tabButton(local_tab);
    if (!tab) return nullptr;
    tab->click();
    // The cast gives null when the click led to another page, and the callers assert on that.
    return qobject_cast<LanSyncTabSettings*>(widget->pages()->currentWidget());
}

// Gives each test a stored login, no tasks and LAN sharing off, on a port of its own and the
// loopback interface. Tests either call edit_and_close followed by stored(), or open and close the
// dialog themselves; in both cases the window must be gone before TearDown, which checks this.
class LanPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load_language("en");
        // The address must be set before a save starts a server, so that the traffic stays on this
        // machine.
        plat::set_lan_interface_address("127.0.0.1");
        holder = configurationmanager::instance();
        holder->remove_all_tasks();
        holder->set_login_settings("platform.example", 8443, true, "42", "alice", "token", "refresh", true, "",
                                   proxyconfig(), false, true);
        lansyncconfig lan;
        // Only the port differs from the defaults, which the tests below see as status 1 and the
        // group 239.255.0.1.
        lan.lansyncport = port;
        holder->set_lan_sync_settings(lan);
        ASSERT_TRUE(holder->save());
        // open_from_main_menu gets the dialog through the seam, so the services have to be
        // installed before a test opens it.
        install_settings_dialog_services();
    }
    void TearDown() override {
        // Pending deletions run first, so that isOpen is asked about the final state.
        flush_deletions();
        EXPECT_FALSE(SettingController::isOpen());
        // The server belongs to a singleton and would otherwise keep running into the next test.
        lan_manager::instance()->stop();
    }

    // The stored settings as config.db gives them back.
    lansyncconfig stored() {
        // Without the reload the holder could answer from memory, and a save that missed the
        // database would go unnoticed.
        holder->reload();
        serverconfig c;
        holder->get_config(&c);
        return c.lansync;
    }

    // Opens the dialog from the main menu, edits its Local page, and closes the window as the
    // user does.
    void edit_and_close(const std::function<void(LanSyncTabSettings*)>& edit) {
        SettingWidget* widget = open_from_main_menu();
        ASSERT_NE(widget, nullptr);
        LanSyncTabSettings* page = local_page(widget);
        ASSERT_NE(page, nullptr);
        // Edits must come before the close, which triggers the save. The page is not used
        // afterwards, since the flush may have deleted it, so a callback must not keep the
        // pointer.
        edit(page);
        widget->window()->close();
        flush_deletions();
    }

    // The test framework builds a new fixture object per test, so each test draws its own port.
    const int port = free_udp_port();
    configurationmanager* holder = nullptr;
};

TEST_F(LanPageTest, TheLocalTabOpensFromTheMainMenuOffAndWarnsWhatTheNetworkCanRead) {
    SettingWidget* widget = open_from_main_menu();
    ASSERT_NE(widget, nullptr);
    QToolButton* tab = widget->tabButton(local_tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->isEnabled());
    EXPECT_EQ(tab->text().toStdString(), translations::instance()->tr("TL_GUI_MENU_LAN_SYNC"));
    LanSyncTabSettings* page = local_page(widget);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(page->enableSwitch()->isChecked());
    EXPECT_TRUE(page->networkReadWarning()->isVisible());
    EXPECT_EQ(page->networkReadWarning()->text().toStdString(),
              translations::instance()->tr("TL_GUI_LAN_NETWORK_READ_WARNING"));
    // While the switch is off, the advanced options cannot be opened.
    EXPECT_FALSE(page->optionsButton()->isEnabled());
    EXPECT_FALSE(page->modeOptions()->isVisible());
    widget->window()->close();
    flush_deletions();
    // Closing without an edit leaves the status at 1 and starts no server.
    EXPECT_EQ(stored().lansyncstatus, 1);
    EXPECT_FALSE(lan_manager::instance()->is_running());
}

// Each save as the user makes it, one after the other: what config.db holds afterwards and how
// LAN sharing runs in this process from then on.
TEST_F(LanPageTest, EachSaveStoresTheChoiceAndStartsOrStopsSharingAtOnce) {
    struct step {
        const char* what;
        std::function<void(LanSyncTabSettings*)> edit;
        int status;
        bool multicast;
        bool serves;
    };
    // The steps build on each other, since each one opens a dialog on what the previous one saved.
    // The status goes 1, 2, 3, 3, 1, and broadcast chosen in the third step is still stored after
    // the switch is turned off in the fourth.
    const std::vector<step> steps{
        {"the box alone turns it on, receiving only", [](LanSyncTabSettings* page) { page->enableSwitch()->click(); },
         2, true, false},
        {"the advanced options' send and receive",
         [](LanSyncTabSettings* page) {
             // A newly opened dialog hides the advanced options, so each step that needs them
             // opens them again.
             page->optionsButton()->click();
             page->sendReceiveChoice()->click();
         },
         3, true, true},
        {"broadcast instead of the group",
         [](LanSyncTabSettings* page) {
             page->optionsButton()->click();
             page->broadcastChoice()->click();
         },
         3, false, true},
        {"the box again turns it off", [](LanSyncTabSettings* page) { page->enableSwitch()->click(); }, 1, false,
         false},
    };
    int shown_status = 1;
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        // The callback runs before the window closes, so shown_status still holds the status of
        // the previous step here.
        edit_and_close([&](LanSyncTabSettings* page) {
            // The page shows what the last save stored.
            EXPECT_EQ(page->enableSwitch()->isChecked(), shown_status != 1);
            s.edit(page);
        });
        const lansyncconfig now = stored();
        EXPECT_EQ(now.lansyncstatus, s.status);
        EXPECT_EQ(now.usemulticast, s.multicast);
        EXPECT_EQ(now.multicastaddress, "239.255.0.1");
        EXPECT_EQ(now.lansyncport, port) << "the port the page does not show stays";
        lan_manager* lan = lan_manager::instance();
        // This has to be fatal: running_server() is dereferenced below and needs a running
        // manager.
        ASSERT_EQ(lan->is_running(), s.status != 1);
        if (s.status != 1) {
            // Receiving only also runs a server, but one that does not serve blocks; status 3
            // makes it serve.
            EXPECT_EQ(lan->running_server()->serves(), s.serves);
        }
        shown_status = s.status;
    }
}

TEST_F(LanPageTest, ASaveThatChangesNothingOfTheLocalPageLeavesSharingAsItRuns) {
    edit_and_close([](LanSyncTabSettings* page) { page->enableSwitch()->click(); });
    ASSERT_TRUE(lan_manager::instance()->is_running());
    // The pointer is kept for comparison alone and not dereferenced after the second save.
    const lan::server* running = lan_manager::instance()->running_server();
    // Turned off and on again before the save: the same settings.
    edit_and_close([](LanSyncTabSettings* page) {
        // Two clicks bring the switch back to on, so the save finds status 2 as before and must
        // keep the same server.
        page->enableSwitch()->click();
        page->enableSwitch()->click();
    });
    EXPECT_EQ(lan_manager::instance()->running_server(), running);
}

TEST_F(LanPageTest, AnAddressThatNamesNoMulticastGroupIsMarkedAndNeverSaved) {
    struct typed {
        const char* address;
        bool broadcast;
    };
    // The inputs are a well-formed address outside the multicast range, plain text, an IPv6 group
    // and an octet above 255. The last one is combined with broadcast, where the address is not
    // used for sending to a group.
    for (const typed& t : {typed{"10.0.0.1", false}, typed{"not an address", false}, typed{"ff02::1", false},
                           typed{"224.0.0.999", true}}) {
        SCOPED_TRACE(t.address);
        edit_and_close([&](LanSyncTabSettings* page) {
            // The first pass stores status 2, so later passes find the switch on, and a click
            // would turn sharing off.
            if (!page->enableSwitch()->isChecked()) page->enableSwitch()->click();
            page->optionsButton()->click();
            page->multicastSwitch()->click();
            page->addressField()->setText(QString::fromLatin1(t.address));
            EXPECT_EQ(page->addressField()->property("InputError").toString(), "true");
            if (t.broadcast) page->broadcastChoice()->click();
        });
        const lansyncconfig now = stored();
        // A bad address does not block the save: the status and mode are stored, and the address
        // alone keeps its old value.
        EXPECT_EQ(now.lansyncstatus, 2);
        EXPECT_EQ(now.usemulticast, !t.broadcast);
        EXPECT_EQ(now.multicastaddress, "239.255.0.1");
        EXPECT_TRUE(lan_manager::instance()->is_running()) << "on the address stored";
    }
    edit_and_close([](LanSyncTabSettings* page) {
        page->optionsButton()->click();
        page->multicastSwitch()->click();
        // The surrounding blanks are accepted and do not reach the stored value.
        page->addressField()->setText(" 239.255.7.7 ");
        EXPECT_EQ(page->addressField()->property("InputError").toString(), "false");
    });
    EXPECT_EQ(stored().multicastaddress, "239.255.7.7");
    EXPECT_TRUE(lan_manager::instance()->is_running());
}

// The setup's dialog edits the setup's own record: LAN settings land there, nothing is stored
// and nothing starts.
TEST_F(LanPageTest, WithATargetRecordTheEditsLandInTheRecordAlone) {
    // The whole file is compared, so a change to any other setting would show as well.
    const std::string before = kestro_test::read_file(get_config_db_path());
    serverconfig record;
    // The record passed here replaces the stored configuration as the target of the dialog's save.
    SettingController* controller = SettingController::open(nullptr, 255, &record);
    ASSERT_NE(controller, nullptr);
    controller->show();
    LanSyncTabSettings* page = local_page(controller->settingWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(controller->settingWidget()->tabButton(local_tab)->isEnabled());
    page->enableSwitch()->click();
    controller->settingWidget()->window()->close();
    flush_deletions();
    EXPECT_EQ(record.lansync.lansyncstatus, 2);
    // The file is read before stored() reloads the holder, right after the dialog has gone.
    EXPECT_EQ(kestro_test::read_file(get_config_db_path()), before);
    EXPECT_EQ(stored().lansyncstatus, 1);
    EXPECT_FALSE(lan_manager::instance()->is_running());
}

// In each language the tab's name and the page's texts are whole inside the dialog, the warning
// between the description and the choices, with the advanced options open too.
TEST_F(LanPageTest, EveryLanguageFitsThePageWithItsOptionsOpen) {
    // Collects the warning of each language; six different entries at the end prove that no
    // language borrows the text of another.
    std::set<QString> warnings;
    for (const char* code : {"en", "fr", "de", "es", "pt", "cn"}) {
        SCOPED_TRACE(code);
        translations::instance()->load_language(code);
        SettingWidget* widget = open_from_main_menu();
        ASSERT_NE(widget, nullptr);
        LanSyncTabSettings* page = local_page(widget);
        ASSERT_NE(page, nullptr);
        // Closing the first dialog saves the switch as on, so later languages find it on already.
        // The options button works only in that state.
        if (!page->enableSwitch()->isChecked()) page->enableSwitch()->click();
        QApplication::processEvents();
        // The tab's name, last of the bar, whole and inside the window.
        const QToolButton* tab = widget->tabButton(local_tab);
        // The button must be as wide as its text, and its right edge must lie within the window.
        EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text()));
        EXPECT_LE(tab->mapTo(widget->window(), QPoint(tab->width(), 0)).x(), widget->window()->width());
        const QLabel* warning = page->networkReadWarning();
        EXPECT_TRUE(warning->isVisible());
        // Maps a widget's lower edge into page coordinates, whichever parent the widget sits in.
        const auto bottom_in_page = [page](const QWidget* w) { return w->mapTo(page, QPoint(0, w->height())).y(); };
        EXPECT_LT(bottom_in_page(warning), page->optionsButton()->geometry().top());
        page->optionsButton()->click();
        QApplication::processEvents();
        const std::string expected = translations::tr_in_language("TL_GUI_LAN_NETWORK_READ_WARNING", code);
        // Getting the key itself back would mean that the language has no text for it.
        EXPECT_NE(expected, "TL_GUI_LAN_NETWORK_READ_WARNING");
        EXPECT_EQ(warning->text().toStdString(), expected);
        warnings.insert(warning->text());
        // The warning wraps, so its height depends on its width: a text that needs 48 pixels at
        // the present width is cut in a label 40 high.
        EXPECT_LE(warning->heightForWidth(warning->width()), warning->height());
        EXPECT_LT(bottom_in_page(warning), page->modeOptions()->geometry().top());
        EXPECT_LT(page->modeOptions()->geometry().bottom(), page->typeOptions()->geometry().top());
        EXPECT_LE(bottom_in_page(page->addressField()), page->height()) << "the address field is cut";
        for (const QWidget* choice : std::initializer_list<const QWidget*>{
                 page->receiveOnlyChoice(), page->sendReceiveChoice(), page->multicastSwitch(), page->broadcastChoice()})
            EXPECT_LE(choice->mapTo(page, QPoint(choice->width(), 0)).x(), page->width())
                << choice->objectName().toStdString() << " is cut";
        widget->window()->close();
        flush_deletions();
    }
    EXPECT_EQ(warnings.size(), 6u);
    translations::instance()->load_language("en");
}

// ---- the page alone ----

TEST_F(LanPageTest, MapsTheFormOntoTheLanSettingsAndKeepsThePort) {
    LanSyncTabSettings tab(nullptr);
    lansyncconfig settings;
    settings.lansyncstatus = 3;
    settings.usemulticast = false;
    settings.multicastaddress = "239.255.0.9";
    settings.lansyncport = 31000;
    // Values differ from the defaults in every field, so a field the form dropped would come back
    // changed.
    tab.setLanSyncSettings(settings);
    EXPECT_TRUE(tab.enableSwitch()->isChecked());
    EXPECT_TRUE(tab.sendReceiveChoice()->isChecked());
    EXPECT_TRUE(tab.broadcastChoice()->isChecked());
    // Broadcast disables the address field but keeps its content, which lanSyncSettings still
    // returns.
    EXPECT_FALSE(tab.addressField()->isEnabled());
    LanSyncSettings back = tab.lanSyncSettings();
    EXPECT_EQ(back.lansyncstatus, 3);
    EXPECT_FALSE(back.usemulticast);
    EXPECT_EQ(back.multicastaddress, "239.255.0.9");
    EXPECT_EQ(back.lansyncport, 31000);

    // Moves both choices the other way: status 3 becomes 2, and broadcast becomes multicast with
    // the address editable again.
    tab.receiveOnlyChoice()->click();
    tab.multicastSwitch()->click();
    EXPECT_TRUE(tab.addressField()->isEnabled());
    back = tab.lanSyncSettings();
    EXPECT_EQ(back.lansyncstatus, 2);
    EXPECT_TRUE(back.usemulticast);

    tab.enableSwitch()->click();
    EXPECT_FALSE(tab.optionsButton()->isEnabled());
    EXPECT_FALSE(tab.typeOptions()->isEnabled());
    // The switch outranks the mode: receiving only is still chosen, yet the status read back is 1.
    EXPECT_EQ(tab.lanSyncSettings().lansyncstatus, 1);
}

TEST_F(LanPageTest, OptionsShowOnRequestAndAnAddressOutsideMulticastIsMarked) {
    LanSyncTabSettings tab(nullptr);
    tab.show();
    EXPECT_FALSE(tab.typeOptions()->isVisible());
    tab.enableSwitch()->click();
    tab.optionsButton()->click();
    EXPECT_TRUE(tab.typeOptions()->isVisible());
    EXPECT_TRUE(tab.modeOptions()->isVisible());
    // The button that opens the options disappears once they are shown.
    EXPECT_FALSE(tab.optionsButton()->isVisible());

    EXPECT_TRUE(tab.hasValidAddress());
    // The check runs as the text changes, without a save, and a valid address takes the mark away
    // again.
    tab.addressField()->setText("10.0.0.1");
    EXPECT_FALSE(tab.hasValidAddress());
    EXPECT_EQ(tab.addressField()->property("InputError").toString(), "true");
    tab.addressField()->setText("239.255.0.1");
    EXPECT_EQ(tab.addressField()->property("InputError").toString(), "false");
}

}  // namespace
