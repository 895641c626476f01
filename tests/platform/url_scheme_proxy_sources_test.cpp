// The URL-scheme registration (desktop entry and the user's default, other lines of
// mimeapps.list kept) and the proxy sources: the environment variables and libproxy.
#include "platform/proxy_autoconfig.h"
#include "platform/proxy_environment.h"
#include "platform/url_scheme.h"
#include "support/files.h"
#include "support/proxy_variables.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <utility>
#include <vector>

namespace {

using kestro_test::read_file;
using kestro_test::write_file;

using vars = kestro_test::proxy_variables::values;
using only_variables = kestro_test::proxy_variables;

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(UrlScheme, EntryAndDefaultKeepTheUsersOtherLines) {
    const std::string list = plat::mimeapps_list_path().toStdString();
    // The folder of the list need not exist yet in a new sandbox, and writing the starting content
    // needs it.
    QDir().mkpath(QFileInfo(plat::mimeapps_list_path()).absolutePath());
    write_file(list,
               "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
               "x-scheme-handler/kv-drive=old.desktop\ntext/html=browser.desktop\n");
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/opt/Kestrova Derav/kestrova-derav"));
    // The new association becomes the first line of its section, while the default is replaced
    // where it stood. The text and HTML lines of the user, and the blank line between the
    // sections, come through unchanged.
    EXPECT_EQ(read_file(list),
              "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n"
              "text/plain=editor.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/kv-drive=kestrova-derav-url.desktop\ntext/html=browser.desktop\n");
    // The program's path holds a blank, so it is quoted. The %u stands outside the quotes, as an
    // argument of its own that the desktop replaces with the link.
    EXPECT_EQ(read_file(plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString()),
              "[Desktop Entry]\nType=Application\nName=Kestrova Derav\nNoDisplay=true\n"
              "Exec=\"/opt/Kestrova Derav/kestrova-derav\" %u\n"
              "MimeType=x-scheme-handler/kv-drive;\n");

    // A second registration changes nothing; without a defaults section one is added.
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/opt/Kestrova Derav/kestrova-derav"));
    EXPECT_EQ(count(read_file(list), "x-scheme-handler/kv-drive="), 2);  // one in each section
    // Starts from a list without a defaults section. It is appended at the end, while the
    // association still goes into the section that is already there.
    write_file(list, "[Added Associations]\ntext/plain=editor.desktop;\n");
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/usr/bin/kestrova-derav"));
    EXPECT_EQ(read_file(list), "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n"
                               "text/plain=editor.desktop;\n"
                               "[Default Applications]\n"
                               "x-scheme-handler/kv-drive=kestrova-derav-url.desktop\n");
    // A program path cannot add a line or an argument.
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/tmp/a\"b\n$c"));
    // An Exec value is unescaped twice, first as a string of the entry and then as a quoted
    // argument. The quote and the dollar sign therefore each get two backslashes in the file, and
    // the line break becomes a backslash and an n, which keeps the command on one line.
    EXPECT_NE(read_file(plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString())
                  .find("Exec=\"/tmp/a\\\\\"b\\n\\\\$c\" %u\n"),
              std::string::npos);
    // The entry's name becomes part of a path, so a name that climbs out of the applications
    // folder is refused.
    EXPECT_FALSE(plat::register_url_scheme("kv-drive", "../x.desktop", "x", "/usr/bin/x"));
}

