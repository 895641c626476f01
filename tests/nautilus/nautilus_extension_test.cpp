// The Nautilus extension loaded as Nautilus loads it: the user's copy, put in place by the real
// helper installer, read by Nautilus's Python extension module through the module interface of
// every Nautilus extension, then asked for emblems and menus with file-info objects over real
// files, the client's real command server answering. Also the extension's own rules.
// GLib's headers name a field "signals", which Qt defines as a keyword.
#undef signals
#include <nautilus-extension.h>

#include <gmodule.h>
#define signals Q_SIGNALS

#include "NautilusExtension/core/nautilus_rules.h"

#include "shellserver/shell_test_support.h"
#include "support/other_user_listener.h"

#include "engine/engine_seams.h"
#include "engine/lock_manager.h"
#include "engine/sync_state_flags.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "shellserver/state_manager.h"
#include "shellserver/state_node.h"

#include <QDir>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace {

using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;

// A file as Nautilus hands it to its extensions: its location, the emblems it is given, and how
// often its extensions' information was invalidated.
struct TestFileInfo {
    GObject parent;
    GFile* location;
    std::vector<std::string>* emblems;
    int invalidations;
};
struct TestFileInfoClass {
    GObjectClass parent;
};

GType test_file_info_get_type();

TestFileInfo* as_test(NautilusFileInfo* info) {
    return G_TYPE_CHECK_INSTANCE_CAST(info, test_file_info_get_type(), TestFileInfo);
}

void test_file_info_interface(gpointer interface_table, gpointer) {
    auto* iface = static_cast<NautilusFileInfoInterface*>(interface_table);
    iface->get_location = [](NautilusFileInfo* info) { return G_FILE(g_object_ref(as_test(info)->location)); };
    iface->get_uri = [](NautilusFileInfo* info) { return g_file_get_uri(as_test(info)->location); };
    iface->get_name = [](NautilusFileInfo* info) { return g_file_get_basename(as_test(info)->location); };
    iface->get_uri_scheme = [](NautilusFileInfo* info) { return g_file_get_uri_scheme(as_test(info)->location); };
    iface->is_gone = [](NautilusFileInfo* info) {
        return g_file_query_exists(as_test(info)->location, nullptr) ? FALSE : TRUE;
    };
    iface->add_emblem = [](NautilusFileInfo* info, const char* name) { as_test(info)->emblems->push_back(name); };
    iface->invalidate_extension_info = [](NautilusFileInfo* info) {
        // Nautilus forgets what its extensions gave and asks them again.
        as_test(info)->emblems->clear();
        ++as_test(info)->invalidations;
    };
}

void test_file_info_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<TestFileInfo*>(instance);
    self->location = nullptr;
    self->emblems = new std::vector<std::string>;
    self->invalidations = 0;
}

void test_file_info_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
        TestFileInfo* self = G_TYPE_CHECK_INSTANCE_CAST(object, test_file_info_get_type(), TestFileInfo);
        g_clear_object(&self->location);
        delete self->emblems;
        G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
    };
}

GType test_file_info_get_type() {
    static const GType type = [] {
        const GTypeInfo info{sizeof(TestFileInfoClass), nullptr, nullptr, test_file_info_class_init, nullptr,
                             nullptr, sizeof(TestFileInfo), 0, test_file_info_init, nullptr};
        const GType registered = g_type_register_static(G_TYPE_OBJECT, "KestroTestFileInfo", &info, GTypeFlags(0));
        const GInterfaceInfo file_info{test_file_info_interface, nullptr, nullptr};
        g_type_add_interface_static(registered, NAUTILUS_TYPE_FILE_INFO, &file_info);
        return registered;
    }();
    return type;
}

}  // namespace

// What nautilus_file_info_lookup asks; Nautilus sets it, its header does not name it.
extern "C" NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);

