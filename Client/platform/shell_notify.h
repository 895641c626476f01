#pragma once

// Telling the file manager that items changed, so that it draws their state icons again,
// shaped after the shell's change notification (an item's attributes changed; every icon and
// association changed).
//
// Differences from Windows: Linux file managers follow the disk through their own inotify
// watches and have no common request to redraw an item, so the system notifier sends nothing;
// the calls stay so that the refresh logic is the same and can be followed in tests, which
// install `recording_shell_notifier` (set_shell_notifier). It says so through
// `takes_item_notices`, so that callers do not look up on disk items nobody is told about.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class shell_notifier {
public:
    virtual ~shell_notifier() = default;
    // One existing item (file or folder), absolute path.
    virtual void item_attributes_changed(const std::string& utf8_path) = 0;
    // Every icon and overlay is to be drawn again.
    virtual void all_associations_changed() = 0;
    // False when item notices go nowhere.
    virtual bool takes_item_notices() const { return true; }
};

shell_notifier& current_shell_notifier();
// Test knob: installs `replacement` (not owned); null restores the system notifier.
void set_shell_notifier(shell_notifier* replacement);

class system_shell_notifier : public shell_notifier {
public:
    void item_attributes_changed(const std::string&) override {}
    void all_associations_changed() override {}
    bool takes_item_notices() const override { return false; }
};

// Test double: every notice in order, an item as its path, the global one as "*".
class recording_shell_notifier : public shell_notifier {
public:
    void item_attributes_changed(const std::string& utf8_path) override;
    void all_associations_changed() override;
    std::vector<std::string> notices() const;
    std::size_t count() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace plat
