/*
 * Exercises the process-wide catalogue of translated texts: choosing a GUI table from the system
 * locale, filling placeholders, and answering for unknown keys. Most tests get their catalogue
 * from load_with_locale, which replaces the shared instance and loads it, then read texts back
 * through tr. The static helpers tr_in_language, detect_language, fill_placeholders and
 * parse_table are called without an instance. Since the instance and the locale name are shared by
 * the whole process, the fixture resets both after each of its tests.
 */
#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <sstream>
#include <string>

#include "core/logger.h"
#include "core/translations.h"
#include "platform/system_info.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace {

using kestro_test::read_file;

// A fresh catalogue loaded under the given system locale.
class catalogue : public ::testing::Test {
protected:
    // Both the singleton and the locale name outlive a test, so without this reset a language
    // chosen here would leak into the next one.
    void TearDown() override
    {
        translations::destroy_instance();
        plat::set_system_locale_name(QString());
    }

    // The locale is set first because load() picks the table from it, and the old instance is
    // destroyed so that no text merged earlier survives. The pointer belongs to the singleton and
    // is good until the next destroy_instance(), so a caller that loads again must take the new
    // one.
    static translations* load_with_locale(const char* locale)
    {
        plat::set_system_locale_name(QString::fromUtf8(locale));
        translations::destroy_instance();
        translations* t = translations::instance();
        t->load();
        return t;
    }
};

// One row per system locale. The expected language can differ from the locale's own letters: de_DE
// expects en.
struct locale_case {
    const char* locale;
    const char* language;
    const char* estimate_text;  // the GUI text of TL_GUI_ESTIMATE_SECS in that language
};

TEST_F(catalogue, chooses_the_gui_table_from_the_first_two_letters_of_the_locale)
{
    // FR_fr shows that letter case is ignored, fr_CA that the region plays no part. "C" and the
    // empty name have fewer than two letters and must still end in English instead of failing.
    const locale_case cases[] = {
        {"fr_FR", "fr", "moins d'une minute"},
        {"fr_CA", "fr", "moins d'une minute"},
        {"FR_fr", "fr", "moins d'une minute"},
        {"pt_BR", "pt", "menos de um minuto"},
        {"es_ES", "es", "menos de un minuto"},
        {"cn_XX", "cn", "不到一分钟"},
        {"en_US", "en", "less than a minute"},
        // Only fr, es, cn and pt are compared: German and Chinese systems get English.
        {"de_DE", "en", "less than a minute"},
        {"zh_CN", "en", "less than a minute"},
        {"C", "en", "less than a minute"},
        {"", "en", "less than a minute"},
    };
    for (const locale_case& c : cases) {
        SCOPED_TRACE(c.locale);
        translations* t = load_with_locale(c.locale);
        EXPECT_EQ(t->language(), c.language);
        EXPECT_EQ(t->tr("TL_GUI_ESTIMATE_SECS"), c.estimate_text);
        // The engine's texts stay French whatever the language.
        EXPECT_EQ(t->tr("TL_AUTHENTICATION_INFOS"), "Logué en tant que : %s %s.");
    }
}

TEST_F(catalogue, logs_the_two_letters_of_the_locale_at_debug)
{
    // The capture has to exist before the load, because the line is written while loading.
    kestro_test::log_capture capture;
    load_with_locale("de_DE");

    const std::string log = capture.text();
    // The line break in the searched text pins the end of the message: a log of the whole name
    // de_DE would not match. The letters logged are those of the system, not of the table chosen,
    // which is English here.
    EXPECT_NE(log.find("] [DEBUG] : [APP] Langue : de\n"), std::string::npos) << log;
    EXPECT_EQ(translations::instance()->language(), "en");
}

TEST_F(catalogue, the_bom_prefixed_english_table_loads)
{
    // The English table starts with a byte-order mark; its texts must still be merged.
    translations* t = load_with_locale("en_GB");
    // Had the mark made the parse fail, tr would give back the key itself, as it does for any key
    // it lacks.
    EXPECT_EQ(t->tr("TL_GUI_SHARED_SPACE"), "Shared with you");
    EXPECT_EQ(t->tr("TL_GUI_BYTES"), "b");
}

