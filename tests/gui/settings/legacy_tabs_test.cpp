// The older settings window's tabs: the General tab's record, autostart and single export; the
// bandwidth fields' limits (never wrapping, never rounding a stored limit behind the user's
// back); the proxy form's round trips and its respect of the application's own signals; the
// service tab's installer runs.

#include "legacy_test_texts.h"
#include "core/registry_utils.h"
#include "database/serverconfig.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/settings/bandwidthtabsettings.h"
#include "gui/settings/generaltabsettings.h"
#include "gui/settings/kvintvalidator.h"
#include "gui/settings/proxypanel.h"
#include "gui/settings/proxytabsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace {

// ---- General tab ----

TEST(GeneralTabTest, AFreshTabGivesItsBoxesOffAndTheThreeFixedFlagsOn) {
    GeneralTabSettings tab(nullptr);
    // Read before any loadSettings call, so these are the values the tab gives on its own. The
    // three flags that come back true do so without a stored record behind them.
    const GeneralTabValues values = tab.getSettings();
    EXPECT_FALSE(values.startup_launch);
    EXPECT_FALSE(values.transfers_notifications);
    EXPECT_TRUE(values.locks_notifications);
    EXPECT_FALSE(values.accept_reports);
    EXPECT_TRUE(values.platform_trash);
    EXPECT_TRUE(values.system_trash);
    EXPECT_FALSE(values.shell_helper);
    EXPECT_FALSE(values.auto_lock);
    EXPECT_FALSE(values.config_locked);
}

TEST(GeneralTabTest, LoadingSetsEachBoxFromItsFieldAndReadsBackTheSame) {
    GeneralTabSettings tab(nullptr);
    serverconfig config;
    // The values alternate between false and true in the order of the fields, so a box wired to
    // its neighbour's field shows up as a mismatch.
    config.startupLaunch = false;
    config.transfersNotifications = true;
    config.acceptReports = false;
    config.helper = true;
    config.autoLock = false;
    config.isConfigLocked = true;
    tab.loadSettings(config);
    const GeneralTabValues values = tab.getSettings();
    EXPECT_FALSE(values.startup_launch);
    EXPECT_TRUE(values.transfers_notifications);
    EXPECT_FALSE(values.accept_reports);
    EXPECT_TRUE(values.shell_helper);
    EXPECT_FALSE(values.auto_lock);
    EXPECT_TRUE(values.config_locked);

    // The click flips the loaded false to true, and getSettings must follow the box as it stands
    // now and not the record that was loaded.
    tab.autoLockBox()->click();
    EXPECT_TRUE(tab.getSettings().auto_lock);
}

TEST(GeneralTabTest, LoadingMakesTheAutostartEntryAgreeWithTheStoredValue) {
    GeneralTabSettings tab(nullptr);
    serverconfig config;
    // The autostart entry lives outside the tab, so the test first puts it in a known state. The
    // last load stores false, which also leaves the entry switched off afterwards.
    set_autostart(false);
    config.startupLaunch = true;
    tab.loadSettings(config);
    EXPECT_TRUE(is_autostart_enabled());
    config.startupLaunch = false;
    tab.loadSettings(config);
    EXPECT_FALSE(is_autostart_enabled());
}

TEST(GeneralTabTest, TwoQuickClicksStartOneExportAndTheButtonComesBackAfterIt) {
    GeneralTabSettings tab(nullptr);
    // The export must run off the calling thread: it blocks on the semaphore until this test
    // releases it, and on the same thread the first click would never return. That is why the
    // counter is atomic. The semaphore is shared so that the export holds it for as long as it
    // needs it.
    std::atomic<int> runs{0};
    auto release = std::make_shared<QSemaphore>(0);
    tab.setReportExport([&runs, release] {
        ++runs;
        release->acquire();
    });
    // Emitting the signal reaches the tab even when the button is disabled, unlike click(). The
    // second emission therefore tests the tab's own guard against a second export, not just the
    // disabled button.
    emit tab.exportButton()->clicked();
    emit tab.exportButton()->clicked();
    EXPECT_TRUE(tab.exportRunning());
    EXPECT_FALSE(tab.exportButton()->isEnabled());
    release->release();
    // The wait keeps the event loop turning, so a finish that is reported through events can
    // arrive. Reading the counter afterwards shows that the second click was dropped and not
    // queued.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab.exportRunning(); }, 5000));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(tab.exportButton()->isEnabled());
}

