// Folder-tree listings against the emulator: the query of each kind, the status table of a
// single listing, the lister's step-down and time-out growth, failed branches reported to the
// caller, the placement of a root listing in its spaces, and whole trees read at every depth
// and forced depth compared node for node with the emulator's own tree.
#include "api/apifunctions.h"
#include "api/listing_query.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/platform_configuration.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/translations.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QUrlQuery>

#include <functional>
#include <map>

namespace {

// Publishes a fresh configuration and does not change the current one. It stays in force for the
// whole process, so whoever calls this has to publish nullptr afterwards; ListingTest does so in
// TearDown.
void use_forced_depth(int depth) {
    auto config = std::make_shared<publicconfig>();
    config->forced_depth = depth;
    publish_public_config(config);
}

// The "depth" of each listing request, in order.
std::vector<int> requested_depths(const kestro_test::Emulator& emulator) {
    std::vector<int> depths;
    for (const auto& request : api_test::requests(emulator)) {
        // Takes everything after the first question mark. Requests without a depth, such as those
        // for the account, are left out below.
        const QUrlQuery query(QString::fromStdString(request.target).section('?', 1));
        if (query.hasQueryItem("depth")) depths.push_back(query.queryItemValue("depth").toInt());
    }
    return depths;
}

// Compares a listed node with the emulator's object: ids and names of every folder and file
// down to `levels` (-1: all); a folder at the last level must have come without content.
void expect_same_tree(const FolderInfo& node, const QJsonObject& expected, int levels,
                      const std::string& where) {
    // Ids are read as 64-bit values because toInt() would give its default for an id beyond 32
    // bits. A failed ASSERT leaves this call alone; the caller goes on with the next node.
    ASSERT_EQ(node.id, expected.value("id").toVariant().toLongLong()) << where;
    EXPECT_EQ(node.name, expected.value("name").toString().toStdString()) << where;
    if (levels == 0) {
        EXPECT_TRUE(node.folders.empty()) << where;
        EXPECT_TRUE(node.files.empty()) << where;
        return;
    }
    const QJsonObject content = expected.value("content").toObject();
    const QJsonArray files = content.value("files").toArray();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(node.files.size(), static_cast<std::size_t>(files.size())) << where;
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject file = files[i].toObject();
        // Entries are compared position by position, so the order of the listing is checked along
        // with its content.
        EXPECT_EQ(node.files[i]->id, file.value("id").toVariant().toLongLong()) << where;
        EXPECT_EQ(node.files[i]->name, file.value("name").toString().toStdString()) << where;
        EXPECT_EQ(node.files[i]->hash, file.value("hash").toString().toStdString()) << where;
        // The pointer must lead to this very node. That catches branches that were read separately
        // and hung into the tree without being linked again.
        EXPECT_EQ(node.files[i]->parent, &node) << where;
    }
    const QJsonArray folders = content.value("folders").toArray();
    ASSERT_EQ(node.folders.size(), static_cast<std::size_t>(folders.size())) << where;
    for (int i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(node.folders[i]->parent, &node) << where;
        EXPECT_EQ(node.folders[i]->parent_id, node.id) << where;
        // The count drops by one for each level, so 2 becomes 1 and then 0, where the folder must
        // be empty. -1 is passed on unchanged and never reaches 0. The growing path names the
        // failing folder in the messages.
        expect_same_tree(*node.folders[i], folders[i].toObject(), levels < 0 ? -1 : levels - 1,
                         where + "/" + node.folders[i]->name);
    }
}

