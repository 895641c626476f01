// Every message key that the client's code names must have a text: in the engine's table, or
// in every GUI table. The sources are scanned, so code written later is covered without
// touching this test.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <rapidjson/document.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_language_tables()
{
    // Registers the embedded files under ":/Langs/". If they are linked in from a static library,
    // Qt does not register them without this call.
    Q_INIT_RESOURCE(langs);
}

namespace {

// Each code names a file baselang-<code>.json. "en" must stay in the list, since the tests below
// take the English table as their reference with gui_.at("en").
const char* const gui_languages[] = {"fr", "en", "es", "pt", "cn", "de"};

// A quoted text made only of capitals, digits and underscores, in one of the key families.
// Prefixes alone ("TL_GUI_") end with an underscore and are not keys.
const std::regex key_literal(
    "\"((?:TL|TL2|TLV2|WIZZARD|PROXY|UI|WARNING|GENERAL|MAIN_MENU|MSGBOX|SETTINGS|"
    "USER_SETTINGS|REPORT|POPUP|TRAY_ICON|FOLDER_SETTINGS|BANDWIDTH_SETTINGS|AUTH_ERROR)_"
    "[A-Z0-9_]*[A-Z0-9]|RESET_CONFIG|REPAIR_CONFIG)\"");

// Returns the distinct keys without their quotes. It looks at plain text, not at C++ syntax: a
// quoted key inside a comment counts too, while a key put together from pieces at run time is not
// seen.
std::set<std::string> keys_in(const std::string& source)
{
    std::set<std::string> keys;
    for (std::sregex_iterator it(source.begin(), source.end(), key_literal), end; it != end;
         ++it)
        keys.insert((*it)[1].str());
    return keys;
}

// Returns an empty string when the file cannot be opened, so a missing table later shows up as one
// that is no JSON object.
std::string read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

struct table_file {
    std::string name;
    bool is_object = false;
    std::vector<std::string> problems;  // duplicate keys, non-string values
    std::map<std::string, std::string> texts;
};

// Never fails outright: what is wrong with a table is recorded in the result, so that the tests
// can report it together with the table's name.
table_file read_table(const std::string& resource)
{
    table_file table;
    table.name = resource;
    std::string json = read_all(QString::fromStdString(resource));
    // A UTF-8 byte-order mark is not part of the JSON text and is cut off before parsing.
    if (json.compare(0, 3, "\xEF\xBB\xBF") == 0)
        json.erase(0, 3);
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    table.is_object = !document.HasParseError() && document.IsObject();
    if (!table.is_object)
        return table;
    // RapidJSON keeps repeated members of an object, so this loop still meets both. emplace
    // refuses the second one, which leaves the first text in place and records the repetition.
    for (const auto& member : document.GetObject()) {
        const std::string key(member.name.GetString(), member.name.GetStringLength());
        if (!member.value.IsString()) {
            table.problems.push_back(key + ": not a string");
            continue;
        }
        const std::string text(member.value.GetString(), member.value.GetStringLength());
        if (!table.texts.emplace(key, text).second)
            table.problems.push_back(key + ": repeated");
    }
    return table;
}

// Counts only "%s", not other formats. The search goes on two characters after each find, so "%s
// of %s" gives 2.
std::size_t placeholders(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2))
        ++count;
    return count;
}

bool starts_with(const std::string& text, const char* prefix)
{
    // With 0 as the last position, rfind tries only the start of the text and does not search the
    // rest.
    return text.rfind(prefix, 0) == 0;
}

// Reads the seven tables once for the whole suite and shares them between its tests, which only
// read them.
class translation_tables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before the first read_table, which opens its files through these resource
        // paths.
        register_language_tables();
        base_ = new table_file(read_table(":/Langs/baselang.json"));
        for (const char* code : gui_languages)
            gui_[code] = read_table(std::string(":/Langs/baselang-") + code + ".json");
    }
    static void TearDownTestSuite()
    {
        // The suite owns this table. Setting the pointer to null and emptying the map leaves
        // nothing stale behind if the suite is set up again in the same process.
        delete base_;
        base_ = nullptr;
        gui_.clear();
    }

    static table_file* base_;
    static std::map<std::string, table_file> gui_;
};

table_file* translation_tables::base_ = nullptr;
std::map<std::string, table_file> translation_tables::gui_;

TEST(key_scan, finds_keys_in_string_literals_only)
{
    const std::string source =
        "tr(\"TL2_OPEN_CACHE_ERROR\", path); tr(\"TL_GUI_SHARED_SPACE\");\n"
        "x = \"MSGBOX_OK\"; y = \"RESET_CONFIG\"; z = \"AUTH_ERROR_PLATFORM_DELETED\";\n"
        "TL2_NOT_QUOTED; \"TL_GUI_\"; \"TL2_lower\"; \"KESTRO_REPORT_KEY_PIECE\"; \"msg_close_app\"";
    // The rest of the source must not match: one name has no quotes, "TL_GUI_" ends in an
    // underscore, "TL2_lower" has small letters, and in "KESTRO_REPORT_KEY_PIECE" the family name
    // REPORT does not follow the opening quote.
    const std::set<std::string> expected = {"TL2_OPEN_CACHE_ERROR", "TL_GUI_SHARED_SPACE",
                                            "MSGBOX_OK", "RESET_CONFIG",
                                            "AUTH_ERROR_PLATFORM_DELETED"};
    EXPECT_EQ(keys_in(source), expected);
}

