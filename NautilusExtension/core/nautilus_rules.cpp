/*
 * Turns the client's answers into what Nautilus can show: sync and lock states into one emblem
 * name, and a menu definition into lines of text. For a menu, the builder shared with the Windows
 * menu drives a recording sink, which flattens the nested menus into one list of entries.
 * menu_lines then joins that list with the builder's items to write the command numbers. The
 * notice for a refused selection takes the same path.
 */
#include "NautilusExtension/core/nautilus_rules.h"

#include "ContextMenu/core/menu_builder.h"
#include "ContextMenu/core/menu_commands.h"
#include "Overlay/core/overlay_rules.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace nautilus_ext {
namespace {

struct menu_entry {
    const char* kind;
    int depth;
    unsigned offset;  // the command item's offset, for its command number
    bool disabled;
    std::string label;
};

// Sinks of all levels append to the same vector, which must outlive them. A submenu's own entry is
// added before its children, so order and depth are enough to rebuild the tree.
class recording_sink : public context_menu::menu_sink {
public:
    recording_sink(std::vector<menu_entry>& entries, int depth) : entries_(entries), depth_(depth) {}
    void insert_separator(unsigned) override { entries_.push_back({"separator", depth_, no_item, false, {}}); }
    void insert_item(unsigned, unsigned id, const std::string& label, const context_menu::item_look& look) override {
        entries_.push_back({"item", depth_, id, look.disabled, label});
    }
    std::unique_ptr<context_menu::menu_sink> insert_submenu(unsigned, const std::string& label,
                                                            const context_menu::item_look& look) override {
        entries_.push_back({"menu", depth_, no_item, look.disabled, label});
        return std::make_unique<recording_sink>(entries_, depth_ + 1);
    }
    // Marks entries without a command. menu_lines gives the builder a limit one lower, to keep
    // this value apart from real ids.
    static constexpr unsigned no_item = std::numeric_limits<unsigned>::max();

private:
    std::vector<menu_entry>& entries_;
    int depth_;
};

// Keeps a label from adding a field or a line: "a\tb" becomes "a b".
std::string one_line(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

}  // namespace

const std::vector<std::string>& emblem_names() {
    // In the overlays' icon order: syncing, synced, locked, locked by another user, offline,
    // error, online.
    static const std::vector<std::string> names{
        "emblem-kestrova-syncing", "emblem-kestrova-synced",  "emblem-kestrova-locked", "emblem-kestrova-locked-by-other",
        "emblem-kestrova-offline", "emblem-kestrova-error", "emblem-kestrova-online"};
    return names;
}

std::string emblem_for(int sync_state, int lock_state) {
    // Nautilus shows every emblem it is given; Explorer shows the claiming overlay of the
    // highest priority, so one emblem is chosen the same way.
    const overlay::overlay_handler* chosen = nullptr;
    // The lowest number wins, so of priorities 3 and 1 the second is chosen; on a tie the earlier
    // handler stays.
    for (const overlay::overlay_handler& handler : overlay::overlay_handlers())
        if (overlay::state_selects(handler, sync_state, lock_state) && (!chosen || handler.priority < chosen->priority))
            chosen = &handler;
    // The icon index is a position in emblem_names, so the two orders must agree; at() throws for
    // an index outside the list.
    return chosen ? emblem_names().at(static_cast<std::size_t>(chosen->icon_index)) : std::string();
}

std::string menu_lines(const std::string& definition) {
    std::vector<menu_entry> entries;
    std::vector<context_menu::MenuItem> items;
    context_menu::MenuParser parser(definition);
    recording_sink sink(entries, 0);
    context_menu::menu_builder(items, 0, recording_sink::no_item - 1).buildMenu(parser, sink, 0);
    std::string out;
    for (const menu_entry& entry : entries) {
        // Separators and submenus carry no_item, which lies beyond the items, and so get command
        // 0. An enabled item "Share" at depth 1 with command 12 becomes "item", 1, 12, 0, "Share",
        // separated by tabs.
        const int command = entry.offset < items.size() ? items[entry.offset].command : 0;
        out += std::string(entry.kind) + '\t' + std::to_string(entry.depth) + '\t' + std::to_string(command) + '\t' +
               (entry.disabled ? "1" : "0") + '\t' + one_line(entry.label) + '\n';
    }
    return out;
}

// Looks at the first two letters only, so "fr_FR.UTF-8" and "fr:en" both select French, while an
// empty locale does not.
std::string refused_selection_line(const std::string& locale) {
    return menu_lines(context_menu::refused_selection_definition(locale.compare(0, 2, "fr") == 0));
}

}  // namespace nautilus_ext
