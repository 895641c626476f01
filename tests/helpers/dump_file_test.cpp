// What every dump goes through: the record's layout, the file name from its pattern, the log of
// each step, and which items the dump writer is offered.
#include "core/crash_record.h"
#include "core/dump_file.h"

#include "helper_log_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using helpers_test::helper_log;

// All sixteen bytes differ, so a swapped field or a wrong byte order cannot go unseen: thread id
// 0x11223344 must come out as 44 33 22 11, followed by four bytes of process id and eight of
// exception pointers.
TEST(CrashRecord, IsSixteenLittleEndianBytes) {
    helpers::CrashRecord record;
    record.thread_id = 0x11223344;
    record.process_id = 0x55667788;
    record.exception_pointers = 0x0102030405060708ull;
    const helpers::crash_record_bytes bytes = helpers::encode_crash_record(record);
    const helpers::crash_record_bytes expected = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                                  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(bytes, expected);
    const helpers::CrashRecord back = helpers::decode_crash_record(bytes);
    EXPECT_EQ(back.thread_id, record.thread_id);
    EXPECT_EQ(back.process_id, record.process_id);
    EXPECT_EQ(back.exception_pointers, record.exception_pointers);
}

TEST(DumpFile, TheTimeReplacesEveryMarkerOfThePattern) {
    // Each marker is replaced, not just the first, and a pattern without one comes back unchanged,
    // so its file name is the same for every dump.
    const struct {
        const char* pattern;
        const char* name;
    } cases[] = {
        {"/d/[crashMonitor][2.1.11.0][x64][<TIME>].dmp", "/d/[crashMonitor][2.1.11.0][x64][15-12-25 09-41-07].dmp"},
        {"/d/fixed.dmp", "/d/fixed.dmp"},
        {"/d/<TIME>-<TIME>.dmp", "/d/15-12-25 09-41-07-15-12-25 09-41-07.dmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(helpers::dump_file_name(c.pattern, "15-12-25 09-41-07").string(), c.name);
    // The clock decides the digits, so only their layout is checked. It holds no colon, which
    // Windows does not allow in a file name.
    EXPECT_TRUE(std::regex_match(helpers::dump_timestamp(), std::regex(R"(\d\d-\d\d-\d\d \d\d-\d\d-\d\d)")));
}

// Notes the file name it is given and whether content was asked for, and answers as told, so that
// the steps of write_dump_file run without a real dump.
class recording_target : public helpers::dump_target {
public:
    recording_target(bool create_works, bool write_works) : create_works_(create_works), write_works_(write_works) {}
    bool create(const std::filesystem::path& file) override {
        created = file;
        return create_works_;
    }
    bool write_content() override {
        // Set before the result is returned: it tells that the call was made, not that it
        // succeeded.
        written = true;
        return write_works_;
    }
    std::filesystem::path created;
    bool written = false;

private:
    bool create_works_;
    bool write_works_;
};

TEST(DumpFile, EachStepIsLogged) {
    const struct {
        bool create_works;
        bool write_works;
        std::vector<std::string> lines;
    } cases[] = {
        {true, true, {"[INFO ] Cr\xC3\xA9" "ation dossier dump : ", "[INFO ] \xC3\x89" "criture minidump", "[INFO ] Minidump \xC3\xA9" "crit"}},
        {true, false,
         {"[INFO ] Cr\xC3\xA9" "ation dossier dump : ", "[INFO ] \xC3\x89" "criture minidump",
          "[WARN ] Impossible d'\xC3\xA9" "crire le minidump"}},
        {false, false, {"[INFO ] Cr\xC3\xA9" "ation dossier dump : ", "[ERROR] Error cr\xC3\xA9" "ation fichier dump"}},
    };
    for (const auto& c : cases) {
        helper_log log;
        // Neither Dumps nor sub is made by the test, so write_dump_file has to create the whole
        // chain of folders.
        const std::filesystem::path pattern = log.folder() / "Dumps/sub/[x][<TIME>].dmp";
        recording_target target(c.create_works, c.write_works);
        helpers::write_dump_file(pattern, target);
        EXPECT_TRUE(std::filesystem::is_directory(log.folder() / "Dumps/sub")) << "made before the file";
        EXPECT_TRUE(std::regex_match(target.created.filename().string(),
                                     std::regex(R"(\[x\]\[\d\d-\d\d-\d\d \d\d-\d\d-\d\d\]\.dmp)")));
        // Content may be written only after the file was created; a failed create must end the
        // sequence.
        EXPECT_EQ(target.written, c.create_works);
        const std::string text = log.text();
        // The search resumes where the last line was found, which checks the order. The folder
        // line is given only as a prefix because a path follows it; the complete path is checked
        // after the loop.
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        }
        EXPECT_NE(text.find("dump : " + target.created.string()), std::string::npos);
    }
}

TEST(DumpFile, ModulesNoDumpedMemoryRefersToAreLeftOut) {
    // For type 0 the 0x10 bit decides: without it the 0x1 bit is cleared, so 0x1 | 0x4 becomes
    // 0x4, and the item is still offered. Types 1 to 4 pass with their flags untouched even
    // without 0x10; 5 and 11 are refused.
    const struct {
        unsigned long type;
        std::uint32_t flags_before;
        bool offered;
        std::uint32_t flags_after;
    } cases[] = {
        {0, 0x1 | 0x10, true, 0x1 | 0x10},  // referenced by memory: kept whole
        {0, 0x1 | 0x4, true, 0x4},          // not referenced: without its image
        {1, 0x1, true, 0x1},
        {2, 0x1, true, 0x1},
        {3, 0x1, true, 0x1},
        {4, 0x1, true, 0x1},
        {5, 0x1, false, 0x1},
        {11, 0x1, false, 0x1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::uint32_t flags = c.flags_before;
        EXPECT_EQ(helpers::offer_to_dump(c.type, &flags), c.offered);
        EXPECT_EQ(flags, c.flags_after);
    }
}

}  // namespace