TEST_F(catalogue, substitutes_one_to_five_arguments_in_order)
{
    translations* t = load_with_locale("fr_FR");
    const std::string key = "TL_AUTHENTICATION_INFOS";  // "Logué en tant que : %s %s."
    // With too few arguments the remaining %s stays in the text; with too many, the surplus is
    // dropped without a trace, as the next four lines show.
    EXPECT_EQ(t->tr(key, "Ana"), "Logué en tant que : Ana %s.");
    EXPECT_EQ(t->tr(key, "Ana", "Silva"), "Logué en tant que : Ana Silva.");
    EXPECT_EQ(t->tr(key, "Ana", "Silva", "extra"), "Logué en tant que : Ana Silva.");
    EXPECT_EQ(t->tr(key, "Ana", "Silva", "x", "y"), "Logué en tant que : Ana Silva.");
    EXPECT_EQ(t->tr(key, "Ana", "Silva", "x", "y", "z"), "Logué en tant que : Ana Silva.");

    // Three placeholders, filled by the fourth and fifth overloads in order.
    EXPECT_EQ(t->tr("TL2_FSR_RIGHTS_SYNCHRONIZED", "/d", "true", "false", "x"),
              "[FSR] itna=\"/d\" Droits synchronisés : écriture=true, suppression=false.");
    EXPECT_EQ(t->tr("TL2_FSR_RIGHTS_SYNCHRONIZED", "/d", "true", "false", "x", "y"),
              "[FSR] itna=\"/d\" Droits synchronisés : écriture=true, suppression=false.");
    // A tag then a path, as the file helpers pass them (C text then byte string).
    EXPECT_EQ(t->tr("TL2_OPEN_FILE_ERROR", "Mis", std::string("/a/b")),
              "[Mis] fina=\"/a/b\" Impossible d'ouvrir le fichier.");
}

TEST_F(catalogue, fills_five_placeholders_and_leaves_other_percent_sequences)
{
    // Only %s counts as a placeholder. %d, %1 and %% are copied as they stand, so %% is not
    // reduced to one sign as printf would do. In the second line "a" therefore goes to the %s
    // after %d and "b" to the last one.
    EXPECT_EQ(translations::fill_placeholders("%s-%s-%s-%s-%s", {"1", "2", "3", "4", "5"}),
              "1-2-3-4-5");
    EXPECT_EQ(translations::fill_placeholders("%d %s %% %1 %s", {"a", "b"}), "%d a %% %1 b");
    EXPECT_EQ(translations::fill_placeholders("no placeholder", {"a"}), "no placeholder");
    EXPECT_EQ(translations::fill_placeholders("%s", {""}), "");
    // The two arguments happen to form a new %s in the result, which stays plain text.
    EXPECT_EQ(translations::fill_placeholders("%s%s", {"%", "s"}), "%s");
}

TEST_F(catalogue, a_placeholder_inside_an_argument_is_not_substituted)
{
    translations* t = load_with_locale("fr_FR");
    // Filling must move past each inserted argument. Replacing the first %s found in the whole
    // text each time would put "c" inside "a%sb" and give "acb %s." instead.
    EXPECT_EQ(t->tr("TL_AUTHENTICATION_INFOS", "a%sb", "c"), "Logué en tant que : a%sb c.");
    EXPECT_EQ(t->tr("TL2_PATHTOOLONG_ERROR", "/home/%s/x", "300"),
              "[OSI] fina=\"/home/%s/x\" Le chemin est trop long (300 caractères).");
    // Traced: the first place takes "%s%s", the second "%s", the third "z", and none of the
    // inserted signs uses up an argument.
    EXPECT_EQ(translations::fill_placeholders("%s %s %s", {"%s%s", "%s", "z"}), "%s%s %s z");
}

TEST_F(catalogue, a_missing_key_is_its_own_text_whatever_the_arguments)
{
    translations* t = load_with_locale("fr_FR");
    EXPECT_EQ(t->tr("TL2_NO_SUCH_KEY"), "TL2_NO_SUCH_KEY");
    EXPECT_EQ(t->tr("TL2_NO_SUCH_KEY", "a"), "TL2_NO_SUCH_KEY");
    EXPECT_EQ(t->tr("TL2_NO_SUCH_KEY", "a", "b", "c", "d", "e"), "TL2_NO_SUCH_KEY");
    // An empty key follows the same rule, so its text is empty too.
    EXPECT_EQ(t->tr(""), "");
}

TEST_F(catalogue, is_empty_until_loaded_and_fresh_after_destroy)
{
    // instance() creates the object without loading it, so the language code already reads en
    // while no text is there, not even a base one.
    translations::destroy_instance();
    translations* t = translations::instance();
    EXPECT_EQ(t->language(), "en");
    EXPECT_EQ(t->tr("TL_AUTHENTICATION_INFOS", "a", "b"), "TL_AUTHENTICATION_INFOS");

    // Loading Portuguese first gives the destroy something to lose: a surviving instance would
    // still report pt and its texts.
    load_with_locale("pt_BR");
    translations::destroy_instance();
    t = translations::instance();
    EXPECT_EQ(t->language(), "en");
    EXPECT_EQ(t->tr("TL_GUI_SHARED_SPACE"), "TL_GUI_SHARED_SPACE");
}

TEST_F(catalogue, a_base_text_stays_french_when_the_language_is_english)
{
    translations* t = load_with_locale("en_US");
    EXPECT_EQ(t->tr("TL2_OPEN_SQLITEFILE_ERROR", "/c/config.db"),
              "[SQL] fina=\"/c/config.db\" Impossible d'ouvrir le fichier sqlite.");
}

