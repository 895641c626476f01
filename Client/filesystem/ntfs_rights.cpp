/*
 * Turns three yes/no rights of a folder into access entries for the current user and back again.
 * Reading starts from everything allowed and lets denying entries take rights away; writing goes
 * through set_rights and set_entries, which read the entry list, merge one entry and write the
 * list back. apply_distant_rights feeds this with the platform's answer, and the cleaning
 * functions remove the user's denials. rights_guard changes the rights for a scope: its
 * constructor saves the list before the change and its destructor works from that copy.
 */
#include "filesystem/ntfs_rights.h"

#include "api/model/folderinfo.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/platform_folder_rights.h"
#include "platform/entry_status.h"
#include "platform/hidden_attribute.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace kestro::ntfs {

using genericfilesystem::detail::log_line;
using genericfilesystem::detail::tr;

namespace {

// A placeholder, not an account name: trustee_name swaps it for the real current trustee before
// the entry is merged.
const std::u16string current_user_trustee = u"CURRENT_USER";

std::string trustee_name(const std::u16string& name) {
    if (name == current_user_trustee) return plat::current_trustee();
    return utf16_to_utf8(name);
}

bool is_mine(const plat::access_entry& e, const std::string& me) { return e.trustee == me; }

void apply_entry(const std::string& path, std::uint32_t mask, int mode) {
    if (set_entries(utf8_to_utf16(path), se_file_object, current_user_trustee, trustee_is_name,
                    mask, mode, sub_objects_only_inherit) != 0) {
        throw rights_change_exception();
    }
}

std::string fona(const std::string& folder) { return "[FSR] fona=\"" + folder + "\""; }

// Folders below `folder`, parents before children, without hidden folders (nor what is below
// them) and without entering symbolic links.
void collect_sub_folders(const QString& folder, std::vector<std::string>& out) {
    // Folders that Qt counts as hidden are listed too, so that the attribute read below decides;
    // an attribute that cannot be read counts as not hidden.
    const QFileInfoList children =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& child : children) {
        if (child.isSymLink()) continue;
        const std::string utf8 = child.absoluteFilePath().toStdString();
        bool hidden = false;
        if (plat::read_hidden_attribute(utf8, hidden) && hidden) continue;
        out.push_back(utf8);
        collect_sub_folders(child.absoluteFilePath(), out);
    }
}

}  // namespace

namespace {

// nullopt while the platform's configuration is unknown.
std::optional<bool> platform_rights_enforced() {
    const auto source = seam<platform_folder_rights>::get();
    return source ? source->rights_enforced() : std::nullopt;
}

}  // namespace

bool rights_management_on() { return platform_rights_enforced().value_or(false); }

bool guard_applies() { return platform_rights_enforced().value_or(true); }

namespace {

// The rights of an entry the caller has just seen: a read of a vanished one fails all the same.
void rights_of(const std::string& path, bool& w, bool& m, bool& d) {
    w = m = d = true;
    plat::access_list entries;
    if (plat::read_access_list(path, entries) != 0) throw right_check_exception();
    const std::string me = plat::current_trustee();
    for (const auto& e : entries) {
        if (!e.deny || !is_mine(e, me)) continue;
        // One common bit is enough. The write denial 0x116 meets mask_write_test but not
        // mask_delete_test, so W and M go and D stays; 0x10156, the denial of both, takes all
        // three; an empty mask takes none. Grants are not consulted, so an empty list means all is
        // allowed.
        if (e.mask & mask_delete_test) d = false;
        if (e.mask & mask_write_test) w = m = false;
    }
}

}  // namespace

void get_rights(const std::string& path, bool& w, bool& m, bool& d) {
    w = m = d = true;
    if (!genericfilesystem::exists_utf8(path)) throw right_check_exception();
    rights_of(path, w, m, d);
}

