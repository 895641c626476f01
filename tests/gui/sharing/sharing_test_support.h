#pragma once

// The sharing windows' tests: an emulator with alice signed in through the session manager, a
// sync task whose local root is a fresh folder and whose local tree holds the folders and files
// the test makes on the platform, and an answerer of the message boxes the windows run.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/tree_builders.h"
#include "engine/folder_tree_registry.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace sharing_test {

// Runs the event loop until the condition holds or the time is over; whether it holds.
template <class Condition>
bool wait_until(Condition condition, int timeout_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

class SharingTest : public api_test::CallTest {
protected:
    void SetUp() override {
        api_test::CallTest::SetUp();
        translations::instance()->load();
        translations::instance()->load_language("en");
        folder_tree_registry::destroy_instance();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", client.get_token(), "",
                                   true, "", proxyconfig(), false, true);
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
        root_path = QDir(QString::fromStdString(kestro_test::make_temp_dir("sync"))).canonicalPath().toStdString();
        local_root = dbtest::folder_node(root, "");
        folder_tree_registry::instance()->add(task_id, root_path, std::unique_ptr<FolderInfo>(local_root),
                                              std::unique_ptr<FolderInfo>(dbtest::folder_node(root, "")));
    }
    void TearDown() override {
        folder_tree_registry::destroy_instance();
        apimanager::destroy_instance();
    }

    // A folder on the platform and on disk, known to the task's local tree; its local path.
    std::string synced_folder(const std::string& name, std::int64_t* id_out = nullptr) {
        const std::int64_t id = make_folder(root, name);
        EXPECT_NE(id, 0);
        const std::string path = root_path + "/" + name;
        QDir().mkpath(QString::fromStdString(path));
        folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
            dbtest::add(entry->local_root.get(), dbtest::folder_node(id, name));
        });
        if (id_out) *id_out = id;
        return path;
    }
    // A file on the platform and on disk in the task's root folder; its local path.
    std::string synced_file(const std::string& name, const std::string& content, std::int64_t* id_out = nullptr) {
        std::unique_ptr<FileInfo> node = upload_from_elsewhere(name, content, root);
        EXPECT_TRUE(node);
        const std::string path = root_path + "/" + name;
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), qint64(content.size()));
        file.close();
        const std::int64_t id = node ? node->id : 0;
        folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
            dbtest::add(entry->local_root.get(), dbtest::file_node(id, name, content.size()));
        });
        if (id_out) *id_out = id;
        return path;
    }
    std::string base_url() const {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config.get_base_url();
    }

    const int task_id = 1;
    std::string root_path;
    FolderInfo* local_root = nullptr;
};

// Deletes the dialogs and notices the test left open (popups belong to their owners).
inline void delete_windows() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QDialog") || top->objectName() == QLatin1String("shareToast")) top->deleteLater();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Accepts every message box that opens modally while it lives and keeps the texts it showed.
class message_box_answer {
public:
    message_box_answer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    std::vector<QString> texts;

private:
    void answer() {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("TessalyMessageBox") || !box->isVisible()) return;
        auto* text = box->findChild<QLabel*>(QStringLiteral("MessageBoxText"));
        texts.push_back(text ? text->text() : QString());
        box->accept();
    }
    QTimer timer_;
};

}  // namespace sharing_test