// Fixes the text of the queries without an emulator. The order of the items matters as much as
// their presence, since whole strings are compared.
TEST(ListingQueryTest, ItemsOfEachKind) {
    const std::string kind1 =
        "folder.id,folder.name,folder.parent_id,folder.can_read,folder.can_download,"
        "folder.can_write,folder.can_edit,folder.can_delete,folder.can_share,folder.folders,"
        "folder.creation,folder.modification,folder.owner_id,folder.files,file.id,file.guid,"
        "file.name,file.parent_id,file.size,file.hash,file.can_download,file.can_write,"
        "file.can_edit,file.can_delete,file.can_share,file.modification,file.creation";
    const listing_masks one = masks_of_kind(1);
    // An ordinary id goes into the address itself, and the depth comes before the item list.
    EXPECT_EQ(listing_path(42, 0, one.folders, one.files), "/api/folder/42?depth=0&_query=" + kind1);

    const listing_masks two = masks_of_kind(2);
    // Kind 2 asks for the items of kind 1 plus the flags, path, size and nb_d_folders of each
    // folder; the file items are the same.
    const std::string kind2 = listing_query_items(two.folders, two.files, false);
    EXPECT_EQ(kind2,
              "folder.id,folder.name,folder.parent_id,folder.can_read,folder.can_download,"
              "folder.can_write,folder.can_edit,folder.can_delete,folder.can_share,"
              "folder.folders,folder.creation,folder.modification,folder.owner_id,"
              "folder.flags,folder.path,folder.size,folder.nb_d_folders,folder.files,file.id,"
              "file.guid,file.name,file.parent_id,file.size,file.hash,file.can_download,"
              "file.can_write,file.can_edit,file.can_delete,file.can_share,file.modification,"
              "file.creation");

    const listing_masks zero = masks_of_kind(0);
    // An unknown kind falls back to the folder items of kind 0.
    EXPECT_EQ(masks_of_kind(7).folders, zero.folders);
    const std::string kind0_root =
        "folder.id,folder.name,folder.parent_id,folder.can_read,folder.can_download,"
        "folder.can_write,folder.can_edit,folder.can_delete,folder.can_share,folder.folders,"
        "folder.owner_id,folder.flags,folder.files,file.id,file.guid,file.name,"
        "file.parent_id,file.size,file.hash,file.can_download,file.can_write,file.can_edit,"
        "file.can_delete,file.can_share,file.modification";
    // 0 and the three negative ids share one address without an id, so the answer cannot tell
    // which of them was asked for. The client has to sort that out afterwards.
    for (std::int64_t root : {0, -1, -2, -3})
        EXPECT_EQ(listing_path(root, 3, zero.folders, zero.files),
                  "/api/folders?depth=3&_query=" + kind0_root);
    // With both masks empty the _query parameter is left out altogether and is not sent empty.
    EXPECT_EQ(listing_path(9, 1, 0, 0), "/api/folder/9?depth=1");
    // No folder bit is set, yet the root query still names the owner and the flags. Bit 0x1 of the
    // file mask adds no file item.
    EXPECT_EQ(listing_path(0, 0, 0, 0x1), "/api/folders?depth=0&_query=folder.owner_id,folder.flags");
}

// Runs the lister against the emulator, with helpers to plant faulty replies and to create spaces
// that belong to another user.
class ListingTest : public api_test::CallTest {
protected:
    // A forced depth left published would change the requests of the tests that follow.
    void TearDown() override { publish_public_config(nullptr); }
    // A rule with "times" wears out after that many requests. One without it keeps answering until
    // the faults are cleared.
    void fault(const std::string& rule) { api_test::add_fault(*emulator, rule); }
    // A shared or company space of bob's that alice may use.
    QJsonObject make_space(const std::string& name, const std::string& kind, const std::string& flags = "") {
        // Returns the emulator's own description of the space, from which the tests read the new
        // id. The flags are inserted as a bare number, and when they are empty the field is left
        // out.
        return api_test::control_json(*emulator, "POST", "spaces",
                                      R"({"name":")" + name + R"(","owner":"bob","kind":")" + kind + R"(",)" +
                                          (flags.empty() ? "" : R"("flags":)" + flags + ",") +
                                          R"("members":{"alice":{"all":true}}})");
    }
};