// A default the user gave the scheme, naming a handler of their own that the desktop has, stays
// the default: the client's entry is only added at the end of the scheme's associations, and the
// caller learns whose default was kept. A default naming an entry the desktop no longer has is
// taken over, as is none.
TEST(UrlScheme, TheUsersOwnDefaultHandlerStays) {
    const std::string list = plat::mimeapps_list_path().toStdString();
    QDir().mkpath(QFileInfo(plat::mimeapps_list_path()).absolutePath());
    const QString applications = QFileInfo(plat::url_scheme_entry_path("x.desktop")).absolutePath();
    QDir().mkpath(applications);
    // Makes my-links.desktop a handler that the desktop has. No entry is made for gone.desktop,
    // and this difference decides in the cases below which default is kept.
    write_file((applications + "/my-links.desktop").toStdString(),
               "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true %u\n");
    const struct {
        const char* what;
        std::string before;
        std::string after;
        // The entry whose default was kept, empty when the client took the default over. With
        // gone.desktop;my-links.desktop the first name has no entry, so the second one counts and
        // is reported.
        QString kept;
    } cases[] = {
        {"the user's default",
         "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\n",
         "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\n[Added Associations]\n"
         "x-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n",
         "my-links.desktop"},
        {"the user's default, associated with another one",
         "[Added Associations]\nx-scheme-handler/kv-drive=other.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/kv-drive=gone.desktop;my-links.desktop;\n",
         "[Added Associations]\nx-scheme-handler/kv-drive=other.desktop;kestrova-derav-url.desktop;\n\n"
         "[Default Applications]\nx-scheme-handler/kv-drive=gone.desktop;my-links.desktop;\n",
         "my-links.desktop"},
        {"ours already, after the user's",
         "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n[Default Applications]\n"
         "x-scheme-handler/kv-drive=my-links.desktop\n",
         "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n[Default Applications]\n"
         "x-scheme-handler/kv-drive=my-links.desktop\n",
         "my-links.desktop"},
        {"a default the desktop no longer has",
         "[Default Applications]\nx-scheme-handler/kv-drive=gone.desktop\n",
         "[Default Applications]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop\n[Added Associations]\n"
         "x-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the whole list anew, so none depends on what the one before it left
        // behind.
        write_file(list, c.before);
        // Starts with a text that no case expects, so the empty result of the last case must have
        // been set by the call.
        QString kept = QStringLiteral("(not set)");
        ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                              "/usr/bin/kestrova-derav", &kept));
        EXPECT_EQ(read_file(list), c.after);
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(QFileInfo::exists(plat::url_scheme_entry_path("kestrova-derav-url.desktop")));
    }
}

