#pragma once

// Telling the file manager that items changed, so that it draws their state icons again,
// shaped after the shell's change notification (an item's attributes changed; every icon and
// association changed).
//
// Differences from Windows: Linux file managers have no common request to redraw an item, so
// the system notifier passes each notice on to the listeners registered here (the command
// server, which hands them to the file-manager extensions that watch it): an item as its path,
// the global notice as "*". While no listener has anyone to tell, it says so through
// `takes_item_notices`, so that callers do not look up on disk items nobody is told about.
// Tests follow the notices with `recording_shell_notifier` (set_shell_notifier).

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

// Receives the system notifier's notices, on the thread that raised them.
class shell_notice_listener {
public:
    virtual ~shell_notice_listener() = default;
    virtual void shell_notice(const std::string& utf8_path_or_star) = 0;
    // Whether anyone is told of the notices now.
    virtual bool passes_notices_on() const { return true; }
};
// Once removal returns, the listener gets no further notice.
void add_shell_notice_listener(shell_notice_listener* listener);
void remove_shell_notice_listener(shell_notice_listener* listener);

class system_shell_notifier : public shell_notifier {
public:
    void item_attributes_changed(const std::string& utf8_path) override;
    void all_associations_changed() override;
    bool takes_item_notices() const override;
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