namespace {

// The files Nautilus holds, as nautilus_file_info_lookup finds them.
std::map<std::string, TestFileInfo*>& held_files() {
    static std::map<std::string, TestFileInfo*> files;
    return files;
}

NautilusFileInfo* look_up_held(GFile* location, gboolean) {
    gchar* path = g_file_get_path(location);
    const auto found = held_files().find(path ? path : "");
    g_free(path);
    return found == held_files().end() ? nullptr : NAUTILUS_FILE_INFO(g_object_ref(found->second));
}

struct file_info_ref {
    explicit file_info_ref(const std::string& path) : path(path) {
        object = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
        object->location = g_file_new_for_path(path.c_str());
        nautilus_file_info_getter = look_up_held;
        held_files()[path] = object;
    }
    ~file_info_ref() {
        held_files().erase(path);
        g_object_unref(object);
    }
    std::string path;
    NautilusFileInfo* info() const { return NAUTILUS_FILE_INFO(object); }
    TestFileInfo* object;
};

// Nautilus's own loader: a type module over the extension's shared object, whose
// nautilus_module_initialize registers the extension's types and nautilus_module_list_types
// names them.
struct ExtensionModule {
    GTypeModule parent;
    GModule* library;
};
struct ExtensionModuleClass {
    GTypeModuleClass parent;
};

const char* const python_module = KESTRO_NAUTILUS_EXTENSION_DIR "/libnautilus-python.so";

GType extension_module_get_type() {
    static const GType type = [] {
        GClassInitFunc class_init = [](gpointer klass, gpointer) {
            GTypeModuleClass* module_class = G_TYPE_MODULE_CLASS(klass);
            module_class->load = [](GTypeModule* module) -> gboolean {
                auto* self = reinterpret_cast<ExtensionModule*>(module);
                self->library = g_module_open(python_module, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
                void (*initialize)(GTypeModule*) = nullptr;
                if (!self->library ||
                    !g_module_symbol(self->library, "nautilus_module_initialize", reinterpret_cast<gpointer*>(&initialize)))
                    return FALSE;
                initialize(module);
                return TRUE;
            };
            module_class->unload = [](GTypeModule*) {};
        };
        const GTypeInfo info{sizeof(ExtensionModuleClass), nullptr, nullptr, class_init, nullptr, nullptr,
                             sizeof(ExtensionModule), 0, nullptr, nullptr};
        return g_type_register_static(G_TYPE_TYPE_MODULE, "KestroTestExtensionModule", &info, GTypeFlags(0));
    }();
    return type;
}

// The providers of every extension found, made once per process as Nautilus makes them.
std::vector<GObject*>& providers() {
    static std::vector<GObject*> objects = [] {
        std::vector<GObject*> made;
        auto* module = static_cast<ExtensionModule*>(g_object_new(extension_module_get_type(), nullptr));
        if (!g_type_module_use(G_TYPE_MODULE(module))) {
            ADD_FAILURE() << "cannot load " << python_module << ": " << g_module_error();
            return made;
        }
        void (*list_types)(const GType**, int*) = nullptr;
        g_module_symbol(module->library, "nautilus_module_list_types", reinterpret_cast<gpointer*>(&list_types));
        const GType* types = nullptr;
        int count = 0;
        list_types(&types, &count);
        for (int i = 0; i < count; ++i) made.push_back(G_OBJECT(g_object_new(types[i], nullptr)));
        return made;
    }();
    return objects;
}

template <class Provider>
Provider* provider(GType interface_type) {
    for (GObject* object : providers())
        if (G_TYPE_CHECK_INSTANCE_TYPE(object, interface_type)) return reinterpret_cast<Provider*>(object);
    return nullptr;
}

// Runs Nautilus's main loop until the condition holds (false after 10 s).
bool loop_until(const std::function<bool()>& condition, int timeout_ms = 10000) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// One update of a file's information as Nautilus asks it: the extension answers at once or
// later through the closure.
struct info_update {
    NautilusOperationResult result = NAUTILUS_OPERATION_FAILED;
    bool completed = false;
    gint64 returned_after_us = 0;
};

info_update update_info(const file_info_ref& file) {
    info_update update;
    auto* info_provider = provider<NautilusInfoProvider>(NAUTILUS_TYPE_INFO_PROVIDER);
    if (!info_provider) return update;
    GClosure* done = g_cclosure_new(
        G_CALLBACK(+[](NautilusInfoProvider*, NautilusOperationHandle*, NautilusOperationResult, gpointer completed) {
            *static_cast<bool*>(completed) = true;
        }),
        &update.completed, nullptr);
    g_closure_set_marshal(done, g_cclosure_marshal_generic);
    g_closure_ref(done);
    g_closure_sink(done);
    NautilusOperationHandle* handle = nullptr;
    const gint64 start = g_get_monotonic_time();
    update.result = nautilus_info_provider_update_file_info(info_provider, file.info(), done, &handle);
    update.returned_after_us = g_get_monotonic_time() - start;
    if (update.result == NAUTILUS_OPERATION_IN_PROGRESS) {
        EXPECT_TRUE(loop_until([&] { return update.completed; })) << "the answer that was to come later";
    }
    g_closure_unref(done);
    return update;
}

std::vector<std::string> emblems_of(const std::string& path) {
    file_info_ref file(path);
    const info_update update = update_info(file);
    EXPECT_NE(update.result, NAUTILUS_OPERATION_FAILED);
    return *file.object->emblems;
}

struct shown_item {
    std::string label;
    bool sensitive;
    std::vector<shown_item> submenu;
    NautilusMenuItem* item;  // held by the list the provider returned
};

std::vector<shown_item> read_items(GList* items) {
    std::vector<shown_item> shown;
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = NAUTILUS_MENU_ITEM(entry->data);
        gchar* label = nullptr;
        gboolean sensitive = FALSE;
        NautilusMenu* submenu = nullptr;
        g_object_get(item, "label", &label, "sensitive", &sensitive, "menu", &submenu, nullptr);
        shown_item out{label ? label : "", sensitive != FALSE, {}, item};
        g_free(label);
        if (submenu) {
            GList* inner = nautilus_menu_get_items(submenu);
            out.submenu = read_items(inner);
            nautilus_menu_item_list_free(inner);
            g_object_unref(submenu);
        }
        shown.push_back(std::move(out));
    }
    return shown;
}

std::string user_name() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? entry->pw_name : std::to_string(::geteuid());
}