// Goes through the replies one by one with depth 0, where a single request decides the result and
// no smaller depth is tried.
TEST_P(ListingTest, SingleListingStatusTable) {
    const std::int64_t folder = make_folder(root, "Docs");
    const std::string path = "/api/folder/" + std::to_string(folder);
    struct row {
        std::string effect;  // empty: the emulator's own answer
        ApiResponse code;
        // An empty level and line mean that the row makes no statement about the log, not that the
        // log must be empty.
        std::string level;
        std::string line;
    };
    // The messages are compared as they are written to the log, so their wording and spelling are
    // part of the expected result.
    const row rows[] = {
        {"", API_OK, "", ""},
        {R"("close":true,"times":2)", API_OTHER_ERROR, "", ""},
        {R"("status":401)", API_TOKEN_INVALID, "DEBUG",
         "[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide."},
        {R"("status":402)", API_PAYMENT_REQUIRED, "ERROR",
         "[API] (402) Impossible de recuperer les informations du dossier. La plateforme a "
         "expire, paiement requis."},
        {R"("status":403)", API_PERMISSION_DENIED, "ERROR",
         "[API] (403) Le repertoire distant exite. Droits insuffisants pour recuperer les "
         "informations du dossier"},
        {R"("status":404)", API_NOT_FOUND, "ERROR", "[API] (404) Le repertoire distant n'existe pas."},
        {R"("status":423)", API_OTHER_ERROR, "", ""},
        {R"("status":500)", API_OTHER_ERROR, "", ""},
        {R"("status":503)", API_OTHER_ERROR, "", ""},
        {R"("status":507)", API_INSUFFICIENT_STORAGE, "DEBUG",
         "[API] (507) Espace insuffisant sur la plateforme."},
        {R"("status":200,"body":"{\"id\":")", API_OTHER_ERROR, "ERROR",
         "[API] JSON get_folder_infos Parse error"},
        {R"("html":true)", API_OTHER_ERROR, "", ""},
    };
    for (const row& r : rows) {
        // A rule that was not used up by the previous row would otherwise answer this one.
        api_test::clear_faults(*emulator);
        if (!r.effect.empty()) fault(R"({"path":")" + path + R"(","times":1,)" + r.effect + "}");
        // A new capture for each row keeps an earlier row's message from satisfying this one.
        kestro_test::log_capture log(0);
        const folder_tree_result result = client.get_folder_tree(folder, 0, 0);
        EXPECT_EQ(result.code, r.code) << r.effect;
        // For a single listing there is no half result: a tree comes back exactly when the code is
        // API_OK.
        EXPECT_EQ(result.tree != nullptr, r.code == API_OK) << r.effect;
        if (!r.line.empty()) {
            EXPECT_TRUE(api_test::has_line(log.text(), r.level, r.line)) << r.effect;
        }
    }
    // A time-out of the single listing is named.
    client.set_listing_timeout(1);
    fault(R"({"path":")" + path + R"(","times":1,"stall":3})");
    kestro_test::log_capture log(0);
    // The code is the same as for many other failures; the log line is what tells a time-out
    // apart.
    EXPECT_EQ(client.get_folder_tree(folder, 0, 0).code, API_OTHER_ERROR);
    EXPECT_TRUE(api_test::has_line(
        log.text(), "ERROR",
        "[API] Un timeout est apparu durant le listing non recursif du dossier distant"));
}

// Shows the end of the step-down: when each depth fails, the lister stops with an error and does
// not go on trying.
TEST_P(ListingTest, EveryDepthFailingGivesUpAfterStepsDown) {
    const std::int64_t folder = make_folder(root, "Docs");
    // No "times" here, so the rule answers each further attempt as well.
    fault(R"({"path":"/api/folder/)" + std::to_string(folder) + R"(","status":500})");
    api_test::clear_requests(*emulator);
    kestro_test::log_capture log(0);
    const folder_tree_result result = client.get_folder_tree(folder, -1, 0);
    EXPECT_EQ(result.tree, nullptr);
    EXPECT_EQ(result.code, API_OTHER_ERROR);
    // After the unlimited depth come 4, 3, 2 and 1. Depth 0 is announced in the log but not
    // requested, which is why five steps go with five requests.
    EXPECT_EQ(requested_depths(*emulator), std::vector<int>({-1, 4, 3, 2, 1}));
    const std::string text = log.text();
    const std::string id = std::to_string(folder);
    // All five warnings name depth=-1, the depth the caller asked for and not the one being tried.
    // A 500 is logged with the same word as a time-out.
    EXPECT_EQ(api_test::count_lines(text, "WARN", "[LIST] (500) Timeout, id=" + id + " depth=-1"), 5);
    std::vector<std::string> steps;
    // Keeps the messages that begin with this text, which leaves out the warnings about the
    // status.
    for (const std::string& m : api_test::messages(text, "WARN"))
        if (m.rfind("[LIST] r", 0) == 0) steps.push_back(m);
    // The literal is split after the first \xa9 because the following "c" is a hexadecimal digit
    // and would be read as part of the escape.
    const std::string step = "[LIST] r\xc3\xa9""cup\xc3\xa9ration arborescence : passage \xc3\xa0 depth=";
    EXPECT_EQ(steps, std::vector<std::string>({step + "4", step + "3", step + "2", step + "1", step + "0"}));

    // An answer that is not the platform's is never read: it steps down the same way.
    api_test::clear_faults(*emulator);
    fault(R"({"path":"/api/folder/)" + id + R"(","html":true})");
    kestro_test::log_capture unknown(0);
    // Starting from 2 there are two attempts, at depths 2 and 1, and so two warnings, both naming
    // depth 2.
    EXPECT_EQ(client.get_folder_tree(folder, 2, 0).code, API_OTHER_ERROR);
    EXPECT_EQ(api_test::count_lines(unknown.text(), "WARN",
                                    "[LIST] Erreur inconnue. Status:200 Etat:0, id=" + id + " depth=2"),
              2);
}

