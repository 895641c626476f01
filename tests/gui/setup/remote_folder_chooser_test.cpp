// The remote folder chooser against the platform emulator over HTTP, offscreen: the account's
// roots in the spaces or at the top, listing on demand and after an error, folders made,
// renamed and deleted by editing, the chosen folder and path (64-bit ids), Escape, and Cancel
// in every state, a call still running included.

#include "../messages/modal_answer.h"

#include "api/apifunctions.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/support/api_support.h"
#include "core/seam.h"
#include "core/translations.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/foldertreeitem.h"
#include "gui/settings/foldertreewidget.h"
#include "gui/settings/remote_folder_chooser.h"
#include "gui/setup/chooseremotefoldermodal.h"
#include "gui/setup/folder_selection_services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The condition is tested before events run, so one that already holds returns true at once.
// Otherwise event rounds alternate with tests until it holds or max_ms has passed, which gives
// false. Callers wrap it in ASSERT_TRUE, so a timeout ends the test before later lines use items
// that never appeared.
bool pump_until(const std::function<bool()>& done, int max_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > max_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The point is in the button's own coordinates, so the button must be more than 5 pixels wide and
// high to be hit.
void click(TessalyButton* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }

// Walks the whole tree, collapsed branches included, and stops at the first item whose column 0
// equals the text. Names looked up must therefore be unique in the tree. Null means no match, or a
// match that is not a FolderTreeItem.
FolderTreeItem* find_item(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return dynamic_cast<FolderTreeItem*>(*it);
    return nullptr;
}

// Sorted so that expectations do not depend on the tree's order. QString compares by character
// code, capitals first: "Alpha" comes before "beta", and expected lists must be written that way.
std::vector<QString> child_texts(QTreeWidgetItem* item) {
    std::vector<QString> texts;
    for (int i = 0; i < item->childCount(); ++i) texts.push_back(item->child(i)->text(0));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Keeps the order of the log, which lets a caller tell the first request of a method from the
// second.
std::vector<api_test::logged_request> requests_of(const kestro_test::Emulator& emulator, const std::string& method) {
    std::vector<api_test::logged_request> found;
    for (const api_test::logged_request& request : api_test::requests(emulator))
        if (request.method == method) found.push_back(request);
    return found;
}

// Each test gets a fresh emulator, login and root folder. Dialogs are locals of the test bodies,
// so they are gone before api and emulator are destroyed.
class ChooserTest : public ::testing::Test {
protected:
    // The order matters: the language comes first because tests compare English texts, the
    // emulator must exist before its address is handed to api, and the login must precede the
    // search for the root.
    void SetUp() override {
        translations::instance()->set_language("en");
        translations::instance()->load();
        kestro_test::EmulatorOptions options;
        // Ids beyond 32 bits must reach the platform unchanged.
        options.extra_args = {"--id-base", "4294967296"};
        emulator = std::make_unique<kestro_test::Emulator>(options);
        api.set_base_url(emulator->base_url());
        ASSERT_EQ(api.authenticate("", "alice", "secret"), 0);
        root = private_root();
        // The id base is 2^32 = 4294967296, one above this limit. The check also catches the 0
        // that private_root returns when it finds nothing.
        ASSERT_GT(root, 0xFFFFFFFFll);
    }
    // Returns the id of the first ordinary folder, searching depth first, and stores its name in
    // root_name as a side effect.
    std::int64_t private_root() {
        folder_tree_result listing = api.get_folder_tree(root_pseudo_folder_id, 0, 2);
        if (!listing.tree) return 0;
        std::function<std::int64_t(const FolderInfo&)> walk = [&](const FolderInfo& folder) -> std::int64_t {
            for (const FolderInfo* sub : folder.folders) {
                // Special folders are not returned themselves, but the walk goes on into their
                // subfolders. An ordinary folder ends the search without a look inside it.
                if (!is_special_folder_id(sub->id)) {
                    root_name = QString::fromStdString(sub->name);
                    return sub->id;
                }
                // Zero stands for "not found", so a non-zero id goes straight up through the
                // recursion.
                if (std::int64_t found = walk(*sub)) return found;
            }
            return 0;
        };
        return walk(*listing.tree);
    }
    std::int64_t make_folder(const std::string& name, std::int64_t parent) {
        node_result<FolderInfo> made = api.create_folder(name, parent, false, nullptr, false);
        // Throws because gtest's ASSERT macros cannot be used in a function that returns a value;
        // gtest reports the exception as a failure of the test.
        if (!made.first) throw std::runtime_error("could not create " + name);
        return made.first->id;
    }
    // The account as the opener hands it over.
    void deliver_account(ChooseRemoteFolderModal& dialog) {
        // The account is read in a plain call and passed on by hand, so a test decides exactly
        // when the dialog receives it. Pointer and result code travel together under
        // "return_value".
        auto read = api.get_account_infos();
        genericcontainer<std::string> bag;
        bag.set("return_value", account_result(std::shared_ptr<accountinfos>(std::move(read.first)), read.second));
        dialog.root_folders_generated(bag);
    }
    std::unique_ptr<ChooseRemoteFolderModal> open() {
        // Without a parent, the unique_ptr is the sole owner. show() returns at once, unlike
        // exec(), so the test keeps control.
        auto dialog = std::make_unique<ChooseRemoteFolderModal>(api, nullptr);
        dialog->show();
        return dialog;
    }

    // Declared before api, so it is destroyed after it.
    std::unique_ptr<kestro_test::Emulator> emulator;
    apifunctions api;
    std::int64_t root = 0;
    QString root_name;
};

TEST_F(ChooserTest, SharesModePlacesTheRootsAndListsOnDemand) {
    const std::int64_t alpha = make_folder("Alpha", root);
    make_folder("beta", root);
    make_folder("inner", alpha);
    auto dialog = open();
    deliver_account(*dialog);
    EXPECT_TRUE(dialog->sharesMode());
    QTreeWidget* tree = dialog->tree();
    // The folders arrive some time after the account, so the tree has to be polled before anything
    // in it is looked up.
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "Alpha") != nullptr; }));
    EXPECT_NE(find_item(tree, "Company space"), nullptr);
    EXPECT_NE(find_item(tree, "Shared with you"), nullptr);
    FolderTreeItem* mine = find_item(tree, root_name);
    ASSERT_NE(mine, nullptr);
    // The user's own space stands at the top.
    EXPECT_EQ(mine->parent(), nullptr);
    EXPECT_EQ(child_texts(mine), (std::vector<QString>{"Alpha", "beta"}));

    FolderTreeItem* alpha_item = find_item(tree, "Alpha");
    EXPECT_FALSE(alpha_item->children_listed);
    // Until it is listed, a folder carries one placeholder child, which makes it expandable.
    EXPECT_EQ(child_texts(alpha_item), std::vector<QString>{"Loading..."});
    alpha_item->setExpanded(true);
    ASSERT_TRUE(pump_until([&] { return alpha_item->children_listed; }));
    EXPECT_EQ(child_texts(alpha_item), std::vector<QString>{"inner"});
    const auto gets = requests_of(*emulator, "GET");
    bool asked = false;
    // The id is matched up to the "?", so a longer id with the same beginning does not count. An
    // id cut to 32 bits would fail here: 4294967300 would become 4.
    for (const auto& request : gets)
        if (request.target.find("/api/folder/" + std::to_string(alpha) + "?") == 0) asked = true;
    EXPECT_TRUE(asked);

    alpha_item->setSelected(true);
    ASSERT_TRUE(pump_until([&] { return !dialog->isBusy(); }));
    EXPECT_TRUE(dialog->acceptButtonWidget()->isEnabled());
    click(dialog->acceptButtonWidget());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    std::uint64_t id = 0;
    std::string path;
    dialog->selectedFolder(id, path);
    // selectedFolder hands out an unsigned id, while the api's ids are signed.
    EXPECT_EQ(id, static_cast<std::uint64_t>(alpha));
    EXPECT_EQ(path, "/" + root_name.toStdString() + "/Alpha");
}