TEST(GeneralTabTest, TheUpdateButtonOnlyAsksForTheHelperUpdate) {
    GeneralTabSettings tab(nullptr);
    QSignalSpy asked(&tab, &GeneralTabSettings::updateDllButtonClicked);
    // The values are taken before the click so that the helper box can be compared: asking for the
    // update must not change the setting itself.
    const GeneralTabValues before = tab.getSettings();
    tab.updateButton()->click();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(tab.getSettings().shell_helper, before.shell_helper);
    EXPECT_FALSE(tab.exportRunning());
}

// ---- Bandwidth tab ----

TEST(KvIntValidatorTest, AcceptsOnlyWholeNumbersWithinItsBounds) {
    // The upper bound comes from the conversion to bytes: 4194303 * 1024 = 4294966272 still fits
    // in 32 bits, while 4194304 * 1024 is exactly 2^32 and would wrap to 0. Out of range and empty
    // texts are Invalid rather than Intermediate, because a line edit refuses an edit only when
    // the result is Invalid.
    KvIntValidator validator(nullptr, 1, BandwidthTabSettings::maximum_kilobytes, false);
    const struct {
        const char* text;
        QValidator::State expected;
    } cases[] = {{"", QValidator::Invalid},      {"0", QValidator::Invalid},       {"-1", QValidator::Invalid},
                 {"1", QValidator::Acceptable},  {"4194303", QValidator::Acceptable}, {"4194304", QValidator::Invalid},
                 {"200000000", QValidator::Invalid}, {"12a", QValidator::Invalid}, {"+5", QValidator::Acceptable}};
    for (const auto& c : cases) {
        // validate() takes both arguments by non-const reference, so each case needs its own
        // variables.
        QString text = QString::fromLatin1(c.text);
        int position = 0;
        EXPECT_EQ(validator.validate(text, position), c.expected) << c.text;
    }
    // The last constructor argument decides about the empty text: Acceptable here, Invalid in the
    // table above.
    KvIntValidator empty_allowed(nullptr, 1, 10, true);
    QString empty;
    int position = 0;
    EXPECT_EQ(empty_allowed.validate(empty, position), QValidator::Acceptable);
}

// Builds a record with limits in bytes, the stored unit, whereas the fields show kilobytes.
serverconfig with_limits(bool up, double up_bytes, bool down, double down_bytes) {
    serverconfig config;
    config.limitUpload = up;
    config.maxUpload = up_bytes;
    config.limitDownload = down;
    config.maxDownload = down_bytes;
    return config;
}

TEST(BandwidthTabTest, LoadsLimitsAsWholeKilobytesAndDisablesFieldsWithoutALimit) {
    BandwidthTabSettings tab(nullptr);
    tab.setBandwidthLimits(with_limits(false, 0, false, 0));
    EXPECT_FALSE(tab.uploadBox()->isChecked());
    // A stored 0 is below the field's minimum, so it appears as 1 in a disabled field.
    EXPECT_EQ(tab.uploadField()->text(), "1");
    EXPECT_FALSE(tab.uploadField()->isEnabled());
    EXPECT_FALSE(tab.downloadCaption()->isEnabled());

    tab.uploadBox()->click();
    EXPECT_TRUE(tab.uploadField()->isEnabled());
    EXPECT_TRUE(tab.uploadCaption()->isEnabled());

    // Bytes are divided by 1024, rounded down and kept within 1 to 4194303: 2600 / 1024 is about
    // 2.5 and shows 2, 1000 would give 0 and shows 1, and 5e9 would give 4882812 and shows the
    // maximum.
    const struct {
        double stored;
        const char* shown;
    } cases[] = {{500 * 1024.0, "500"}, {1000, "1"}, {2600, "2"}, {5e9, "4194303"}};
    for (const auto& c : cases) {
        tab.setBandwidthLimits(with_limits(true, c.stored, false, 0));
        EXPECT_EQ(tab.uploadField()->text(), c.shown) << c.stored;
        EXPECT_TRUE(tab.uploadField()->isEnabled());
    }
}