// The first request is stalled and the second is answered, so the test sees both the smaller depth
// and the longer limit after one time-out.
TEST_P(ListingTest, TimeOutStepsDownAndTheListingTimeOutGrows) {
    const std::int64_t folder = make_folder(root, "Docs");
    // Gives the listing something to contain, so the result shows that the second attempt really
    // read the folder.
    make_folder(folder, "Inner");
    client.set_listing_timeout(1);
    fault(R"({"path":"/api/folder/)" + std::to_string(folder) + R"(","times":1,"stall":3})");
    api_test::clear_requests(*emulator);
    const folder_tree_result result = client.get_folder_tree(folder, -1, 0);
    ASSERT_EQ(result.code, API_OK);
    ASSERT_EQ(result.tree->folders.size(), 1u);
    // One step down was enough; the lister stops as soon as a depth works.
    EXPECT_EQ(requested_depths(*emulator), std::vector<int>({-1, 4}));
    // One time-out adds 120 to the limit, so 1 becomes 121.
    EXPECT_EQ(client.listing_timeout(), 121);
    int timeout = 0, step = 0, max = 0;
    client.get_timeouts(&timeout, &step, &max);
    // The general time-outs are separate values and do not grow with the listing limit.
    EXPECT_EQ(std::vector<int>({timeout, step, max}), std::vector<int>({30, 10, 120}));
    // The grown value carries over to the next listing of this client and its copies.
    const apifunctions copy(client);
    EXPECT_EQ(copy.listing_timeout(), 121);
}

// A folder that could not be read looks the same in the tree as an empty one. The test makes sure
// that the list of missing branches tells them apart.
TEST_P(ListingTest, AFailedBranchIsReportedNotEmpty) {
    const std::int64_t top = make_folder(root, "Top");
    const std::int64_t open = make_folder(top, "Open");
    const std::int64_t closed = make_folder(top, "Closed");
    const std::int64_t silent = make_folder(top, "Silent");
    make_folder(closed, "Hidden");
    make_folder(silent, "Lost");
    make_folder(open, "Seen");
    // With a limit of one level the children are read by requests of their own. The faults below
    // can therefore hit two branches while the listing of the top succeeds.
    use_forced_depth(1);
    fault(R"({"path":"/api/folder/)" + std::to_string(closed) + R"(","status":403})");
    fault(R"({"path":"/api/folder/)" + std::to_string(silent) + R"(","status":503})");
    kestro_test::log_capture log(0);
    const folder_tree_result result = client.get_folder_tree(top, -1, 0);
    // An error code can come with a tree. A caller that looks at the pointer alone would take this
    // partial tree for a complete one.
    EXPECT_EQ(result.code, API_OTHER_ERROR);
    ASSERT_TRUE(result.tree);
    ASSERT_EQ(result.missing.size(), 2u);
    std::map<std::int64_t, ApiResponse> missing;
    // Collected by id, so the test does not depend on the order in which the branches failed.
    for (const missing_branch& m : result.missing) missing[m.folder_id] = m.code;
    // Each branch keeps its own code: the 403 stays recognisable although the overall result is
    // the general error.
    EXPECT_EQ(missing[closed], API_PERMISSION_DENIED);
    EXPECT_EQ(missing[silent], API_OTHER_ERROR);
    // The branches that could be read are whole; the failed ones keep their placeholder.
    ASSERT_EQ(result.tree->folders.size(), 3u);
    for (const FolderInfo* child : result.tree->folders) {
        // Closed and Silent each have a subfolder on the emulator but arrive with none, while Open
        // shows the one it has.
        EXPECT_EQ(child->folders.size(), child->id == open ? 1u : 0u);
    }
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR",
                                   "[LIST] (403) Le repertoire distant exite. Droits insuffisants "
                                   "pour recuperer les informations du dossier, id=" +
                                       std::to_string(closed)));
    // A root that fails reports no branch: nothing was read below it.
    api_test::clear_faults(*emulator);
    fault(R"({"path":"/api/folder/)" + std::to_string(top) + R"(","status":404})");
    const folder_tree_result gone = client.get_folder_tree(top, -1, 0);
    // Here the code is the root's own and not the general error used for a partial tree.
    EXPECT_EQ(gone.code, API_NOT_FOUND);
    EXPECT_EQ(gone.tree, nullptr);
    EXPECT_TRUE(gone.missing.empty());
}