TEST_F(catalogue, set_language_changes_only_the_code)
{
    translations* t = load_with_locale("es_ES");
    // The texts were merged by load() and are not exchanged here. Code that needs a text in
    // another language has to ask tr_in_language or load again under another locale.
    t->set_language("fr");
    EXPECT_EQ(t->language(), "fr");
    EXPECT_EQ(t->tr("TL_GUI_SHARED_SPACE"), "Compartido contigo");
}

TEST_F(catalogue, tr_in_language_reads_the_table_of_that_language)
{
    translations* t = load_with_locale("fr_FR");
    // The German table can be read this way although load() does not choose it for a German
    // system.
    EXPECT_EQ(translations::tr_in_language("TL_GUI_SHARED_SPACE", "de"), "Mit Ihnen geteilt");
    EXPECT_EQ(translations::tr_in_language("TL_GUI_CORPORATE_SPACE", "en"), "Company space");
    EXPECT_EQ(translations::tr_in_language("TL_GUI_PRIVATE_SPACE", "cn"), "私人空间");
    // Missing table, missing key, base-table key: the key itself.
    EXPECT_EQ(translations::tr_in_language("TL_GUI_SHARED_SPACE", "xx"), "TL_GUI_SHARED_SPACE");
    EXPECT_EQ(translations::tr_in_language("TL_GUI_SHARED_SPACE", ""), "TL_GUI_SHARED_SPACE");
    EXPECT_EQ(translations::tr_in_language("TL_GUI_NOPE", "en"), "TL_GUI_NOPE");
    EXPECT_EQ(translations::tr_in_language("TL_AUTHENTICATION_INFOS", "fr"),
              "TL_AUTHENTICATION_INFOS");
    // The catalogue itself is untouched.
    EXPECT_EQ(t->language(), "fr");
    EXPECT_EQ(t->tr("TL_GUI_SHARED_SPACE"), "Partagés avec vous");
}

TEST_F(catalogue, detect_language_names_the_first_table_holding_the_text)
{
    // An empty expected language means that no searched table holds the text. The whole text must
    // match, so one trailing space is enough to miss.
    struct {
        const char* text;
        const char* language;
    } const cases[] = {
        {"Shared with you", "en"},
        {"Partagés avec vous", "fr"},
        {"Espacio de empresa", "es"},
        {"企业空间", "cn"},
        {"Espaço privado", "pt"},
        {"OK", "en"},                  // in several tables: English is searched first
        {"Mit Ihnen geteilt", ""},     // German is not searched
        {"partagés avec vous", ""},    // byte for byte
        {"Shared with you ", ""},
        {"Logué en tant que : %s %s.", ""},  // base texts are not searched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(translations::detect_language(c.text), c.language);
    }
}

TEST_F(catalogue, the_special_roots_round_trip_through_detect_and_tr_in_language)
{
    // This holds as long as no table searched earlier contains the same name; a translation shared
    // by two languages would be reported under the first of them.
    for (const char* code : {"en", "fr", "es", "cn", "pt"}) {
        SCOPED_TRACE(code);
        for (const char* key :
             {"TL_GUI_SHARED_SPACE", "TL_GUI_CORPORATE_SPACE", "TL_GUI_PRIVATE_SPACE"}) {
            const std::string name = translations::tr_in_language(key, code);
            // A key missing from the table comes back as its own name, so stop here before looking
            // up something that is no translation.
            ASSERT_NE(name, key);
            EXPECT_EQ(translations::detect_language(name), code);
        }
    }
}

TEST(parse_table, reads_members_as_texts)
{
    const auto table = translations::parse_table(
        "\xEF\xBB\xBF{\"A\": \"un\", \"B\": \"\\u00e9t\\u00e9\", \"A\": \"deux\", \"N\": 3,"
        " \"O\": {\"x\": \"y\"}, \"Z\": \"a\\u0000b\"}");
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at("A"), "deux");  // a repeated key: the last value counts
    EXPECT_EQ(table.at("B"), "été");
    EXPECT_EQ(table.at("N"), "");      // not a string: empty text
    EXPECT_EQ(table.at("O"), "");
    // The explicit length is needed: built from a plain C string, the expected value would stop at
    // the zero byte and be just "a".
    EXPECT_EQ(table.at("Z"), std::string("a\0b", 3));
}

TEST(parse_table, anything_but_an_object_gives_an_empty_table)
{
    // Text after the first object and an object cut short both void the whole input, so no partial
    // table comes out. The last entry has two of the three bytes of a byte-order mark, which is
    // not skipped.
    for (const char* text : {"", "\xEF\xBB\xBF", "[\"A\", \"B\"]", "\"A\"", "{\"A\": \"x\"",
                             "{\"A\": \"x\"} {\"B\": \"y\"}", "not json", "\xEF\xBB{}"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(translations::parse_table(text).empty());
    }
    // A valid empty object gives the same result as a failed parse; the caller cannot tell them
    // apart from the table.
    EXPECT_TRUE(translations::parse_table("{}").empty());
    EXPECT_EQ(translations::parse_table(" \n{\"A\":\"x\"}\n ").at("A"), "x");
}

}  // namespace