TEST_F(ChooserTest, AnOlderPlatformShowsTheRootsAtTheTopAndOpensTheFirst) {
    make_folder("Alpha", root);
    api_test::set_settings(*emulator, R"({"version_header":"7.0.0"})");
    auto dialog = open();
    deliver_account(*dialog);
    EXPECT_FALSE(dialog->sharesMode());
    QTreeWidget* tree = dialog->tree();
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "Alpha") != nullptr; }));
    EXPECT_EQ(find_item(tree, "Company space"), nullptr);
    // Must hold before topLevelItem(0) is used, which would be null in an empty tree.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
}

TEST_F(ChooserTest, AListingErrorShowsUnderTheFolderAndOpeningAgainRetries) {
    const std::int64_t alpha = make_folder("Alpha", root);
    make_folder("inner", alpha);
    auto dialog = open();
    deliver_account(*dialog);
    QTreeWidget* tree = dialog->tree();
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "Alpha") != nullptr; }));
    FolderTreeItem* alpha_item = find_item(tree, "Alpha");
    // Added once Alpha is in the tree, so the listing that brought it there is not hit. The fault
    // covers one request for Alpha's own path, and the next one succeeds.
    api_test::add_fault(*emulator, R"({"path":"/api/folder/)" + std::to_string(alpha) + R"(","status":500,"times":1})");
    alpha_item->setExpanded(true);
    ASSERT_TRUE(pump_until([&] { return child_texts(alpha_item) == std::vector<QString>{"An error has occurred."}; }));
    // The flag stays false after an error, which is what lets a later expansion ask again.
    EXPECT_FALSE(alpha_item->children_listed);
    EXPECT_TRUE(dialog->cancelButtonWidget()->isEnabled());
    // Expanding an item that is already expanded signals nothing, so it must be collapsed first.
    alpha_item->setExpanded(false);
    alpha_item->setExpanded(true);
    ASSERT_TRUE(pump_until([&] { return alpha_item->children_listed; }));
    EXPECT_EQ(child_texts(alpha_item), std::vector<QString>{"inner"});
}