// Covers how the client builds the two space folders, which ids and parents it gives them, and
// which of the received top folders it puts under each.
TEST_P(ListingTest, RootListingPlacesTopFoldersInTheirSpaces) {
    api_test::configure_account(*emulator, client);
    const auto shared = make_space("Team", "shared");
    const auto company = make_space("Corp", "company");
    // A company space with flags 0 must still be placed with the company spaces, as the expected
    // list below shows.
    const auto unflagged = make_space("Old", "company", "0");
    apifunctions bob = api_test::signed_in_client(*emulator, "bob");
    const std::int64_t bob_root = bob.get_account_infos().first->roots.at(0);
    // Gives alice rights on bob's own root, so that a plain folder of another user appears among
    // her tops. It has to end up under "Shared with you".
    api_test::control_json(*emulator, "PUT", "rights",
                           R"({"folder":)" + std::to_string(bob_root) +
                               R"(,"login":"alice","rights":{"all":true},"actor":"bob"})");

    // Both ids mean the whole root, and both must give a top node with id -1.
    for (std::int64_t asked : {-1, 0}) {
        const folder_tree_result result = client.get_folder_tree(asked, 0, 0);
        ASSERT_EQ(result.code, API_OK);
        const FolderInfo& top = *result.tree;
        EXPECT_EQ(top.id, -1);
        EXPECT_EQ(top.name, "");
        EXPECT_EQ(top.parent_id, 0);
        // The order is fixed: alice's own root, then the company space, then the shared one. The
        // references below rely on these positions.
        ASSERT_EQ(top.folders.size(), 3u);
        EXPECT_EQ(top.folders[0]->id, root);
        EXPECT_EQ(top.folders[0]->parent_id, -1);
        const FolderInfo& corp = *top.folders[1];
        const FolderInfo& with_me = *top.folders[2];
        // -3 stands for the company space and -2 for the shared one. The same numbers can be
        // passed to get_folder_tree, as the end of this test does.
        EXPECT_EQ(corp.id, -3);
        EXPECT_EQ(corp.name, translations::tr_in_language("TL_GUI_CORPORATE_SPACE", "en"));
        EXPECT_EQ(with_me.id, -2);
        EXPECT_EQ(with_me.name, "Shared with you");
        for (const FolderInfo* space : {&corp, &with_me}) {
            EXPECT_EQ(space->flags, 2);
            EXPECT_EQ(space->sync_type, 19);
            EXPECT_EQ(space->parent, &top);
            EXPECT_EQ(space->parent_id, -1);
        }
        std::vector<std::int64_t> in_corp, in_shared;
        for (const FolderInfo* f : corp.folders) {
            in_corp.push_back(f->id);
            // A folder moved into a space must name that space as its parent and not the root, so
            // that the ids agree with the tree.
            EXPECT_EQ(f->parent_id, -3);
        }
        for (const FolderInfo* f : with_me.folders) {
            in_shared.push_back(f->id);
            EXPECT_EQ(f->parent_id, -2);
        }
        const auto id_of = [](const QJsonObject& o) { return o.value("id").toVariant().toLongLong(); };
        // The lists are compared in order, so the sequence inside a space is checked together with
        // the choice of space.
        EXPECT_EQ(in_corp, std::vector<std::int64_t>({id_of(company), id_of(unflagged)}));
        EXPECT_EQ(in_shared, std::vector<std::int64_t>({bob_root, id_of(shared)}));
    }
    const folder_tree_result space = client.get_folder_tree(-2, 0, 0);
    ASSERT_EQ(space.code, API_OK);
    EXPECT_EQ(space.tree->id, -2);
    // Asked for directly, the space is the top of its own tree and has no parent node, yet its
    // parent_id still names the root.
    EXPECT_EQ(space.tree->parent, nullptr);
    EXPECT_EQ(space.tree->parent_id, -1);
    EXPECT_EQ(space.tree->folders.size(), 2u);
    const folder_tree_result corporate = client.get_folder_tree(-3, 0, 0);
    ASSERT_EQ(corporate.code, API_OK);
    // The same two folders as in the full listing: the company space and the one without flags.
    EXPECT_EQ(corporate.tree->folders.size(), 2u);
}

