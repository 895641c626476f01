/*
 * Builds a folder tree from several listing requests, working through a queue of folders still to
 * be listed. run queues the wanted folder; list_item requests a slice for it, attach_listing puts
 * the slice into the result, and queue_frontier queues the folders at its lower edge with the
 * depth they still need. Queued items point at nodes inside the result tree, so a node must stay
 * alive until its own item has been handled. A branch that fails is noted in the result's missing
 * list while the rest of the tree goes on.
 */
#include "api/folder_lister.h"

#include "api/apifunctions.h"
#include "api/folder_readers.h"
#include "api/model/pseudo_folders.h"
#include "api/platform_configuration.h"
#include "api/reply_status.h"
#include "core/logger.h"

#include <algorithm>

namespace {

void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

// The platform's forced depth; 0 would stop every listing before its first request, so it
// means no limit, like -1.
int configured_forced_depth() {
    const auto config = published_public_config();
    if (!config || config->forced_depth <= 0) return -1;
    return config->forced_depth;
}

}  // namespace

// The forced depth is read once here; a configuration published later does not change this lister.
folder_lister::folder_lister(apifunctions& api) : api_(api), forced_depth_(configured_forced_depth()) {}

folder_tree_result folder_lister::run(std::int64_t folder_id, int depth, int kind) {
    result_ = folder_tree_result{};
    result_.code = API_OK;
    kind_ = kind;
    if (depth < 0) depth = -1;
    queue_.clear();
    queue_.push_back(item{folder_id, depth, nullptr});
    while (!queue_.empty()) {
        // Copied, because pop_front destroys the queued element and list_item appends to the same
        // queue while it uses the item.
        const item next = queue_.front();
        queue_.pop_front();
        list_item(next);
    }
    if (!result_.tree && result_.code == API_OK) result_.code = API_OTHER_ERROR;
    // A tree with gaps is still returned, but not as API_OK; missing tells which branches failed
    // and why.
    if (result_.tree && result_.code == API_OK && !result_.missing.empty())
        result_.code = API_OTHER_ERROR;
    return std::move(result_);
}

int folder_lister::step_down_depth(int depth) {
    // From -1 the depths tried next are 4, 3, 2 and 1; the 0 after them ends the loop in
    // list_item.
    const int lower = depth == -1 ? 4 : depth - 1;
    // The literal is split after \xa9 because the "c" that follows is a hex digit and would be
    // read as part of the escape.
    log_line("[LIST] r\xc3\xa9""cup\xc3\xa9ration arborescence : passage \xc3\xa0 depth=" +
                 std::to_string(lower),
             loglevel::warn);
    return lower;
}

void folder_lister::list_item(const item& it) {
    int effective = it.depth;
    // Takes the smaller of wanted and forced depth, with -1 as infinity: wanted 5 and forced 3
    // give 3, wanted 2 and forced 3 give 2, wanted -1 gives the forced depth.
    if (it.depth == -1 || (forced_depth_ != -1 && forced_depth_ < it.depth)) effective = forced_depth_;
    const std::string id = std::to_string(it.folder_id);
    ApiResponse code = API_OTHER_ERROR;
    while (effective != 0) {
        const auto response = api_.request_listing_of_kind(it.folder_id, effective, kind_);
        const int status = platform_status(*response);
        if (status == 200) {
            auto tree = jsonparsing::get_folder_infos(response->body, it.folder_id);
            if (tree) {
                // The frontier is measured with effective, the depth this reply was asked for,
                // which may be below the wanted one after step-downs.
                if (FolderInfo* top = attach_listing(it, std::move(tree)))
                    queue_frontier(top, effective, it.depth);
                code = API_OK;
                break;
            }
        } else if (status == 404) {
            log_line("[LIST] (404) Le repertoire distant n'existe pas, id=" + id, loglevel::error);
            code = API_NOT_FOUND;
            break;
        } else if (status == 403) {
            log_line("[LIST] (403) Le repertoire distant exite. Droits insuffisants pour recuperer "
                     "les informations du dossier, id=" + id,
                     loglevel::error);
            code = API_PERMISSION_DENIED;
            break;
        } else if (status == 402) {
            log_line("[API] (402) Impossible de recuperer les informations du dossier. La "
                     "plateforme a expire, paiement requis.",
                     loglevel::error);
            code = API_PAYMENT_REQUIRED;
            break;
        } else if (status == 401) {
            log_line("[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide.",
                     loglevel::debug);
            code = API_TOKEN_INVALID;
            break;
        } else if (status == 507) {
            // This case has to come before the test for 500 and above, which would treat 507 as a
            // time-out and ask again.
            log_line("[API] (507) Espace insuffisant sur la plateforme.", loglevel::debug);
            code = API_INSUFFICIENT_STORAGE;
            break;
        } else if (status >= 500 || response->outcome == request_outcome::timeout) {
            log_line("[LIST] (500) Timeout, id=" + id + " depth=" + std::to_string(it.depth),
                     loglevel::warn);
        } else {
            log_line("[LIST] Erreur inconnue. Status:" + std::to_string(response->status) +
                         " Etat:" + std::to_string(response->outcome) + ", id=" + id +
                         " depth=" + std::to_string(it.depth),
                     loglevel::warn);
        }
        // Reached after time-outs, server errors, unknown statuses and a 200 whose body could not
        // be parsed; the other cases leave the loop, as a smaller depth would not help them.
        effective = step_down_depth(effective);
    }
    // Without a node this is the first item, whose outcome is that of the whole listing. A later
    // item that fails leaves its placeholder in the tree.
    if (!it.node) {
        result_.code = code;
    } else if (code != API_OK) {
        result_.missing.push_back(missing_branch{it.folder_id, code});
    }
}

FolderInfo* folder_lister::attach_listing(const item& it, std::unique_ptr<FolderInfo> tree) {
    if (!it.node) {
        result_.tree = std::move(tree);
        return result_.tree.get();
    }
    FolderInfo* parent = it.node->parent;
    if (!parent) return nullptr;
    const auto place = std::find(parent->folders.begin(), parent->folders.end(), it.node);
    if (place == parent->folders.end()) return nullptr;
    // The replacement keeps the parent id the listing above gave its placeholder (a top-level
    // folder placed in a space keeps that space's id).
    tree->parent = parent;
    tree->parent_id = it.node->parent_id;
    *place = tree.release();
    // Freed only after its parent id has been copied and its slot refilled. It was queued without
    // sub-folders, so no other queued item points below it.
    delete it.node;
    return *place;
}

// levels counts down what the reply covers, remaining what the caller still wants. With 3 covered
// and 5 wanted, the pairs run (3,5), (2,4), (1,3), (0,2), and a folder at (0,2) without
// sub-folders is queued with depth 2. A levels of -1 means an unlimited reply or a step past the
// edge; neither leaves anything to queue.
void folder_lister::queue_frontier(FolderInfo* node, int levels, int remaining) {
    if (levels == -1 || remaining == 0) return;
    if (levels > 0 || !node->folders.empty()) {
        for (FolderInfo* child : node->folders) {
            // The company and shared spaces under the account's root are the client's own
            // grouping, not a level of the platform's reply.
            if (node->id == root_pseudo_folder_id && is_special_folder_id(child->id)) {
                queue_frontier(child, levels, remaining);
                continue;
            }
            queue_frontier(child, levels - 1, remaining == -1 ? -1 : remaining - 1);
        }
        return;
    }
    queue_.push_back(item{node->id, remaining, node});
}