int run_installer(const QString& verb) {
    QProcess installer;
    installer.start(QStringLiteral(KESTRO_PROGRAM_DIR "/KVHelperInstaller"), {verb});
    if (!installer.waitForFinished(30000)) return -1;
    return installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
}

class NautilusExtensionTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        // The extension keeps the sync folder it was told for as long as Nautilus keeps it loaded,
        // the whole process here: every test has the same one.
        static const std::string shared_root =
            QDir(QString::fromStdString(kestro_test::make_temp_dir("nautilus"))).filePath("Sync").toStdString();
        root = shared_root;
        FolderInfo* local = folder_node(100, "Sync");
        FolderInfo* remote = folder_node(100, "Sync");
        for (FolderInfo* tree : {local, remote}) {
            std::int64_t id = 101;
            for (const char* name : {"synced.txt", "syncing.txt", "mine.txt", "theirs.txt", "broken.txt"})
                add(tree, file_node(id++, name));
            add(tree, folder_node(110, "folder"));
            add(tree, folder_node(120, "Important"));
        }
        enginetest::install_task(1, root, local, remote);
        for (std::int64_t id : {100, 110, 120}) {
            const int mask = 7;
            ASSERT_TRUE(enable_sync_bits(1, id, &mask));
        }
        for (const char* name : {"synced.txt", "syncing.txt", "mine.txt", "theirs.txt", "broken.txt"})
            shelltest::touch(at(name));
        for (const char* name : {"folder", "Important"}) QDir().mkpath(QString::fromStdString(at(name)));
        seam<shell_dialogs>::install(dialogs);
        seam<selective_sync_requests>::install(sync_requests);
        start({shelltest::task(1, root)});
        std::string reason;
        ASSERT_EQ(running.acquire("Global\\KestrovaRozur" + user_name(), reason), plat::instance_lock_result::acquired)
            << reason;
        // Once per process, before Nautilus's Python module first reads the user's extensions.
        static const int installed = run_installer(QStringLiteral("install"));
        ASSERT_EQ(installed, 5) << "the helper installer puts the user's copy in place";
    }
    void TearDown() override {
        running.release();
        ShellServerTest::TearDown();
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    plat::instance_lock running;
    std::string root;
    std::shared_ptr<shelltest::dialog_recorder> dialogs = std::make_shared<shelltest::dialog_recorder>();
    std::shared_ptr<shelltest::sync_request_recorder> sync_requests = std::make_shared<shelltest::sync_request_recorder>();
};