// The space folders are added by the client and do not exist on the emulator. If they were counted
// as a level, a forced depth would cut the branches below them one level too early.
TEST_P(ListingTest, SpacesAreNoExtraLevelUnderAForcedDepth) {
    api_test::configure_account(*emulator, client);
    const auto team = make_space("Team", "shared");
    const auto corp = make_space("Corp", "company");
    // Both spaces are filled with three levels of folders, 2 + 4 + 8 = 14 in each, so that each
    // forced depth tried below has to continue somewhere inside them.
    for (const QJsonObject& space : {team, corp}) {
        api_test::control_json(*emulator, "POST", "tree",
                               R"({"owner":"bob","fanout":[2,2,2],"files":1,"parent":)" +
                                   std::to_string(space.value("id").toVariant().toLongLong()) + "}");
    }
    api_test::control_json(*emulator, "POST", "tree", R"({"owner":"alice","fanout":[2,2,2],"files":1})");
    const QJsonObject whole = api_test::emulator_tree(*emulator, 0);
    // The emulator's tops, grouped as the client groups them.
    QJsonArray own, company, shared;
    for (const QJsonValue& top : whole.value("content").toObject().value("folders").toArray()) {
        // Sorts the emulator's tops by flags: 6 is the user's own root, 2 a company space, and the
        // rest is shared.
        const int flags = top.toObject().value("flags").toInt();
        if (flags == 6) own.append(top);
        else if (flags == 2) company.append(top);
        else shared.append(top);
    }
    // The spaces are appended in the client's order, company before shared. With the own root at
    // index 0, the loop below can use one index for both sides.
    own.append(QJsonObject{{"id", -3}, {"name", "Company space"},
                           {"content", QJsonObject{{"folders", company}}}});
    own.append(QJsonObject{{"id", -2}, {"name", "Shared with you"},
                           {"content", QJsonObject{{"folders", shared}}}});

    // -1 serves as the unlimited case; the limits 1 to 3 must lead to the same tree.
    for (int forced : {-1, 1, 2, 3}) {
        use_forced_depth(forced);
        const folder_tree_result result = client.get_folder_tree(-1, -1, 0);
        ASSERT_EQ(result.code, API_OK) << forced;
        EXPECT_TRUE(result.missing.empty());
        // The spaces are the client's own level: the emulator's tops start one level lower.
        const FolderInfo& top = *result.tree;
        ASSERT_EQ(top.folders.size(), 3u);
        expect_same_tree(*top.folders[0], own[0].toObject(), -1, "own forced " + std::to_string(forced));
        for (int s = 1; s <= 2; ++s) {
            const QJsonArray tops = own[s].toObject()["content"].toObject()["folders"].toArray();
            // The list of each space must have the expected length before the folders are compared
            // by index.
            ASSERT_EQ(top.folders[s]->folders.size(), static_cast<std::size_t>(tops.size()));
            for (int i = 0; i < tops.size(); ++i) {
                // expect_same_tree checks the parent of the children but not of the node it starts
                // from, so the link to the space is checked here.
                EXPECT_EQ(top.folders[s]->folders[i]->parent_id, top.folders[s]->id);
                expect_same_tree(*top.folders[s]->folders[i], tops[i].toObject(), -1,
                                 "space forced " + std::to_string(forced));
            }
        }
    }
}