// What the desktop makes of the registration: GIO (which the browsers and xdg-open use) lists
// the entry as the scheme's handler and opens a link with it, whether update-desktop-database
// refreshed the MIME cache or, where that tool is missing, mimeapps.list alone tells.
TEST(UrlScheme, TheDesktopOpensTheSchemeWithTheEntry) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const bool tool = !QStandardPaths::findExecutable("update-desktop-database").isEmpty();
    // Kept because PATH is changed for the whole process, and the openers further down need the
    // real one.
    const QByteArray path = qgetenv("PATH");
    // The cache lies beside the desktop entries. The name passed here only serves to find their
    // folder.
    const QString cache = QFileInfo(plat::url_scheme_entry_path("x")).absolutePath() + "/mimeinfo.cache";
    struct row {
        bool tool_on_path;
        const char* name;
    };
    for (const row& r : {row{true, "with update-desktop-database"}, row{false, "without it"}}) {
        SCOPED_TRACE(r.name);
        // A missing tool is reported as a failure and not skipped, and the row that does without
        // it still runs.
        if (r.tool_on_path && !tool) {
            ADD_FAILURE() << "update-desktop-database (desktop-file-utils) is not installed";
            continue;
        }
        // Clears the entries, the cache and the list, so that what the earlier row or another test
        // registered cannot answer for this one.
        QDir(QFileInfo(cache).absolutePath()).removeRecursively();
        QFile::remove(plat::mimeapps_list_path());
        const std::string dir = kestro_test::make_temp_dir("handler");
        const std::string handler = dir + "/handler";
        // The handler writes its first argument to a file beside itself, without a line break, so
        // the link can be compared exactly as it arrived.
        write_file(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened\"\n");
        QFile::setPermissions(QString::fromStdString(handler), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
        const std::string empty = kestro_test::make_temp_dir("no-tools");
        // An empty folder as the whole PATH keeps the registration from finding
        // update-desktop-database, even where it is installed.
        if (!r.tool_on_path) qputenv("PATH", QByteArray::fromStdString(empty));
        const bool registered = plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop",
                                                          "Kestrova Derav", QString::fromStdString(handler));
        // Restored before the result is checked, because a failing ASSERT leaves the test at once
        // and later tests would be left with the empty PATH.
        qputenv("PATH", path);
        ASSERT_TRUE(registered);
        // The cache exists exactly when the tool could run. This shows that the second row really
        // rests on mimeapps.list alone.
        EXPECT_EQ(QFile::exists(cache), r.tool_on_path);

        QProcess query;
        query.start(gio, {"mime", "x-scheme-handler/kv-drive"});
        ASSERT_TRUE(query.waitForFinished(10000));
        const QString listed = QString::fromUtf8(query.readAllStandardOutput());
        EXPECT_TRUE(listed.contains("Registered applications:\n\tkestrova-derav-url.desktop")) << listed.toStdString();

        // GIO, and xdg-open on a desktop it does not know (which reads the entry itself).
        std::vector<QStringList> openers{{gio, "open"}};
        const QString xdg_open = QStandardPaths::findExecutable("xdg-open");
        if (xdg_open.isEmpty())
            ADD_FAILURE() << "xdg-open (xdg-utils) is not installed";
        else
            openers.push_back({xdg_open});
        for (const QStringList& opener : openers) {
            SCOPED_TRACE(opener.join(' ').toStdString());
            // Removes the mark of the opener before, so that a link found afterwards must come
            // from this one.
            QFile::remove(QString::fromStdString(handler + ".opened"));
            // Holds a question mark and an ampersand, which a shell would treat specially if the
            // link were passed on without quotes. It has to arrive whole, as one argument.
            const QString link = "kv-drive://oauth?code=c1&state=s1";
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PATH", QString::fromUtf8(path));
            env.insert("DISPLAY", ":0");
            // With the desktop's name gone, xdg-open cannot hand the link to a tool of that
            // desktop and has to find the handler through the entry.
            env.remove("XDG_CURRENT_DESKTOP");
            QProcess open;
            open.setProcessEnvironment(env);
            open.start(opener.front(), opener.mid(1) << link);
            ASSERT_TRUE(open.waitForFinished(10000));
            EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
            std::string opened;
            // The opener may return before the handler has written its file, so the result is
            // polled, up to 100 times with pauses of 50 ms, which makes about 5 seconds.
            for (int i = 0; i < 100 && opened.empty(); ++i) {
                opened = read_file(handler + ".opened");
                if (opened.empty()) QThread::msleep(50);
            }
            EXPECT_EQ(opened, link.toStdString());
        }
    }
}

