/*
 * Keeps one map from message key to text, filled from JSON tables embedded in the program, and
 * answers look-ups from it. load() puts in the base table, then load_language() lays a language's
 * table over it, so a key in both takes the language's text. The tr() overloads pass through
 * lookup() to fill_placeholders(). tr_in_language() and detect_language() parse tables of their
 * own and leave the map alone. The mutex guards the language code and not the map, so loading must
 * be over before other threads look texts up.
 */
#include "core/translations.h"

#include <QtGlobal>

#include <rapidjson/document.h>

#include <exception>
#include <mutex>

#include "core/constants.h"
#include "core/logger.h"
#include "core/file_contents.h"
#include "core/system_helpers.h"
#include "core/text_utils.h"

// The tables live in a static library: registering them explicitly keeps the linker from
// dropping them. Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_language_tables()
{
    // Loading and the static look-ups all come through here, and whichever runs first, on whatever
    // thread, does the registration.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(langs); });
}

namespace {

translations* the_instance = nullptr;

const std::string utf8_bom = "\xEF\xBB\xBF";

std::string language_table_path(const std::string& code)
{
    return LANGS_BASE_PATH + "-" + code + JSON_EXTENSION;
}

translations::table read_language_table(const std::string& code)
{
    register_language_tables();
    return translations::parse_table(read_resource_file(language_table_path(code)));
}

}  // namespace

translations::translations() : language_(DEFAULT_LANGUAGE) {}

translations* translations::instance()
{
    if (!the_instance)
        the_instance = new translations();
    return the_instance;
}

void translations::destroy_instance()
{
    // Pointers obtained from instance() dangle after this. Deleting null is harmless, so a call
    // without an instance does nothing.
    delete the_instance;
    the_instance = nullptr;
}

translations::table translations::parse_table(const std::string& json)
{
    table result;
    // A text shorter than the mark just compares unequal. With the mark, parsing starts at byte 3
    // and the length shrinks by 3.
    std::size_t start = json.compare(0, utf8_bom.size(), utf8_bom) == 0 ? utf8_bom.size() : 0;
    rapidjson::Document document;
    document.Parse(json.data() + start, json.size() - start);
    if (document.HasParseError() || !document.IsObject())
        return result;
    result.reserve(document.MemberCount());
    for (const auto& member : document.GetObject()) {
        // Built with explicit lengths, so a NUL inside a JSON string does not cut the text short.
        std::string key(member.name.GetString(), member.name.GetStringLength());
        std::string text;
        // The key is stored even when its value is not a string, so tr() then answers an empty
        // text and not the key.
        if (member.value.IsString())
            text.assign(member.value.GetString(), member.value.GetStringLength());
        result[key] = std::move(text);  // a repeated key: the last value counts
    }
    return result;
}

void translations::load()
{
    register_language_tables();

    try {
        const std::string base = read_resource_file(LANGS_BASE_PATH + JSON_EXTENSION);
        if (!base.empty()) {
            // The swap replaces the whole catalogue instead of merging, so this step has to come
            // before load_language(), whose texts it would otherwise wipe out.
            table parsed = parse_table(base);
            texts_.swap(parsed);
        }
    } catch (const std::exception&) {
        // The catalogue keeps what it held; look-ups then answer their keys.
    }

    // "fr_FR" becomes "fr". A shorter name is fine, as substr() from position 0 takes what there
    // is.
    const std::string locale_code = to_lower(system_locale_name().substr(0, 2));
    logger::instance()->log("[APP] Langue : " + locale_code, loglevel::debug, guilogging::none);

    // Only these codes are compared: a locale name begins with an ISO 639 code, so "zh" and
    // "de" systems get English.
    const bool has_own_table = locale_code == "fr" || locale_code == "es" ||
                               locale_code == "cn" || locale_code == "pt";
    load_language(has_own_table ? locale_code : DEFAULT_LANGUAGE);
}

void translations::load_language(const std::string& code)
{
    register_language_tables();
    // Recorded before the table is read, so language() answers the requested code even when the
    // default language's table stands in for it.
    set_language(code);

    try {
        std::string gui = read_resource_file(language_table_path(code));
        if (gui.empty())
            gui = read_resource_file(language_table_path(DEFAULT_LANGUAGE));
        // Entries are overwritten key by key: a key that this table lacks keeps the text it had,
        // possibly from a language loaded earlier.
        for (auto& entry : parse_table(gui))
            texts_[entry.first] = std::move(entry.second);
    } catch (const std::exception&) {
        // Only the engine's texts then.
    }
}

std::string translations::fill_placeholders(std::string text,
                                            std::initializer_list<std::string_view> args)
{
    // The search goes on after each inserted argument, so a "%s" inside an argument (a file
    // name may hold one) is kept as it is and never takes the next argument.
    std::size_t from = 0;
    for (const std::string_view arg : args) {
        const std::size_t at = text.find("%s", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, arg.data(), arg.size());
        // With "%s of %s" and the arguments "a%s" and "b", the first replacement gives "a%s of %s"
        // and the search resumes at 3, past the inserted text. It finds the "%s" at 7, and the
        // result is "a%s of b".
        from = at + arg.size();
    }
    return text;
}

std::string translations::lookup(const std::string& key,
                                 std::initializer_list<std::string_view> args) const
{
    const auto found = texts_.find(key);
    // fill_placeholders() works on its own copy, so the stored text keeps its "%s" for the next
    // call.
    return found == texts_.end() ? key : fill_placeholders(found->second, args);
}

std::string translations::tr(const std::string& key) const
{
    return lookup(key, {});
}

std::string translations::tr(const std::string& key, const std::string& a1) const
{
    // The argument is passed as a view of a1, which is enough because lookup() returns a finished
    // string that holds no view.
    return lookup(key, {a1});
}

std::string translations::tr(const std::string& key, const std::string& a1,
                             const std::string& a2) const
{
    return lookup(key, {a1, a2});
}

std::string translations::tr(const std::string& key, const std::string& a1,
                             const std::string& a2, const std::string& a3) const
{
    return lookup(key, {a1, a2, a3});
}

std::string translations::tr(const std::string& key, const std::string& a1,
                             const std::string& a2, const std::string& a3,
                             const std::string& a4) const
{
    return lookup(key, {a1, a2, a3, a4});
}

std::string translations::tr(const std::string& key, const std::string& a1,
                             const std::string& a2, const std::string& a3,
                             const std::string& a4, const std::string& a5) const
{
    return lookup(key, {a1, a2, a3, a4, a5});
}

std::string translations::language() const
{
    // The returned copy is made before the lock is released, so a concurrent set_language() cannot
    // change it halfway.
    std::lock_guard<std::mutex> lock(language_mutex_);
    return language_;
}

void translations::set_language(const std::string& code)
{
    std::lock_guard<std::mutex> lock(language_mutex_);
    language_ = code;
}

std::string translations::tr_in_language(const std::string& key, const std::string& code)
{
    // The whole table is read and parsed on each call, which is costly in a loop. Any "%s" in the
    // text is returned unfilled.
    const table texts = read_language_table(code);
    const auto found = texts.find(key);
    return found == texts.end() ? key : found->second;
}

std::string translations::detect_language(const std::string& text)
{
    // The order decides when languages share a text: one found in both the "en" and "fr" tables
    // gives "en". Texts are compared as stored, with their "%s" unfilled, and up to five tables
    // are parsed per call.
    for (const char* code : {"en", "fr", "es", "cn", "pt"}) {
        for (const auto& entry : read_language_table(code)) {
            if (entry.second == text)
                return code;
        }
    }
    return std::string();
}
