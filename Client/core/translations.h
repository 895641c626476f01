#pragma once

// Process-wide catalogue of the texts shown to the user and of the engine's messages, looked
// up by message key. The engine's texts ("TL_*", "TL2_*") are French whatever the language; the
// GUI's texts come from the table of the user's language. A missing key is its own text, so a
// key still reads sensibly in a log.

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class translations {
public:
    using table = std::unordered_map<std::string, std::string>;

    // Created empty, language "en", on first use. Not locked: the first call is made on the
    // main thread during start-up.
    static translations* instance();
    // A later instance() creates a new, empty catalogue.
    static void destroy_instance();

    // Fills the catalogue from the embedded tables and chooses the language from the system
    // locale. Called once, on the main thread, before the engine's threads start.
    void load();
    // Adds the GUI table of that language over what the catalogue holds and makes it the
    // language (the screenshot tool draws every language in one run).
    void load_language(const std::string& code);

    // The key's text, or the key itself when it is missing (the arguments are then ignored).
    // Each argument replaces the next "%s"; arguments left without a "%s" are dropped, and a
    // "%s" inside an argument is never replaced.
    std::string tr(const std::string& key) const;
    std::string tr(const std::string& key, const std::string& a1) const;
    std::string tr(const std::string& key, const std::string& a1, const std::string& a2) const;
    std::string tr(const std::string& key, const std::string& a1, const std::string& a2,
                   const std::string& a3) const;
    std::string tr(const std::string& key, const std::string& a1, const std::string& a2,
                   const std::string& a3, const std::string& a4) const;
    std::string tr(const std::string& key, const std::string& a1, const std::string& a2,
                   const std::string& a3, const std::string& a4, const std::string& a5) const;

    // Two-letter code; a copy, as set_language may run on another thread.
    std::string language() const;
    // Only the code changes; no table is read again.
    void set_language(const std::string& code);

    // The key's text in the GUI table of that language, read afresh; the key itself when the
    // table cannot be read or parsed or lacks the key. The catalogue is not changed.
    static std::string tr_in_language(const std::string& key, const std::string& code);
    // The first of "en", "fr", "es", "cn" and "pt" whose GUI table holds exactly this text;
    // empty when none does.
    static std::string detect_language(const std::string& text);

    // A table's text (UTF-8, a byte-order mark allowed) as key -> text. Not a JSON object:
    // empty. A value that is not a string gives an empty text; of a repeated key the last
    // value counts.
    static table parse_table(const std::string& json);
    // The substitution of tr: each argument in turn replaces the first "%s" found after the
    // previous replacement.
    static std::string fill_placeholders(std::string text,
                                         std::initializer_list<std::string_view> args);

    translations(const translations&) = delete;
    translations& operator=(const translations&) = delete;

private:
    translations();
    ~translations() = default;

    std::string lookup(const std::string& key,
                       std::initializer_list<std::string_view> args) const;

    table texts_;
    mutable std::mutex language_mutex_;
    std::string language_;
};