void set_rights(const std::string& path, bool w, bool m, bool d) {
    if (!genericfilesystem::exists_utf8(path)) {
        log_line(tr("TL2_FSR_OBJECT_NOT_FOUND", path), loglevel::warn);
        return;
    }
    if (w || m) d = true;
    std::uint32_t deny = 0;
    std::uint32_t grant = mask_all;
    bool with_deny = false;
    if (w && m) {
        with_deny = false;
    } else if (w || m) {
        with_deny = true;  // an entry with the empty mask, which denies nothing
    } else if (d) {
        with_deny = true;
        // The two masks have no bit in common and together make up mask_all: 0x1F01FF without
        // 0x116 is 0x1F00E9. The branch below keeps the same split, 0x1F01FF without 0x10156 being
        // 0x1E00A9.
        deny = mask_deny_write;
        grant = mask_no_write_grant;
    } else {
        with_deny = true;
        deny = mask_deny_write_delete;
        grant = mask_no_write_no_delete_grant;
    }
    if (with_deny) apply_entry(path, deny, deny_access);
    apply_entry(path, grant, grant_access);
}

std::uint32_t set_entries(const std::u16string& object_name, int object_type,
                          const std::u16string& trustee, int trustee_form,
                          std::uint32_t access_mask, int access_mode, std::uint32_t inheritance) {
    // 87 is the Windows code for an invalid parameter; this early return is the one failure here
    // that is not logged.
    if (object_name.empty()) return 87;
    const std::string name = utf16_to_utf8(object_name);
    const auto failed = [&](const char* step, std::uint32_t code) {
        log_line(tr("TL2_FSR_CALL_FAILED", name, step, std::to_string(code)), loglevel::error);
        return code;
    };
    plat::access_list entries;
    if (const std::uint32_t code = plat::read_access_list(name, entries)) {
        return failed("GetNamedSecurityInfo", code);
    }
    if (object_type != se_file_object || trustee_form != trustee_is_name ||
        (access_mode != grant_access && access_mode != deny_access)) {
        return failed("SetEntriesInAcl", 87);
    }
    plat::access_entry entry;
    entry.trustee = trustee_name(trustee);
    entry.deny = access_mode == deny_access;
    entry.mask = access_mask;
    entry.inheritance = inheritance;
    plat::merge_access_entry(entries, entry);
    if (const std::uint32_t code = plat::write_access_list(name, entries)) {
        return failed("SetNamedSecurityInfo", code);
    }
    return 0;
}

void apply_distant_rights(const std::string& folder, const FolderInfo& remote) {
    if (!genericfilesystem::exists_utf8(folder)) {
        log_line("[FSR] apply_distant_rights : Le dossier n'existe pas fona=\"" + folder + "\"",
                 loglevel::debug);
        return;
    }
    const auto source = seam<platform_folder_rights>::get();
    try {
        // Thrown to land in the catch below: a missing client, a failed request and a failed
        // change all end in one log line. The caller is not told, so a loop over several folders
        // goes on.
        if (!source) throw std::runtime_error("platform client unavailable");
        const genericcontainer<std::string> answer =
            source->folder_fields(remote.id, 1, {"can_write", "can_delete"});
        const bool can_write = answer.get<bool>("can_write");
        const bool can_delete = answer.get<bool>("can_delete");
        // The single write right goes in as both W and M, so the mixed case of set_rights does not
        // arise from here.
        set_rights(folder, can_write, can_write, can_delete);
        log_line(tr("TL2_FSR_RIGHTS_SYNCHRONIZED", folder, can_write ? "true" : "false",
                    can_delete ? "true" : "false"),
                 loglevel::info);
    } catch (...) {
        log_line(tr("TL2_FSR_SYNC_EXCEPTION", folder), loglevel::error);
    }
}