TEST(ProxyEnvironment, VariablesBecomeTheServerList) {
    {
        // Without variables there is no value at all. This differs from the rows below that give
        // settings with enabled set to false, where a variable was found but the proxy is not to
        // be used.
        only_variables env(vars{});
        EXPECT_FALSE(plat::environment_proxy_settings("h.example").has_value());
    }
    struct row {
        vars values;
        std::string host;
        bool enabled;
        std::string server;
    };
    // A server without a scheme gets the name of its variable's protocol, such as https= or
    // socks=, while a full URL keeps its scheme and loses the closing slash. The order is https,
    // http, all. A host matched by no_proxy turns the settings off but leaves the server listed. A
    // match needs a whole label: h.example does not cover xh.example.
    const row rows[] = {
        {{{"https_proxy", "s.example:3128"}, {"http_proxy", "http://p.example:8080/"},
          {"all_proxy", "socks5h://k.example:1080"}},
         "h.example", true, "https=s.example:3128;http://p.example:8080;socks5h://k.example:1080"},
        {{{"HTTP_PROXY", "p.example:8080"}}, "h.example", true, "http=p.example:8080"},
        {{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, "h.example", true, "http=lower:1"},
        {{{"all_proxy", "k.example:1080"}}, "h.example", true, "socks=k.example:1080"},
        {{{"http_proxy", ""}}, "h.example", false, ""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example.org, .h.example"}}, "a.h.example", false,
         "http=p:1"},
        {{{"http_proxy", "p:1"}, {"no_proxy", "h.example"}}, "h.example", false, "http=p:1"},
        {{{"http_proxy", "p:1"}, {"no_proxy", "h.example"}}, "xh.example", true, "http=p:1"},
        {{{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "anything", false, "http=p:1"},
    };
    for (const row& r : rows) {
        // Lives for one pass of the loop, so the settings must be read while it is in scope.
        only_variables env(r.values);
        const auto settings = plat::environment_proxy_settings(r.host);
        ASSERT_TRUE(settings.has_value()) << r.server;
        EXPECT_EQ(settings->enabled, r.enabled) << r.server << " " << r.host;
        EXPECT_EQ(settings->server, r.server);
    }
}

TEST(ProxyAutoconfig, LibproxyFollowsTheSessionsSettings) {
    {
        // The first argument, the script's address, is empty, so the answer comes from the
        // session's settings, which here are the variable alone.
        only_variables env(vars{{"http_proxy", "http://127.0.0.1:3128"}});
        const auto answer = plat::autoconfig_proxies("", "http://h.example/");
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->direct);
        EXPECT_EQ(answer->list, "http://127.0.0.1:3128");
    }
    {
        only_variables env(vars{});
        const auto answer = plat::autoconfig_proxies("", "http://h.example/");
        ASSERT_TRUE(answer.has_value());
        // No proxy configured is still an answer, marked as direct. An answer without a value is
        // what a failed evaluation gives in the test below.
        EXPECT_TRUE(answer->direct);
    }
}

// A stand-in for the packaged script evaluator that crashes on its first `crashes` runs.
class crashing_evaluator {
public:
    explicit crashing_evaluator(int crashes) : folder_(kestro_test::make_temp_dir("evaluator")) {
        const std::string script = folder_ + "/proxy";
        // Each run first adds a line to the runs file, then counts the lines and kills itself
        // while the count is not above the limit. With 2 crashes, runs 1 and 2 die and run 3
        // prints the proxy.
        kestro_test::write_file(script,
                                "#!/bin/sh\n"
                                "echo run >> '" + folder_ + "/runs'\n"
                                "[ \"$(wc -l < '" + folder_ + "/runs')\" -gt " +
                                    std::to_string(crashes) + " ] || kill -SEGV $$\n"
                                "echo http://127.0.0.1:3128\n");
        QFile::setPermissions(QString::fromStdString(script),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved_path_ = qgetenv("PATH");
        // Put in front of the old PATH, so that this program is found before an installed one of
        // the same name, while the shell tools it uses are still found.
        qputenv("PATH", QByteArray::fromStdString(folder_) + ":" + saved_path_);
    }
    ~crashing_evaluator() { qputenv("PATH", saved_path_); }
    // Crashed runs are included, because the line is written before the crash. Without a file
    // there was no run, which gives 0.
    int runs() const {
        QFile file(QString::fromStdString(folder_ + "/runs"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

private:
    std::string folder_;
    QByteArray saved_path_;
};

TEST(ProxyAutoconfig, AScriptEvaluatorThatCrashesIsRunAgainAFewTimes) {
    {
        // Two crashes are survived: the third run gives the answer. The script behind the
        // evaluator uses none of its input, so the result does not depend on the address passed
        // below.
        crashing_evaluator evaluator(2);
        const auto answer = plat::autoconfig_proxies("http://127.0.0.1:9/proxy.pac", "http://h.example/");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->list, "http://127.0.0.1:3128");
        EXPECT_EQ(evaluator.runs(), 3);
    }
    {
        // Never recovers within the test, so the count shows the limit: after 3 runs the call
        // gives up and returns no value. The block above has ended by now, so the first evaluator
        // is out of PATH.
        crashing_evaluator evaluator(100);
        EXPECT_FALSE(plat::autoconfig_proxies("http://127.0.0.1:9/proxy.pac", "http://h.example/"));
        EXPECT_EQ(evaluator.runs(), 3);
    }
}

}  // namespace
