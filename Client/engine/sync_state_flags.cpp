/*
 * Keeps a folder's sync mask the same in the database and in the folder tree registry, and turns
 * that mask into the overlay state shown for the folder. Changes go to the database first, then to
 * the registry. The overlay queries read the stored mask back and map it to a code. Changing bits
 * does not refresh the overlay; that takes a separate call to update_folder_overlay.
 */
#include "engine/sync_state_flags.h"

#include "core/logger.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/path_state_store.h"
#include "filesystem/genericfilesystem.h"

#include <QCoreApplication>

#include <atomic>

namespace {
std::atomic<bool> test_mode{false};

// Icons 4 (S, D and F), 5 (S and D) and 6 (S alone) of the program's own file.
void apply_test_folder_icon(const std::string& path, int mask) {
    if (!(mask & SyncS)) return;
    // The widest match is tested first: 7 gives 4, 3 gives 5, and 5 (S and F without D) falls
    // through to 6.
    const int index = (mask & 7) == 7 ? 4 : (mask & 3) == 3 ? 5 : 6;
    genericfilesystem::set_folder_custom_icon(path, QCoreApplication::applicationFilePath().toStdString(), index);
}
}  // namespace

bool is_shared_or_company_root_id(std::uint64_t id) {
    // The signed cast is needed because -2 arrives here as 18446744073709551614.
    return static_cast<std::int64_t>(id) == -2 || static_cast<std::int64_t>(id) == -3;
}

QString folder_id_display_name(std::uint64_t id) {
    switch (static_cast<std::int64_t>(id)) {
    case 0: return QStringLiteral("ERROR");
    case -1: return QStringLiteral("ROOT");
    case -2: return QStringLiteral("SHARED");
    case -3: return QStringLiteral("COMPANY");
    default: return QString::number(id);
    }
}

// Null bits count as 0, which skips the database write, but the registry still receives the
// pointer as given.
bool enable_sync_bits(int task_id, std::int64_t folder_id, const int* bits) {
    const int wanted = bits ? *bits : 0;
    databasemanager* db = databasemanager::instance();
    // Every file event of a folder asks for the bits it has already: a read spares the write.
    if ((db->getFolderSyncType(task_id, folder_id) & wanted) != wanted) db->enableFolderSyncType(task_id, folder_id, wanted);
    return folder_tree_registry::instance()->set_sync_bits(task_id, folder_id, bits);
}

bool disable_sync_bits(int task_id, std::int64_t folder_id, const int* bits) {
    databasemanager::instance()->disableFolderSyncType(task_id, folder_id, bits ? *bits : 0);
    return folder_tree_registry::instance()->clear_sync_bits(task_id, folder_id, bits);
}

int overlay_code_of_mask(int mask) {
    // F plays no part: 3 and 7 both give 1, while 6 (D and F without S) gives 6.
    if ((mask & (SyncS | SyncD)) == (SyncS | SyncD)) return 1;
    if (mask & SyncS) return 5;
    return 6;
}

int sync_state_overlay_code_of_path(int task_id, const QString& local_path) {
    return overlay_code_of_mask(databasemanager::instance()->getFolderSyncType(task_id, local_path));
}

int sync_state_overlay_code(int task_id, const std::string& local_path) {
    return sync_state_overlay_code_of_path(task_id, QString::fromStdString(local_path));
}

int sync_state_overlay_code_of_id(int task_id, std::int64_t folder_id) {
    return overlay_code_of_mask(databasemanager::instance()->getFolderSyncType(task_id, folder_id));
}

void update_folder_overlay(int task_id, std::int64_t folder_id, QString local_path, int mask) {
    if (local_path.isEmpty())
        local_path = QString::fromStdString(folder_tree_registry::instance()->folder_local_path(task_id, folder_id));
    // A mask of 0 means "look it up", so a caller cannot use it to show an empty mask.
    if (mask == 0) mask = databasemanager::instance()->getFolderSyncType(task_id, folder_id) & 0xFF;
    const int code = overlay_code_of_mask(mask);
    const std::string path = local_path.toStdString();
    // Code 6 means S is missing; it is logged, yet the state is still set below.
    if (code == 6)
        log_debug_string(QStringLiteral("erreur overlay : '%1' sync type=%2").arg(local_path).arg(mask).toStdString());
    if (const auto states = seam<path_state_store>::get()) states->set_path_state(task_id, path, code, true);
    if (test_mode.load()) apply_test_folder_icon(path, mask);
}

void set_sync_state_test_mode(bool on) { test_mode.store(on); }