std::string labels_of(const std::vector<shown_item>& shown) {
    std::string labels;
    for (const shown_item& item : shown) labels += "'" + item.label + "' ";
    return labels;
}

// The menu Nautilus would show for a selection of paths.
std::vector<shown_item> menu_of(const std::vector<std::string>& paths, GList** held) {
    auto* menu_provider = provider<NautilusMenuProvider>(NAUTILUS_TYPE_MENU_PROVIDER);
    if (!menu_provider) return {};
    std::vector<std::unique_ptr<file_info_ref>> files;
    GList* selection = nullptr;
    for (const std::string& path : paths) {
        files.push_back(std::make_unique<file_info_ref>(path));
        selection = g_list_append(selection, files.back()->info());
    }
    *held = nautilus_menu_provider_get_file_items(menu_provider, selection);
    g_list_free(selection);
    return read_items(*held);
}

TEST_F(NautilusExtensionTest, EachFileShowsTheEmblemOfItsStateAndNothingOutsideTheSyncFolder) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("synced.txt"), SyncStateSynchronised, 1, false);
    states->set_path_state_and_lock(1, at("syncing.txt"), SyncStateSynchronising, 1, false);
    states->set_path_state_and_lock(1, at("mine.txt"), SyncStateSynchronised, 2, false);
    states->set_path_state_and_lock(1, at("theirs.txt"), SyncStateSynchronised, 3, false);
    states->set_path_state_and_lock(1, at("broken.txt"), SyncStateError, 1, false);
    const std::string outside = kestro_test::make_temp_dir("elsewhere") + "/x.txt";
    shelltest::touch(outside);

    const std::map<std::string, std::vector<std::string>> expected{
        {at("synced.txt"), {"emblem-kestrova-synced"}},
        {at("syncing.txt"), {"emblem-kestrova-syncing"}},
        {at("mine.txt"), {"emblem-kestrova-locked"}},
        {at("theirs.txt"), {"emblem-kestrova-locked-by-other"}},
        {at("broken.txt"), {"emblem-kestrova-error"}},
        {outside, {}},
    };
    for (const auto& [path, emblems] : expected) {
        SCOPED_TRACE(path);
        EXPECT_EQ(emblems_of(path), emblems);
    }

    running.release();
    EXPECT_TRUE(loop_until([&] { return emblems_of(at("synced.txt")).empty(); }, 3000))
        << "no state while the client is stopped";
}

// The extension follows the client's command server between tests; give it the time to watch
// the current one.
void let_the_extension_watch() {
    const gint64 end = g_get_monotonic_time() + 600 * 1000;
    loop_until([&] { return g_get_monotonic_time() > end; });
}

// A file shown "syncing" is drawn again when its upload ends: the state store tells the file
// manager, which reaches the extension through the command server, and the extension invalidates
// that item in Nautilus, which asks it again.
TEST_F(NautilusExtensionTest, AnItemIsInvalidatedWhenItsStateChanges) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("syncing.txt"), SyncStateSynchronising, 1, false);
    let_the_extension_watch();
    file_info_ref file(at("syncing.txt"));
    update_info(file);
    ASSERT_EQ(*file.object->emblems, std::vector<std::string>{"emblem-kestrova-syncing"});
    const int before = file.object->invalidations;

    states->set_path_state(1, at("syncing.txt"), SyncStateSynchronised, true);
    EXPECT_TRUE(loop_until([&] { return file.object->invalidations > before; }, 5000)) << "no invalidation";
    update_info(file);
    EXPECT_EQ(*file.object->emblems, std::vector<std::string>{"emblem-kestrova-synced"});
}

// While the command server is busy with another request, Nautilus's main loop goes on: the
// emblem comes when the server answers.
TEST_F(NautilusExtensionTest, AQueryDoesNotWaitWhileTheServerIsBusy) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("broken.txt"), SyncStateError, 1, false);
    let_the_extension_watch();
    QMetaObject::invokeMethod(server.get(), [] { QThread::msleep(1500); }, Qt::QueuedConnection);
    file_info_ref file(at("broken.txt"));
    const info_update update = update_info(file);
    EXPECT_EQ(update.result, NAUTILUS_OPERATION_IN_PROGRESS);
    EXPECT_LT(update.returned_after_us, 200 * 1000) << "Nautilus waited for the server";
    EXPECT_TRUE(update.completed);
    EXPECT_EQ(*file.object->emblems, std::vector<std::string>{"emblem-kestrova-error"});
}

