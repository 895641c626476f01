#pragma once

// The reader of the menu definitions the client program sends for a right-click: entries
// "choice <id> <label> <options>", "separator", "menu <label> <options> ... end" and "end",
// separated by semicolons and line ends; options "icon <name>" ("custom_icon" takes a path
// too) and "disabled". Errors are written to the extension's log with the definition, the
// offending token framed by square brackets.

#include <string>

namespace context_menu {

enum MenuKeyword : int { keyword_none = 0, keyword_choice = 1, keyword_separator = 2, keyword_menu = 3, keyword_end = 4 };
enum MenuOption : int { option_none = 0, option_icon = 1, option_disabled = 2 };

struct MenuIcon {
    int id = 0;  // 0: no icon; -1: a custom icon, whose path follows
    std::string path;
};

class MenuParser {
public:
    explicit MenuParser(std::string text);

    bool hasMore() const;
    MenuKeyword readKeyword();
    // -1 on failure.
    int readId();
    std::string readText();
    MenuOption readOption();
    MenuIcon readIcon();
    void reportError(const std::string& message) const;

    const std::string& text() const { return text_; }
    std::size_t tokenStart() const { return token_start_; }
    std::size_t position() const { return position_; }

private:
    std::string nextToken(const char* skip_set);
    void skipRestOfEntry();

    std::string text_;
    std::size_t token_start_ = 0;
    std::size_t position_ = 0;
};

}  // namespace context_menu
