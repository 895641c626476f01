/*
 * Reads a definition with one cursor: nextToken moves position_ and leaves token_start_ at the
 * word, and each read function chooses what may be skipped before it. The caller must follow the
 * order of the grammar, since a word carries no type of its own. When done with a word, a reader
 * sets token_start_ to position_, which is what hasMore compares with the end of the text. Errors
 * are logged and answered with a neutral value, and the caller decides whether to go on.
 */
#include "ContextMenu/core/menu_parser.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace context_menu {
namespace {

constexpr const char* keyword_skip = "; \r\n";
// Neither this set nor the next holds ';' or a line end, so a missing word gives an empty token
// instead of reaching into the next entry.
constexpr const char* blank_skip = " ";
// The quotes are here because nextToken stops on a label's closing quote without consuming it.
constexpr const char* option_skip = " '\"";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const std::map<std::string, MenuKeyword>& keywords() {
    static const std::map<std::string, MenuKeyword> table = {
        {"choice", keyword_choice}, {"separator", keyword_separator}, {"menu", keyword_menu}, {"end", keyword_end}};
    return table;
}

const std::map<std::string, MenuOption>& options() {
    static const std::map<std::string, MenuOption> table = {{"icon", option_icon}, {"disabled", option_disabled}};
    return table;
}

const std::map<std::string, int>& icons() {
    static const std::map<std::string, int> table = {
        {"lock_icon", 210}, {"unlock_icon", 211}, {"other_lock_icon", 213}, {"dlink_icon", 219},
        {"ulink_icon", 220}, {"sync_icon", 228},  {"unsync_icon", 229},     {"custom_icon", -1}};
    return table;
}

}  // namespace

MenuParser::MenuParser(std::string text) : text_(std::move(text)) {}

bool MenuParser::hasMore() const { return token_start_ != text_.size(); }

// In "choice 12 'Open' disabled;" the label starts at 11 and position_ comes to rest on its
// closing quote at 15. An unclosed quote takes the rest of the text.
std::string MenuParser::nextToken(const char* skip_set) {
    // strchr also finds the terminating zero of skip_set, so a zero byte in the text has to be
    // excluded by hand.
    while (position_ < text_.size() && *skip_set && std::strchr(skip_set, text_[position_]) && text_[position_] != '\0')
        ++position_;
    if (position_ >= text_.size()) return {};
    token_start_ = position_;
    const char first = text_[position_];
    if (first == '\'' || first == '"') {
        token_start_ = ++position_;
        while (position_ < text_.size() && text_[position_] != first) ++position_;
    } else {
        while (position_ < text_.size() && !is_white(text_[position_]) && text_[position_] != ';') ++position_;
    }
    return text_.substr(token_start_, position_ - token_start_);
}

// A tab, vertical tab or form feed where an entry should begin would give an empty keyword at
// the same place for ever; such a character is passed over.
MenuKeyword MenuParser::readKeyword() {
    const std::string token = nextToken(keyword_skip);
    MenuKeyword value = keyword_none;
    const auto found = keywords().find(token);
    if (found != keywords().end()) {
        value = found->second;
    } else if (!token.empty()) {
        reportError("token error : '" + token + "'");
    } else if (position_ < text_.size()) {
        ++position_;
    }
    // This comes after reportError, which needs the old token_start_ to frame the word.
    token_start_ = position_;
    return value;
}

int MenuParser::readId() {
    const std::string token = nextToken(blank_skip);
    int result = -1;
    const char* begin = token.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call must be cleared.
    errno = 0;
    // Digits followed by something else still count: "12x" gives 12. 3000000000 fits in a long
    // long but not in an int, and gives -1.
    const long long value = std::strtoll(begin, &end, 10);
    if (end != begin && errno != ERANGE && value >= std::numeric_limits<int>::min() &&
        value <= std::numeric_limits<int>::max())
        result = static_cast<int>(value);
    if (result == -1 && !token.empty()) reportError("id error : '" + token + "'");
    token_start_ = position_;
    return result;
}

std::string MenuParser::readText() {
    std::string token = nextToken(blank_skip);
    token_start_ = position_;
    return token;
}

// The words that follow an unknown option are what is left of the entry (a label that held
// its own quote character, say): they are dropped up to the entry's end, so that nothing
// inside a label can become an entry of its own.
MenuOption MenuParser::readOption() {
    const std::string token = nextToken(option_skip);
    MenuOption value = option_none;
    const auto found = options().find(token);
    if (found != options().end()) {
        value = found->second;
    } else if (!token.empty()) {
        // Logged before the skipping, while position_ still marks the end of the unknown word.
        reportError("option error : '" + token + "'");
        skipRestOfEntry();
    }
    token_start_ = position_;
    return value;
}

MenuIcon MenuParser::readIcon() {
    const std::string name = nextToken(blank_skip);
    token_start_ = position_;
    MenuIcon icon;
    const auto found = icons().find(name);
    if (found != icons().end())
        icon.id = found->second;
    else if (!name.empty())
        reportError("icon error : '" + name + "'");
    // The path is consumed although the builder shows no custom icon; left unread, it would be
    // taken for an unknown option and cost the entry its remaining options.
    if (icon.id == -1) icon.path = nextToken(blank_skip);
    token_start_ = position_;
    return icon;
}

void MenuParser::skipRestOfEntry() {
    while (position_ < text_.size() && text_[position_] != ';' && text_[position_] != '\r' && text_[position_] != '\n')
        ++position_;
}

void MenuParser::reportError(const std::string& message) const {
    // The definition around the error, not all of it: a definition is a reply of the server.
    constexpr std::size_t around = 200;
    // For a word from 500 to 506, bytes 300 to 499 are written before the bracket and 506 to 705
    // after it, with "..." standing for the first 300.
    const std::size_t from = token_start_ > around ? token_start_ - around : 0;
    const std::size_t token = std::min(position_ - token_start_, around);
    const bool cut_after = text_.size() - position_ > around;
    helpers::LogEntry(helpers::level_info) << message.substr(0, 2 * around);
    helpers::LogEntry(helpers::level_info) << (from ? "..." : "") << text_.substr(from, token_start_ - from) << "["
                                           << text_.substr(token_start_, token) << "]"
                                           << text_.substr(position_, around) << (cut_after ? "..." : "");
}

}  // namespace context_menu