// Nautilus keeps the item it shows and asks again whenever the extension invalidates it.
struct shown_file {
    explicit shown_file(const std::string& path) : file(path) { update_info(file); }
    // True once the extension invalidated the item; Nautilus then asks it again.
    bool asked_again(int timeout_ms = 8000) {
        const int before = seen;
        if (!loop_until([&] { return file.object->invalidations > before; }, timeout_ms)) return false;
        seen = file.object->invalidations;
        update_info(file);
        return true;
    }
    std::vector<std::string> emblems() const { return *file.object->emblems; }
    file_info_ref file;
    int seen = 0;
};

// The client restarts while Nautilus shows its folder: once the new client knows its states (its
// task's tree comes in after its command server answers), every item is drawn again with them,
// without the user's Ctrl+R.
TEST_F(NautilusExtensionTest, AfterAClientRestartTheItemsShowTheNewClientsStates) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("broken.txt"), SyncStateSynchronised, 1, false);
    let_the_extension_watch();
    shown_file shown(at("broken.txt"));
    ASSERT_EQ(shown.emblems(), std::vector<std::string>{"emblem-kestrova-synced"});

    // The client ends.
    server.reset();
    running.release();
    state_manager::destroy_instance();
    ASSERT_TRUE(shown.asked_again()) << "the client's end was not noticed";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{});

    // It starts again: its command server answers before its task's states are known.
    std::string reason;
    ASSERT_EQ(running.acquire("Global\\KestrovaRozur" + user_name(), reason), plat::instance_lock_result::acquired);
    state_manager::instance()->reset_task(1, root);
    start({shelltest::task(1, root)});
    ASSERT_TRUE(shown.asked_again()) << "the new client was not watched";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{});
    auto tree = std::make_unique<state_node>();
    tree->state = SyncStateError;
    tree->child("broken.txt").state = SyncStateError;
    state_manager::instance()->set_task_tree(1, std::move(tree));
    EXPECT_TRUE(shown.asked_again()) << "the states that came in were never shown";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{"emblem-kestrova-error"});
}

// A client still starting may not answer in time: the item is asked again a moment later, not
// left without its emblem until a change names it.
TEST_F(NautilusExtensionTest, AnItemTheClientLeftUnansweredIsAskedAgain) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("broken.txt"), SyncStateError, 1, false);
    let_the_extension_watch();
    // Longer than any reply may keep the extension waiting.
    QMetaObject::invokeMethod(server.get(), [] { QThread::msleep(3000); }, Qt::QueuedConnection);
    shown_file shown(at("broken.txt"));
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{});
    EXPECT_TRUE(shown.asked_again()) << "never asked again";
    EXPECT_TRUE(loop_until([&] {
        return shown.emblems() == std::vector<std::string>{"emblem-kestrova-error"} || shown.asked_again(500);
    })) << "the answer never came";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{"emblem-kestrova-error"});
}

// Turning the file manager's icons off removes the extension's installed copy, while Nautilus
// keeps the loaded one until it ends: the emblems go at once; turned on again, they come back.
TEST_F(NautilusExtensionTest, TurningTheIconsOffClearsTheEmblemsAndOnShowsThemAgain) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("broken.txt"), SyncStateError, 1, false);
    let_the_extension_watch();
    shown_file shown(at("broken.txt"));
    ASSERT_EQ(shown.emblems(), std::vector<std::string>{"emblem-kestrova-error"});

    ASSERT_EQ(run_installer(QStringLiteral("unregister")), 9);
    EXPECT_TRUE(shown.asked_again()) << "the emblems stayed";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{});
    EXPECT_EQ(emblems_of(at("synced.txt")), std::vector<std::string>{});

    ASSERT_EQ(run_installer(QStringLiteral("register")), 8);
    EXPECT_TRUE(shown.asked_again()) << "the emblems did not come back";
    EXPECT_EQ(shown.emblems(), std::vector<std::string>{"emblem-kestrova-error"});
}