TEST(BandwidthTabTest, AnUneditedFieldGivesTheStoredLimitBackExactly) {
    BandwidthTabSettings tab(nullptr);
    // The fields show 2 and 1 for these limits. Converting the shown numbers back would give 2048
    // and 1024, so the tab has to return the stored bytes as long as the user has not edited the
    // field.
    tab.setBandwidthLimits(with_limits(true, 2600, true, 1000));
    BandwidthLimits limits = tab.bandwidthLimits();
    EXPECT_TRUE(limits.limit_upload);
    EXPECT_EQ(limits.max_upload, 2600u);
    EXPECT_TRUE(limits.limit_download);
    EXPECT_EQ(limits.max_download, 1000u);  // shown as 1, never read back as "no limit"

    // Selecting everything first makes the typed digits replace the old text. After an edit the
    // shown number counts: 500 * 1024 = 512000 bytes.
    tab.uploadField()->selectAll();
    QTest::keyClicks(tab.uploadField(), "500");
    limits = tab.bandwidthLimits();
    EXPECT_EQ(limits.max_upload, 500u * 1024u);
}

TEST(BandwidthTabTest, TheFieldsRefuseEditsOutOfBoundsSoNoLimitWraps) {
    BandwidthTabSettings tab(nullptr);
    tab.setBandwidthLimits(with_limits(true, 1024, true, 1024));
    TessalyLineEdit* field = tab.uploadField();
    // With the whole text selected, the typed 0 would replace the 1. The validator rejects that
    // result, so the old text stays.
    field->selectAll();
    QTest::keyClicks(field, "0");  // would leave 0
    EXPECT_EQ(field->text(), "1");
    // Moves the cursor to the end and drops the selection, so that Backspace would remove the
    // single digit.
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);  // would leave the field empty
    EXPECT_EQ(field->text(), "1");
    QTest::keyClicks(field, "x");
    EXPECT_EQ(field->text(), "1");

    field->selectAll();
    // The keys arrive one at a time and each intermediate text is validated: 419430 is within
    // bounds, and adding the final 4 would make 4194304.
    QTest::keyClicks(field, "4194304");  // one too many: the last digit is refused
    EXPECT_EQ(field->text(), "419430");
    field->selectAll();
    QTest::keyClicks(field, "4194303");
    const BandwidthLimits limits = tab.bandwidthLimits();
    // The largest accepted number gives 4294966272 bytes, 1023 below the 32-bit maximum, so the
    // multiplication does not wrap.
    EXPECT_EQ(limits.max_upload, 4194303u * 1024u);
    EXPECT_LE(static_cast<double>(limits.max_upload), static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

TEST(BandwidthTabTest, FieldsThatHoldNoNumberYetReadAsOneKilobyte) {
    BandwidthTabSettings tab(nullptr);
    // An empty field must not read as 0, so it counts as one kilobyte, 1024 bytes, while the limit
    // itself stays off.
    const BandwidthLimits limits = tab.bandwidthLimits();  // before any load: empty fields
    EXPECT_FALSE(limits.limit_upload);
    EXPECT_EQ(limits.max_upload, 1024u);
    EXPECT_EQ(limits.max_download, 1024u);
}

// ---- Proxy panel ----

proxyconfig manual(const std::string& host, int port, int type, const std::string& user = {},
                   const std::string& password = {}) {
    proxyconfig proxy;
    // The proxyauto flag keeps its default, and the panel shows such a record as the manual
    // choice.
    proxy.useproxy = true;
    proxy.host = host;
    proxy.port = port;
    proxy.type = type;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

proxyconfig read(const ProxyPanel& panel) {
    proxyconfig out;
    // The host starts with a leftover value, so a panel that skipped the field instead of clearing
    // it would be noticed by the tests that expect an empty host.
    out.host = "stale";
    panel.proxyConfig(out);
    return out;
}

TEST(ProxyPanelTest, RecordsRoundTripThroughTheForm) {
    ProxyPanel panel(nullptr, proxyconfig());
    // Port 1080 is the default and is not shown: a stored 0 reads back as 1080, while 3128 appears
    // after a colon. Type 6 holds a whole URL, which must not be cut at its colon, and its port
    // stays 0.
    const struct {
        proxyconfig stored;
        QString shown;
        std::string host;
        int port;
    } cases[] = {
        {manual("proxy.lan", 1080, 1), "proxy.lan", "proxy.lan", 1080},
        {manual("proxy.lan", 0, 1), "proxy.lan", "proxy.lan", 1080},
        {manual("proxy.lan", 3128, 4), "proxy.lan:3128", "proxy.lan", 3128},
        {manual("http://wpad.lan/proxy.pac", 0, 6), "http://wpad.lan/proxy.pac", "http://wpad.lan/proxy.pac", 0},
    };
    for (const auto& c : cases) {
        panel.setProxyConfig(c.stored);
        EXPECT_TRUE(panel.manualChoice()->isChecked());
        EXPECT_EQ(panel.serverField()->realText(), c.shown);
        const proxyconfig back = read(panel);
        EXPECT_TRUE(back.useproxy);
        EXPECT_FALSE(back.proxyauto);
        EXPECT_EQ(back.host, c.host);
        EXPECT_EQ(back.port, c.port);
        EXPECT_EQ(back.type, c.stored.type);
    }
    panel.setProxyConfig(manual("http://wpad.lan/proxy.pac", 0, 6));
    EXPECT_EQ(panel.serverCaption()->text(), "URL:");
}

TEST(ProxyPanelTest, ServerTextsAreCutAtTheFirstColonWithThePortDefaulting) {
    ProxyPanel panel(nullptr, manual("x", 0, 1));
    // The text after the first colon is read as the port up to the next colon, so host:8080:9
    // gives 8080. A port that is missing, not a number or above 65535, such as 99999, falls back
    // to 1080.
    const struct {
        const char* typed;
        std::string host;
        int port;
    } cases[] = {{"host", "host", 1080}, {"host:abc", "host", 1080}, {"host:8080", "host", 8080},
                 {"host:8080:9", "host", 8080}, {"host:99999", "host", 1080}};
    for (const auto& c : cases) {
        panel.serverField()->setText(QString::fromLatin1(c.typed));
        const proxyconfig back = read(panel);
        EXPECT_EQ(back.host, c.host) << c.typed;
        EXPECT_EQ(back.port, c.port) << c.typed;
    }
}

TEST(ProxyPanelTest, CredentialsAreReadOnlyWhenAuthenticationIsOnAndAllowed) {
    ProxyPanel panel(nullptr, manual("proxy.lan", 3128, 1, "joe", "pw"));
    EXPECT_TRUE(panel.authenticationBox()->isChecked());
    EXPECT_TRUE(panel.userField()->isEnabled());
    proxyconfig back = read(panel);
    EXPECT_EQ(back.user, "joe");
    EXPECT_EQ(back.password, "pw");

    // The entry is looked up by the type number stored as its data, so the test does not depend on
    // the order of the list.
    panel.protocolList()->setCurrentIndex(panel.protocolList()->findData(2));  // Socks4
    EXPECT_FALSE(panel.authenticationBox()->isEnabled());
    EXPECT_TRUE(panel.authenticationBox()->isChecked());  // its check state is kept
    EXPECT_FALSE(panel.userField()->isEnabled());
    // The box is still checked, yet user and password come back empty: reading depends on whether
    // the protocol allows authentication, not on the check mark alone.
    back = read(panel);
    EXPECT_EQ(back.type, 2);
    EXPECT_TRUE(back.user.empty());
    EXPECT_TRUE(back.password.empty());

    // Going back to type 1 enables the user field without another click, because the check mark
    // was kept in the meantime.
    panel.protocolList()->setCurrentIndex(panel.protocolList()->findData(1));
    EXPECT_TRUE(panel.userField()->isEnabled());
    panel.authenticationBox()->click();
    EXPECT_FALSE(panel.userField()->isEnabled());
    EXPECT_TRUE(read(panel).user.empty());
}

TEST(ProxyPanelTest, NoneAndAutomaticGiveDefaultsWhateverTheManualFieldsHold) {
    ProxyPanel panel(nullptr, manual("proxy.lan", 3128, 4, "joe", "pw"));
    // The manual fields are disabled but were filled with type 4 and port 3128. Automatic mode
    // must return none of that: the host is cleared, the port is 0 and the type is 1.
    panel.autoChoice()->click();
    EXPECT_FALSE(panel.serverField()->isEnabled());
    EXPECT_FALSE(panel.protocolList()->isEnabled());
    proxyconfig back = read(panel);
    EXPECT_TRUE(back.useproxy);
    EXPECT_TRUE(back.proxyauto);
    EXPECT_TRUE(back.host.empty());
    EXPECT_EQ(back.port, 0);
    EXPECT_EQ(back.type, 1);
    EXPECT_TRUE(back.user.empty());

    panel.noneChoice()->click();
    back = read(panel);
    EXPECT_FALSE(back.useproxy);
    EXPECT_FALSE(back.proxyauto);
    EXPECT_TRUE(back.host.empty());

    // When the two flags disagree, proxyauto decides: the panel shows automatic even though
    // useproxy is false.
    proxyconfig both;
    both.useproxy = false;
    both.proxyauto = true;
    panel.setProxyConfig(both);
    EXPECT_TRUE(panel.autoChoice()->isChecked());
}

TEST(ProxyPanelTest, AnUnknownTypeKeepsTheCurrentProtocol) {
    // Type 42 matches no protocol in the list, so the selection stays on 5 from the constructor
    // instead of becoming empty.
    ProxyPanel panel(nullptr, manual("a", 0, 5));
    panel.setProxyConfig(manual("b", 0, 42));
    EXPECT_EQ(read(panel).type, 5);
}

TEST(ProxyPanelTest, ChangingTheFormLeavesTheApplicationsFocusListenerConnected) {
    // The listener is one shared instance, so stopping and starting it gives a known connected
    // state whatever earlier tests did.
    windowfocuslistener* listener = windowfocuslistener::instance();
    listener->stop();
    listener->start();
    QSignalSpy lost(listener, &windowfocuslistener::focusLost);
    // A second, unrelated receiver of the same application signal shows whether connections other
    // than the listener's survive too.
    QObject other;
    int other_calls = 0;
    QObject::connect(qApp, &QApplication::focusChanged, &other, [&other_calls] { ++other_calls; });

    // These steps go through the changes that switch fields on and off. If one of them
    // disconnected the application's focusChanged signal as a whole, both receivers would go
    // silent and the counts below would stay 0.
    ProxyPanel panel(nullptr, proxyconfig());
    panel.manualChoice()->click();
    panel.protocolList()->setCurrentIndex(3);
    panel.authenticationBox()->click();
    panel.noneChoice()->click();

    // Both receivers still hear the application's focus changes.
    QWidget a;
    // The signal is emitted by hand with no new focus widget, which imitates the application
    // losing focus without a real window.
    emit qApp->focusChanged(&a, nullptr);
    EXPECT_EQ(other_calls, 1);
    EXPECT_EQ(lost.count(), 1);  // no window is active offscreen
    // Disconnects the shared listener again so that it does not react to focus changes in later
    // tests.
    listener->stop();
}

TEST(ProxyTabTest, ForwardsToItsPanel) {
    ProxyTabSettings tab(nullptr);
    EXPECT_EQ(tab.objectName(), "ProxyTabSettings");
    EXPECT_EQ(tab.panel()->geometry(), QRect(0, 10, 280, 325));
    // The record goes in and out through the tab, not through panel(), so both forwarding calls
    // are covered. Port 8080 differs from the default 1080, so a dropped port would be seen.
    tab.setProxyConfig(manual("proxy.lan", 8080, 1));
    proxyconfig back;
    tab.proxyConfig(back);
    EXPECT_EQ(back.host, "proxy.lan");
    EXPECT_EQ(back.port, 8080);
}

}  // namespace