TEST_F(ChooserTest, NewFoldersAreNumberedAndEditingRenamesOrDeletes) {
    make_folder("Alpha", root);
    auto dialog = open();
    deliver_account(*dialog);
    QTreeWidget* tree = dialog->tree();
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "Alpha") != nullptr && !dialog->isBusy(); }));
    FolderTreeItem* alpha_item = find_item(tree, "Alpha");
    alpha_item->setSelected(true);
    // Alpha was never listed: the creation waits for its listing.
    api_test::clear_requests(*emulator);
    click(dialog->addButtonWidget());
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "New Folder") != nullptr && !dialog->isBusy(); }));
    // Selection goes back to Alpha so that the second folder is made beside the first and needs a
    // number. setCurrentItem can alter the selection itself, hence the repeated setSelected after
    // it.
    alpha_item->setSelected(true);
    find_item(tree, "New Folder")->setSelected(false);
    tree->setCurrentItem(alpha_item);
    alpha_item->setSelected(true);
    click(dialog->addButtonWidget());
    ASSERT_TRUE(pump_until([&] { return find_item(tree, "New Folder (1)") != nullptr && !dialog->isBusy(); }));
    std::vector<std::string> posted;
    for (const auto& request : requests_of(*emulator, "POST")) posted.push_back(request.body);
    ASSERT_EQ(posted.size(), 2u);
    // The quotes are part of the search: "New Folder" with its closing quote does not match a body
    // that holds "New Folder (1)".
    EXPECT_NE(posted[0].find("\"New Folder\""), std::string::npos);
    EXPECT_NE(posted[1].find("\"New Folder (1)\""), std::string::npos);

    // Renamed by editing; the same name again sends nothing.
    FolderTreeItem* made = find_item(tree, "New Folder (1)");
    ASSERT_TRUE(made->created_here);
    api_test::clear_requests(*emulator);
    // Setting the text from code stands in for the user's edit. The item's name field changes once
    // the rename has gone through, so it serves as the signal to wait for.
    made->setText(0, "Projects");
    ASSERT_TRUE(pump_until([&] { return made->name == "Projects" && !dialog->isBusy(); }));
    made->setText(0, "Projects");
    // A request that must not come cannot be polled for, so a fixed time passes before counting.
    // The one PUT belongs to the first edit.
    QTest::qWait(100);
    EXPECT_EQ(requests_of(*emulator, "PUT").size(), 1u);
    api_test::clear_requests(*emulator);

    // A refused rename puts the stored name back; the box shows the asked name as text.
    api_test::add_fault(*emulator, R"({"method":"PUT","path":"/api/folder/.*","status":403,"times":1})");
    QString refused;
    // Set up before the edit, because the box opens while the events of that edit are handled and
    // has to be closed from there.
    messages_test::when_modal_shown([&](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>()) refused += label->text();
        box->accept();
    }, dialog.get());
    made->setText(0, "<i>x</i>");
    ASSERT_TRUE(pump_until([&] { return !refused.isEmpty() && !dialog->isBusy(); }));
    // The typed markup must arrive escaped, so that the label shows the characters instead of
    // italic text.
    EXPECT_TRUE(refused.contains("&lt;i&gt;x&lt;/i&gt;")) << refused.toStdString();
    EXPECT_EQ(made->text(0), "Projects");
    EXPECT_EQ(made->name, "Projects");

    // Emptied: deleted; a refusal puts it back with an error box.
    api_test::add_fault(*emulator, R"({"method":"DELETE","path":"/api/folder/.*","status":403,"times":1})");
    QString shown;
    messages_test::when_modal_shown([&](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>()) shown += label->text();
        box->accept();
    }, dialog.get());
    made->setText(0, "");
    ASSERT_TRUE(pump_until([&] { return !shown.isEmpty() && !dialog->isBusy(); }));
    // The item's text is empty at this point, so the name in the box has to come from the stored
    // one.
    EXPECT_TRUE(shown.contains("Projects"));
    EXPECT_EQ(made->text(0), "Projects");
    EXPECT_EQ(made->parent(), alpha_item);
    // Emptied again: this time the platform deletes it.
    made->setText(0, "");
    ASSERT_TRUE(pump_until([&] { return made->parent() == nullptr && !dialog->isBusy(); }));
    QTest::qWait(50);
    // The log also counts the refused request: one DELETE answered with 403 and one that
    // succeeded.
    EXPECT_EQ(requests_of(*emulator, "DELETE").size(), 2u);
    EXPECT_EQ(find_item(tree, "Projects"), nullptr);
}