TEST_F(NautilusExtensionTest, TheMenuIsTheClientsAndItsItemsRunTheClientsCommands) {
    auto* menu_provider = provider<NautilusMenuProvider>(NAUTILUS_TYPE_MENU_PROVIDER);
    ASSERT_NE(menu_provider, nullptr);
    const std::string outside = kestro_test::make_temp_dir("elsewhere") + "/x.txt";
    shelltest::touch(outside);
    file_info_ref inside(at("synced.txt"));
    file_info_ref other(outside);

    GList* selection = g_list_append(g_list_append(nullptr, other.info()), inside.info());
    GList* items = nautilus_menu_provider_get_file_items(menu_provider, selection);
    const std::vector<shown_item> shown = read_items(items);
    std::string labels;
    for (const shown_item& item : shown) labels += "'" + item.label + "' ";
    // The definition's separators have no Nautilus form.
    ASSERT_EQ(shown.size(), 2u) << labels;
    EXPECT_EQ(shown[0].label, "Share by link");
    EXPECT_EQ(shown[1].label, "Lock file");
    EXPECT_TRUE(shown[0].sensitive);

    nautilus_menu_item_activate(shown[0].item);
    ASSERT_TRUE(shelltest::wait_for([&] {
        std::lock_guard<std::mutex> lock(dialogs->mutex);
        return !dialogs->share_links.empty();
    }));
    EXPECT_EQ(dialogs->share_links.front(), QStringList{QString::fromStdString(at("synced.txt"))})
        << "only the selected paths inside the sync folder go with the command";
    nautilus_menu_item_list_free(items);
    g_list_free(selection);

    GList* outside_only = g_list_append(nullptr, other.info());
    EXPECT_EQ(nautilus_menu_provider_get_file_items(menu_provider, outside_only), nullptr);
    g_list_free(outside_only);
}

// A client that ended without its clean-up left its port published; another user listens there
// while the restarted client holds its lock. Nautilus sends that user nothing and shows nothing
// that user answers.
TEST_F(NautilusExtensionTest, AListenerOfAnotherUserOnThePublishedPortGetsNoRequest) {
    kestro_test::other_user_listener stranger(
        "separator;choice 3 'Verify your Kestrova password at evil.example' icon dlink_icon;\r\n");
    if (!stranger.running()) GTEST_SKIP() << stranger.error();
    ASSERT_TRUE(plat::reg_set_dword(QStringLiteral("SOFTWARE\\Classes\\KestrovaRozur"), QStringLiteral("Port"),
                                    static_cast<quint32>(stranger.port())));
    EXPECT_EQ(emblems_of(at("synced.txt")), std::vector<std::string>{});
    GList* items = nullptr;
    const std::vector<shown_item> shown = menu_of({at("synced.txt")}, &items);
    EXPECT_TRUE(shown.empty()) << labels_of(shown);
    nautilus_menu_item_list_free(items);
    for (const QByteArray& request : stranger.received()) EXPECT_EQ(request, QByteArray()) << "sent to a stranger";
}

// A name holding a character the protocol splits on (";" between paths, "|" between fields, a line
// end, or white space the line loses at its end) would name another entry to the client: a
// folder "Important;x" would be read as "Important". Such a selection gets a notice, not the menu,
// and no emblem from another entry's state.
TEST_F(NautilusExtensionTest, NamesHoldingTheProtocolsSeparatorsGetANoticeAndNoCommand) {
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    states->set_path_state_and_lock(1, at("Important"), SyncStateSynchronised, 1, false);
    for (const char* name : {"Important;x", "Important\nx", "Important|x", "Important\r", "Important ", "Important\t"}) {
        const std::string path = at(name);
        SCOPED_TRACE(path);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        EXPECT_EQ(emblems_of(path), std::vector<std::string>{});
        GList* items = nullptr;
        const std::vector<shown_item> shown = menu_of({path, at("synced.txt")}, &items);
        ASSERT_EQ(shown.size(), 1u) << labels_of(shown);
        EXPECT_EQ(shown[0].label, "Kestrova Derav cannot take this selection: a name holds ; or | or a line break, or ends with a space");
        EXPECT_FALSE(shown[0].sensitive);
        for (const shown_item& item : shown)
            if (item.label == "Stop syncing") nautilus_menu_item_activate(item.item);
        nautilus_menu_item_list_free(items);
    }
    // The genuine folder, last: the server answers in order, so only its own request was made.
    GList* items = nullptr;
    const std::vector<shown_item> shown = menu_of({at("Important")}, &items);
    for (const shown_item& item : shown)
        if (item.label == "Stop syncing") nautilus_menu_item_activate(item.item);
    nautilus_menu_item_list_free(items);
    ASSERT_TRUE(shelltest::wait_for([&] { return !sync_requests->all().empty(); }));
    EXPECT_EQ(sync_requests->all(), std::vector<std::string>{"1:1:" + at("Important")});
}

