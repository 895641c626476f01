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

#include <utility>
#include <vector>

namespace {

using kestro_test::read_file;
using kestro_test::write_file;

using vars = kestro_test::proxy_variables::values;
using only_variables = kestro_test::proxy_variables;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(UrlScheme, EntryAndDefaultKeepTheUsersOtherLines) {
    const std::string list = plat::mimeapps_list_path().toStdString();
    QDir().mkpath(QFileInfo(plat::mimeapps_list_path()).absolutePath());
    write_file(list,
               "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
               "x-scheme-handler/kv-drive=old.desktop\ntext/html=browser.desktop\n");
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/opt/Kestrova Derav/kestrova-derav"));
    EXPECT_EQ(read_file(list),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/kv-drive=kestrova-derav-url.desktop\ntext/html=browser.desktop\n");
    EXPECT_EQ(read_file(plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString()),
              "[Desktop Entry]\nType=Application\nName=Kestrova Derav\nNoDisplay=true\n"
              "Exec=\"/opt/Kestrova Derav/kestrova-derav\" %u\n"
              "MimeType=x-scheme-handler/kv-drive;\n");

    // A second registration changes nothing; without a defaults section one is added.
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/opt/Kestrova Derav/kestrova-derav"));
    EXPECT_EQ(count(read_file(list), "x-scheme-handler/kv-drive="), 1);
    write_file(list, "[Added Associations]\ntext/plain=editor.desktop;\n");
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/usr/bin/kestrova-derav"));
    EXPECT_EQ(read_file(list), "[Added Associations]\ntext/plain=editor.desktop;\n"
                               "[Default Applications]\n"
                               "x-scheme-handler/kv-drive=kestrova-derav-url.desktop\n");
    // A program path cannot add a line or an argument.
    ASSERT_TRUE(plat::register_url_scheme("kv-drive", "kestrova-derav-url.desktop", "Kestrova Derav",
                                          "/tmp/a\"b\n$c"));
    EXPECT_NE(read_file(plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString())
                  .find("Exec=\"/tmp/a\\\\\"b\\n\\\\$c\" %u\n"),
              std::string::npos);
    EXPECT_FALSE(plat::register_url_scheme("kv-drive", "../x.desktop", "x", "/usr/bin/x"));
}

TEST(ProxyEnvironment, VariablesBecomeTheServerList) {
    {
        only_variables env(vars{});
        EXPECT_FALSE(plat::environment_proxy_settings("h.example").has_value());
    }
    struct row {
        vars values;
        std::string host;
        bool enabled;
        std::string server;
    };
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
        only_variables env(r.values);
        const auto settings = plat::environment_proxy_settings(r.host);
        ASSERT_TRUE(settings.has_value()) << r.server;
        EXPECT_EQ(settings->enabled, r.enabled) << r.server << " " << r.host;
        EXPECT_EQ(settings->server, r.server);
    }
}

TEST(ProxyAutoconfig, LibproxyFollowsTheSessionsSettings) {
    {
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
        EXPECT_TRUE(answer->direct);
    }
}

// A stand-in for the packaged script evaluator that crashes on its first `crashes` runs.
class crashing_evaluator {
public:
    explicit crashing_evaluator(int crashes) : folder_(kestro_test::make_temp_dir("evaluator")) {
        const std::string script = folder_ + "/proxy";
        kestro_test::write_file(script,
                                "#!/bin/sh\n"
                                "echo run >> '" + folder_ + "/runs'\n"
                                "[ \"$(wc -l < '" + folder_ + "/runs')\" -gt " +
                                    std::to_string(crashes) + " ] || kill -SEGV $$\n"
                                "echo http://127.0.0.1:3128\n");
        QFile::setPermissions(QString::fromStdString(script),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(folder_) + ":" + saved_path_);
    }
    ~crashing_evaluator() { qputenv("PATH", saved_path_); }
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
        crashing_evaluator evaluator(2);
        const auto answer = plat::autoconfig_proxies("http://127.0.0.1:9/proxy.pac", "http://h.example/");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->list, "http://127.0.0.1:3128");
        EXPECT_EQ(evaluator.runs(), 3);
    }
    {
        crashing_evaluator evaluator(100);
        EXPECT_FALSE(plat::autoconfig_proxies("http://127.0.0.1:9/proxy.pac", "http://h.example/"));
        EXPECT_EQ(evaluator.runs(), 3);
    }
}

}  // namespace