TEST_F(ChooserTest, CancelWorksInEveryStateAndEscapeDoesNot) {
    // prepare brings a freshly opened dialog into the state to be tested; name appears in the
    // failure message through SCOPED_TRACE.
    struct state_case {
        const char* name;
        std::function<void(ChooseRemoteFolderModal&)> prepare;
    };
    const std::vector<state_case> cases = {
        {"before the account came", [](ChooseRemoteFolderModal&) {}},
        {"account unreadable",
         [](ChooseRemoteFolderModal& dialog) {
             messages_test::when_modal_shown([](QDialog* box) { box->accept(); }, &dialog);
             genericcontainer<std::string> nothing;
             // No account and an error code, unlike the next case, where the read succeeds but the
             // account is empty.
             nothing.set("return_value", account_result(nullptr, account_no_response));
             dialog.root_folders_generated(nothing);
         }},
        {"account without roots",
         [](ChooseRemoteFolderModal& dialog) {
             messages_test::when_modal_shown([](QDialog* box) { box->accept(); }, &dialog);
             genericcontainer<std::string> empty;
             empty.set("return_value", account_result(std::make_shared<accountinfos>(), account_ok));
             dialog.root_folders_generated(empty);
         }},
        {"a listing still running",
         [this](ChooseRemoteFolderModal& dialog) {
             // Must be in place before the account is delivered, since that starts the listing to
             // be stalled.
             api_test::add_fault(*emulator, R"({"path":"/api/folder/.*","stall":2,"times":1})");
             deliver_account(dialog);
             ASSERT_TRUE(dialog.isBusy());
         }},
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = open();
        c.prepare(*dialog);
        // QDialog closes on Escape by default; here the dialog must stay open, and the click on
        // Cancel below must be what closes it.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(dialog->cancelButtonWidget()->isEnabled());
        click(dialog->cancelButtonWidget());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    // The stalled call ends after its dialog went: nothing breaks.
    QTest::qWait(2500);
    QApplication::processEvents();
}

TEST_F(ChooserTest, TheTaskRowsChooserFetchesTheAccountItself) {
    const std::int64_t alpha = make_folder("Alpha", root);
    install_remote_folder_chooser();
    auto chooser = seam<remote_folder_chooser>::get();
    ASSERT_NE(chooser, nullptr);
    // choose() returns only when the dialog is finished, so the picking is done by a timer that
    // fires while it runs. It has to be started before the call.
    QTimer picker;
    picker.setInterval(20);
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<ChooseRemoteFolderModal*>(QApplication::activeModalWidget());
        // No dialog yet, or one still loading: the next tick, 20 ms later, tries again.
        if (!dialog || dialog->isBusy()) return;
        FolderTreeItem* item = find_item(dialog->tree(), "Alpha");
        if (!item) return;
        // Stopped before the click, so that no further tick acts on a dialog that is closing.
        picker.stop();
        item->setSelected(true);
        click(dialog->acceptButtonWidget());
    });
    picker.start();
    // No account is delivered by hand here, so the chooser has to get it through api before Alpha
    // can appear.
    const std::optional<remote_folder_choice> choice = chooser->choose(nullptr, api);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->folder_id, alpha);
    EXPECT_EQ(choice->path, "/" + root_name.toStdString() + "/Alpha");
}

}  // namespace