void clean_folder_rights(const std::string& folder_text) {
    std::string folder = folder_text;
    // Each pass turns one backslash-slash pair into a slash and searches again from the start, so
    // two backslashes before a slash both go. Every pass shortens the text, which ends the loop.
    for (std::size_t at; (at = folder.find("\\/")) != std::string::npos;) folder.replace(at, 2, "/");
    plat::access_list entries;
    if (plat::read_access_list(folder, entries) != 0) {
        log_line(fona(folder) + " Erreur lors du nettoyage des droits : Impossible de recuperer le DACL",
                 loglevel::error);
        return;
    }
    // Only the denying entries this client wrote for the current user: entries set for other
    // accounts are not ours to remove.
    const std::string me = plat::current_trustee();
    // Runs from the back so that an erase shifts only entries already looked at. The test comes
    // before the decrement, so index 0 is visited and an empty list is skipped.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].deny && is_mine(entries[i], me)) entries.erase(entries.begin() + static_cast<long>(i));
    }
    if (plat::write_access_list(folder, entries) != 0) {
        log_line(fona(folder) +
                     " Erreur lors du nettoyage des droits : impossible de remettre le DACL en place",
                 loglevel::error);
    }
}

void clean_rights(const std::string& folder) {
    log_line(fona(folder) + " Nettoyage des droits", loglevel::info);
    // The folder itself is cleaned even when it is hidden or a link; those tests apply only to
    // what lies below. A folder that fails is logged and the rest are still done.
    clean_folder_rights(folder);
    std::vector<std::string> below;
    collect_sub_folders(QString::fromStdString(folder), below);
    for (const auto& sub : below) clean_folder_rights(sub);
    log_line(fona(folder) + " Nettoyage des droits termine", loglevel::info);
}

rights_guard::rights_guard(const std::string& guarded, bool w, bool m, bool d) : path(guarded) {
    active = true;
    if (!guard_applies()) {
        active = false;
        return;
    }
    // One look: each move and copy guards two folders.
    if (plat::read_entry_status(path).kind != plat::entry_kind::directory) {
        active = false;
        return;
    }
    try {
        rights_of(path, saved_w, saved_m, saved_d);
        if (saved_w == w && saved_m == m && saved_d == d) {
            active = false;
            return;
        }
        // Must come before set_rights, which alters the list that the destructor needs in its old
        // form.
        if (plat::read_access_list(path, saved_list) != 0) throw right_check_exception();
        set_rights(path, w, m, d);
    } catch (...) {
        // A failure is not passed on: the guard becomes inactive and the caller goes on with the
        // rights as they stand.
        active = false;
        log_line(tr("TL2_FSR_SYNC_EXCEPTION", path), loglevel::error);
    }
}

rights_guard::~rights_guard() {
    if (!guard_applies() || !active) return;
    // An exception leaving this destructor would end the program, so failures are logged instead.
    try {
        if (!genericfilesystem::exists_utf8(path)) return;
        // Put back exactly the current user's entries of the moment the guard was made; the
        // entries of other trustees stay as they are now.
        const std::string me = plat::current_trustee();
        plat::access_list now;
        if (plat::read_access_list(path, now) != 0) throw right_check_exception();
        plat::access_list others_now;
        plat::access_list others_saved;
        for (const auto& e : now) {
            if (!is_mine(e, me)) others_now.push_back(e);
        }
        for (const auto& e : saved_list) {
            if (!is_mine(e, me)) others_saved.push_back(e);
        }
        plat::access_list restored;
        // With the other trustees' entries unchanged, the saved list goes back whole, in its exact
        // order.
        if (others_now == others_saved) {
            restored = saved_list;
        } else {
            restored = others_now;
            for (const auto& e : saved_list) {
                if (!is_mine(e, me)) continue;
                if (e.deny) {
                    // Denials go before the first grant, the usual Windows order. With others now
                    // [deny B, allow C] and own saved entries [deny, allow], the result is [deny
                    // B, own deny, allow C, own allow]. Without a grant in the list, find_if gives
                    // the end and the denial is appended.
                    const auto first_allow = std::find_if(restored.begin(), restored.end(),
                                                          [](const plat::access_entry& x) { return !x.deny; });
                    restored.insert(first_allow, e);
                } else {
                    restored.push_back(e);
                }
            }
        }
        if (plat::write_access_list(path, restored) != 0) throw rights_change_exception();
    } catch (...) {
        log_line(tr("TL2_FSR_SYNC_EXCEPTION", path), loglevel::error);
    }
}

}  // namespace kestro::ntfs
