// The services the program's layers reach through seams, in the running program: each one the
// code asks for is installed by the program's own start, and each does its work when a user or
// a local tool reaches it.

#include "app/installed_services_report.h"
#include "program_fixture.h"

#include <QFileInfo>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace program_test;

// The source without its comments; string and character literals are kept as they are.
std::string without_comments(const std::string& text) {
    std::string out;
    enum { code, line_comment, block_comment, literal } state = code;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
        case code:
            if (c == '/' && next == '/') {
                state = line_comment;
                ++i;
            } else if (c == '/' && next == '*') {
                state = block_comment;
                ++i;
            } else {
                if (c == '"' || c == '\'') {
                    state = literal;
                    quote = c;
                }
                out += c;
            }
            break;
        case line_comment:
            if (c == '\n') {
                state = code;
                out += c;
            }
            break;
        case block_comment:
            if (c == '*' && next == '/') {
                state = code;
                ++i;
            }
            break;
        case literal:
            out += c;
            if (c == '\\' && next != '\0') {
                out += next;
                ++i;
            } else if (c == quote) {
                state = code;
            }
            break;
        }
    }
    return out;
}

// Every interface some code of the program asks for with seam<X>::get(), with one file that does.
std::map<std::string, std::string> interfaces_asked_for() {
    const std::filesystem::path client = std::filesystem::path(KESTRO_SOURCE_DIR) / "Client";
    static const std::regex asked(R"(\bseam\s*<\s*([A-Za-z_]\w*(?:::\w+)*)\s*>\s*::\s*get\b)");
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(client)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string code = without_comments(text.str());
        for (std::sregex_iterator it(code.begin(), code.end(), asked), end; it != end; ++it)
            found.emplace((*it)[1].str(), std::filesystem::relative(entry.path(), client).string());
    }
    return found;
}

// Interfaces the program may leave empty, each with its reason. Keep it empty: a caller that
// finds no service quietly does nothing.
const std::map<std::string, std::string> left_empty_on_purpose = {};

class ProgramServices : public ConfiguredProgram {};

// The program's normal start, its engine running, against the services the code asks for.
TEST_F(ProgramServices, EveryServiceTheLayersAskForIsInstalledByTheProgram) {
    const std::string report = kestro_test::make_temp_dir("services") + "/installed.txt";
    auto program = start_program({}, {{installed_services_file_variable, QString::fromStdString(report)}});
    ASSERT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(report)); }, 120s))
        << "the program's engine never started";
    std::set<std::string> installed;
    std::istringstream lines(kestro_test::read_file(report));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) installed.insert(line);
    stop_program(*program);

    const auto asked = interfaces_asked_for();
    ASSERT_GT(asked.size(), 30u) << "the scan of the sources found too little";
    std::vector<std::string> missing;
    for (const auto& [name, file] : asked)
        if (!installed.count(name) && !left_empty_on_purpose.count(name))
            missing.push_back(name + " (asked in " + file + ")");
    EXPECT_EQ(missing, std::vector<std::string>{}) << "services the program never installs";
    for (const auto& [name, reason] : left_empty_on_purpose) {
        EXPECT_TRUE(asked.count(name)) << name << " is asked for nowhere: drop it from the list";
        EXPECT_FALSE(installed.count(name)) << name << " is installed now: drop it from the list";
    }
}

}  // namespace
