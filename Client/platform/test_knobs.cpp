/*
 * Returns the platform layer's overrides to their defaults by calling the setters of the modules
 * that own them, and keeps no state of its own.
 */
#include "platform/test_knobs.h"

#include "platform/change_notifications.h"
#include "platform/clock.h"
#include "platform/data_protection.h"
#include "platform/disk_space.h"
#include "platform/drive_type.h"
#include "platform/file.h"
#include "platform/folder_mark.h"
#include "platform/fs_ops.h"
#include "platform/lan_interface.h"
#include "platform/path_limits.h"
#include "platform/launcher.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/rights_store.h"
#include "platform/shell_notify.h"
#include "platform/shortcuts.h"
#include "platform/system_info.h"

#include <QDateTime>

namespace plat {

// A new knob needs its own line here, or its value carries over into the next test.
void reset_test_knobs() {
    set_fake_now(QDateTime());
    reset_monotonic_clock();
    set_protection_key_file(QString());
    clear_drive_type_overrides();
    file_faults::clear();
    clear_injected_failures();
    force_cross_device_moves(false);
    set_move_hook({});
    limit_no_replace_support(no_replace_support::full);
    set_launcher(nullptr);
    set_elevation_program(std::string());
    set_shell_notifier(nullptr);
    set_random_source({});
    set_registry_file(QString());
    clear_access_list_failures();
    // With empty texts, links_folder() and the gio look-up fall back to the standard places.
    set_links_folder(std::string());
    set_gio_program(std::string());
    // This knob and the version code have no unset state, so their defaults are repeated here and
    // must match the initial values in system_info.cpp: true and 11.
    set_long_paths_enabled(true);
    set_windows_version_code(11);
    set_system_locale_name(QString());
    set_screen_rects(std::nullopt);
    set_lan_interface_address(std::string());
    clear_injected_change_faults();
    set_free_disk_space_override(std::nullopt);
    set_path_limits_override(std::nullopt);
    set_folder_mark_attributes_refused(false);
    set_folder_mark_record_file(std::string());
}

}  // namespace plat