TEST_F(translation_tables, every_table_is_a_json_object_of_unique_text_members)
{
    // The engine's table is put in the same list, as these rules hold for it too.
    std::vector<const table_file*> all = {base_};
    for (const auto& entry : gui_)
        all.push_back(&entry.second);
    for (const table_file* table : all) {
        SCOPED_TRACE(table->name);
        EXPECT_TRUE(table->is_object);
        EXPECT_FALSE(table->texts.empty());
        EXPECT_TRUE(table->problems.empty()) << ::testing::PrintToString(table->problems);
    }
}

TEST_F(translation_tables, every_table_file_is_embedded)
{
    // Compares the files in the source tree with the embedded copies, byte for byte, so a stale or
    // forgotten resource is noticed.
    const QString langs = QString::fromStdString(kestro_test::source_dir()) +
                          "/Client/gui/resources/Langs";
    const QStringList files = QDir(langs).entryList({"*.json"}, QDir::Files, QDir::Name);
    // One engine table and six GUI tables. A new language changes this number, the language list
    // above and the resource file together.
    ASSERT_EQ(files.size(), 7);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        // Checked on its own because read_all gives the same empty text for a file that is missing
        // and for one that is empty.
        EXPECT_TRUE(QFileInfo::exists(":/Langs/" + file));
        EXPECT_EQ(read_all(":/Langs/" + file), read_all(langs + "/" + file));
    }
}

TEST_F(translation_tables, the_gui_tables_share_one_key_set)
{
    // Every table is compared with English in both directions, so each reported key is either
    // missing from that language or unknown to English.
    const auto& english = gui_.at("en").texts;
    for (const auto& entry : gui_) {
        SCOPED_TRACE(entry.first);
        std::vector<std::string> missing, extra;
        for (const auto& text : english)
            if (!entry.second.texts.count(text.first))
                missing.push_back(text.first);
        for (const auto& text : entry.second.texts)
            if (!english.count(text.first))
                extra.push_back(text.first);
        EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "not in English: " << ::testing::PrintToString(extra);
    }
}

TEST_F(translation_tables, engine_and_gui_keys_are_apart)
{
    for (const auto& text : base_->texts) {
        SCOPED_TRACE(text.first);
        // GUI keys such as TL_GUI_BYTES begin with "TL_" as well, so this check alone would let
        // them through; the next two shut out the GUI families.
        EXPECT_TRUE(starts_with(text.first, "TL_") || starts_with(text.first, "TL2_"));
        EXPECT_FALSE(starts_with(text.first, "TL_GUI_"));
        EXPECT_FALSE(starts_with(text.first, "TL_ERROR_"));
        // No key may be in both kinds of table, or it would have two texts, one from each side.
        for (const auto& entry : gui_)
            EXPECT_EQ(entry.second.texts.count(text.first), 0u) << entry.first;
    }
}

TEST_F(translation_tables, translations_keep_the_placeholders_of_english)
{
    const auto& english = gui_.at("en").texts;
    for (const auto& entry : gui_) {
        for (const auto& text : entry.second.texts) {
            const auto found = english.find(text.first);
            if (found == english.end())
                continue;  // reported by the_gui_tables_share_one_key_set
            // Only the number is compared, not the order. A text with fewer placeholders would
            // drop an argument, and one with more would have nothing to put there.
            EXPECT_EQ(placeholders(text.second), placeholders(found->second))
                << entry.first << " " << text.first << ": " << text.second;
        }
    }
}

TEST_F(translation_tables, every_key_the_code_names_has_a_text)
{
    const QString client = QString::fromStdString(kestro_test::source_dir()) + "/Client";
    // Remembers for each key the files that name it, so that a failure says where to look.
    std::map<std::string, std::set<std::string>> files_of_key;
    int files = 0;
    QDirIterator it(client, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        for (const std::string& key : keys_in(read_all(path)))
            files_of_key[key].insert(QDir(client).relativeFilePath(path).toStdString());
    }
    // Without this, a wrong source folder would find no files and the loop below would pass
    // without checking anything.
    ASSERT_GT(files, 0);

    for (const auto& entry : files_of_key) {
        const std::string& key = entry.first;
        // A text in the engine's table is enough. Any other key needs one in all six GUI tables,
        // and the languages without it are collected for the message.
        if (base_->texts.count(key))
            continue;
        std::vector<std::string> lacking;
        for (const auto& table : gui_)
            if (!table.second.texts.count(key))
                lacking.push_back(table.first);
        EXPECT_TRUE(lacking.empty())
            << key << " (named in " << ::testing::PrintToString(entry.second)
            << ") has no text in the engine's table nor in the GUI tables "
            << ::testing::PrintToString(lacking);
    }
}