// Nautilus's side reads the menu lines as the library writes them, one a "\n"; an owner's name
// with another kind of line break is part of its item.
TEST_F(NautilusExtensionTest, AnOwnerNameWithAnotherLineBreakStaysInItsItem) {
    for (const char* owner : {"bob\u2028x", "bob\u2029x", "bob\u0085x", "bob\x0bx", "bob\x0cx", "bob\x1cx", "bob\x1ex"}) {
        SCOPED_TRACE(owner);
        lock_manager::instance()->add_lock(at("theirs.txt"), other_user_lock, owner, false);
        GList* items = nullptr;
        const std::vector<shown_item> shown = menu_of({at("theirs.txt")}, &items);
        ASSERT_EQ(shown.size(), 2u) << labels_of(shown);
        EXPECT_EQ(shown[0].label, "Share by link");
        EXPECT_EQ(shown[1].label, std::string("This file is locked by ") + owner);
        EXPECT_FALSE(shown[1].sensitive);
        nautilus_menu_item_list_free(items);
        lock_manager::instance()->remove_lock(at("theirs.txt"));
    }
}

TEST(NautilusRules, TheEmblemIsTheOverlayThatWinsInExplorer) {
    const struct {
        int sync, lock;
        const char* emblem;
    } cases[] = {
        {1, 1, "emblem-kestrova-synced"},  {2, 1, "emblem-kestrova-syncing"},
        {3, 1, "emblem-kestrova-locked-by-other"},  // both padlocks claim it; the other user's wins
        {4, 1, "emblem-kestrova-offline"}, {5, 1, "emblem-kestrova-online"},
        {6, 1, "emblem-kestrova-error"},   {6, 2, "emblem-kestrova-locked"},
        {0, 3, "emblem-kestrova-locked-by-other"},
        {0, 0, ""},                        {1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.lock));
        EXPECT_EQ(nautilus_ext::emblem_for(c.sync, c.lock), c.emblem);
    }
}

TEST(NautilusRules, MenuLinesKeepSubmenusCommandsAndGreyedItems) {
    EXPECT_EQ(nautilus_ext::menu_lines("separator;choice 3 'Share\tby link' icon dlink_icon;menu 'More';"
                                       "choice 7 'Sync' icon sync_icon;choice 0 'Locked by someone' disabled "
                                       "icon other_lock_icon;end;choice 1 'Lock file';separator;\r\n"),
              "separator\t0\t0\t0\t\n"
              "item\t0\t3\t0\tShare by link\n"
              "menu\t0\t0\t0\tMore\n"
              "item\t1\t7\t0\tSync\n"
              "item\t1\t0\t1\tLocked by someone\n"
              "item\t0\t1\t0\tLock file\n"
              "separator\t0\t0\t0\t\n");
    // An invalid identifier ends the menu; what came before stays.
    EXPECT_EQ(nautilus_ext::menu_lines("choice 2 'A';choice x 'B';choice 4 'C';"), "item\t0\t2\t0\tA\n");
    EXPECT_EQ(nautilus_ext::refused_selection_line("fr_FR.UTF-8"),
              "item\t0\t0\t1\tKestrova Derav ne peut pas traiter cette s\xc3\xa9lection : un nom contient ; ou | ou un "
              "saut de ligne, ou finit par une espace\n");
    EXPECT_EQ(nautilus_ext::refused_selection_line("de_DE.UTF-8"), nautilus_ext::refused_selection_line(""));
}

}  // namespace