// The listing tests also run with both parameter values, since a listing must give the same result
// either way.
INSTANTIATE_TEST_SUITE_P(Schemes, ListingTest, ::testing::Bool(), api_test::scheme_name);

// A 5-level tree of about 2,000 folders (ids above 2^32) read at every depth and forced depth.
TEST(ListingEquivalenceTest, EveryDepthAndForcedDepthGivesTheEmulatorsTree) {
    // These tests have no fixture, so the user name, the emulator and the client are prepared by
    // hand.
    configurationmanager::instance()->set_username("alice");
    kestro_test::EmulatorOptions options;
    // The ids start at 2^32, so one that is cut to 32 bits anywhere gives a wrong request or a
    // failed comparison.
    options.extra_args = {"--id-base", "4294967296"};
    kestro_test::Emulator emulator(options);
    apifunctions client = api_test::signed_in_client(emulator);
    const std::int64_t root = client.get_account_infos().first->roots.at(0);
    const QJsonObject made = api_test::control_json(
        emulator, "POST", "tree", R"({"owner":"alice","fanout":[3,4,5,6,4],"files":2,"content":"x"})");
    // 3 + 12 + 60 + 360 + 1440 = 1875 folders. Stopping here keeps a wrongly built tree from
    // making the comparisons meaningless.
    ASSERT_EQ(made.value("folders").toInt(), 1875);
    ASSERT_GT(root, 4294967296);
    // Read once, because the listings below do not change anything on the emulator.
    const QJsonObject expected = api_test::emulator_tree(emulator, root);
    for (int forced : {-1, 1, 2, 3, 4}) {
        // 6 is deeper than the five levels of the tree and must behave like the unlimited depth.
        for (int depth : {-1, 1, 2, 3, 4, 5, 6}) {
            if (forced == 1 && depth > 1 && depth < 5) continue;  // covered by 5 and -1
            auto config = std::make_shared<publicconfig>();
            config->forced_depth = forced;
            publish_public_config(config);
            const folder_tree_result result = client.get_folder_tree(root, depth, 0);
            ASSERT_EQ(result.code, API_OK) << forced << " " << depth;
            // The requested depth is also the number of levels to compare, whatever the forced
            // depth is. The limit may change how many requests are made but not where the tree
            // ends.
            expect_same_tree(*result.tree, expected, depth,
                             "forced " + std::to_string(forced) + " depth " + std::to_string(depth));
        }
    }
    // Without a TearDown the forced depth has to be removed here. The single listing below then
    // runs without a limit.
    publish_public_config(nullptr);
    // Depth 0 is one request: the folder and its direct content.
    const folder_tree_result single = client.get_folder_tree(root, 0, 0);
    ASSERT_EQ(single.code, API_OK);
    // Compared with 1 level and not 0: a depth of 0 still brings the direct files and folders, the
    // same content that depth 1 must give above.
    expect_same_tree(*single.tree, expected, 1, "depth 0");
}

// A forced depth of 0 would end every listing before its first request: it means no limit.
TEST(ListingEquivalenceTest, ForcedDepthZeroMeansNoLimit) {
    configurationmanager::instance()->set_username("alice");
    kestro_test::Emulator emulator;
    apifunctions client = api_test::signed_in_client(emulator);
    const std::int64_t root = client.get_account_infos().first->roots.at(0);
    api_test::control_json(emulator, "POST", "tree", R"({"owner":"alice","fanout":[2,2]})");
    use_forced_depth(0);
    // Signing in and building the tree are not part of the measurement.
    api_test::clear_requests(emulator);
    const folder_tree_result result = client.get_folder_tree(root, -1, 0);
    // Reset before the first ASSERT, which would leave the test on failure and let the
    // configuration pass on to the next one.
    publish_public_config(nullptr);
    ASSERT_EQ(result.code, API_OK);
    expect_same_tree(*result.tree, api_test::emulator_tree(emulator, root), -1, "forced 0");
    // One request with the caller's own depth shows that 0 neither stopped the listing nor split
    // it up.
    EXPECT_EQ(requested_depths(emulator), std::vector<int>({-1}));
}

}  // namespace