// The client runs on Linux: its texts speak of the computer, its trash and its file system,
// never of Windows.
TEST_F(translation_tables, no_gui_text_speaks_of_windows)
{
    for (const auto& entry : gui_)
        for (const auto& text : entry.second.texts)
            EXPECT_EQ(text.second.find("Windows"), std::string::npos)
                << entry.first << " " << text.first << ": " << text.second;
}

// A line such as "Upload 1 KB of 2 KB -" waits for something that never comes after the dash.
TEST_F(translation_tables, no_gui_text_ends_with_a_dangling_dash)
{
    for (const auto& entry : gui_)
        for (const auto& text : entry.second.texts) {
            // Works on a copy without its trailing spaces, so "Upload 1 KB of 2 KB - " is caught
            // as well. A hyphen directly after a word is allowed, because the dash must have a
            // space before it.
            std::string value = text.second;
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            EXPECT_FALSE(value.size() >= 2 && value.compare(value.size() - 2, 2, " -") == 0)
                << entry.first << " " << text.first << ": " << value;
        }
}

// Words users found wrong, in each language: another product's name, a password the helper tool
// never needs (it installs in the user's own folder), plural marks in brackets, a sign-in refusal
// that sends the user to the settings, a payment where the platform is to be renewed, a French
// unit outside French, French in the English table.
TEST_F(translation_tables, no_table_keeps_a_text_users_found_wrong)
{
    // One row forbids a piece of text in the GUI tables. Both language and key narrow the search,
    // and a null pointer leaves that side open.
    struct wrong_word {
        const char* language;  // nullptr: every language
        const char* key;       // nullptr: every text
        const char* word;
    };
    // Words are matched as parts of a text and with their case, so the stem "Desynchroni" covers
    // both the -se and -ze spellings. One literal is split before "es" because e is a hex digit
    // and would be taken into the escape.
    const wrong_word rows[] = {
        {nullptr, nullptr, "Tesstaly"},
        {nullptr, "TL_GUI_TRAY_POPUP_REMAINING_EVENTS", "("},
        {"en", "TL_GUI_HELPER_INSTALLATION_NEEDED", "administrator"},
        {"fr", "TL_GUI_HELPER_INSTALLATION_NEEDED", "administrateur"},
        {"de", "TL_GUI_HELPER_INSTALLATION_NEEDED", "Administrator"},
        {"es", "TL_GUI_HELPER_INSTALLATION_NEEDED", "administrador"},
        {"pt", "TL_GUI_HELPER_INSTALLATION_NEEDED", "administrador"},
        {"cn", "TL_GUI_HELPER_INSTALLATION_NEEDED", "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98"},  // administrator
        {"en", "TL_GUI_HELPER_UPDATE_NEEDED", "administrator"},
        {"fr", "TL_GUI_HELPER_UPDATE_NEEDED", "administrateur"},
        {"de", "TL_GUI_HELPER_UPDATE_NEEDED", "Administrator"},
        {"es", "TL_GUI_HELPER_UPDATE_NEEDED", "administrador"},
        {"pt", "TL_GUI_HELPER_UPDATE_NEEDED", "administrador"},
        {"cn", "TL_GUI_HELPER_UPDATE_NEEDED", "\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98"},
        {"en", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "settings"},
        {"fr", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "param\xC3\xA8tres"},
        {"de", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "Einstellungen"},
        {"es", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "configuraci\xC3\xB3n"},
        {"pt", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "defini\xC3\xA7\xC3\xB5" "es"},
        {"cn", "TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2", "\xE8\xAE\xBE\xE7\xBD\xAE"},  // settings
        {"en", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "payment"},
        {"fr", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "paiement"},
        {"de", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "Zahlung"},
        {"es", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "pago"},
        {"pt", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "pagamento"},
        {"cn", "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED", "\xE4\xBB\x98\xE6\xAC\xBE"},  // payment
        {"en", "TL_GUI_KB_PER_SEC", "Ko"},
        {"de", "TL_GUI_KB_PER_SEC", "Ko"},
        {"es", "TL_GUI_KB_PER_SEC", "Ko"},
        {"pt", "TL_GUI_KB_PER_SEC", "Ko"},
        {"cn", "TL_GUI_KB_PER_SEC", "Ko"},
        {"en", "TL_GUI_CONTEXTMENU_UNSYNC", "Desynchroni"},
        {"en", nullptr, "Vous "},
    };
    // Each row goes through all tables and skips what its two filters exclude. A row whose key is
    // in no table compares nothing and passes, so a renamed key has to be renamed in the rows as
    // well.
    for (const wrong_word& row : rows)
        for (const auto& table : gui_) {
            if (row.language && table.first != row.language)
                continue;
            for (const auto& text : table.second.texts) {
                if (row.key && text.first != row.key)
                    continue;
                EXPECT_EQ(text.second.find(row.word), std::string::npos)
                    << table.first << " " << text.first << ": " << text.second;
            }
        }
}

}  // namespace
