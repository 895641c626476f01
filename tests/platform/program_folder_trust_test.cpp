// Which program folders the client starts helpers from: real folders with real owners and modes.
#include "platform/program_folder_trust.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Owner and group for the rows that need somebody else. They are used only when the tests run as
// root, so they always differ from the running user.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// Three nested paths, the folder in the parent and the program in the folder. A row of the table
// changes exactly one of them and leaves the other two as installed.
struct layout {
    std::string parent;
    std::string folder;
    std::string program;
};

// Makes the layout that is accepted. The modes are set explicitly after everything is created,
// because the umask would otherwise decide them and could change the verdicts.
layout make_layout() {
    layout made;
    made.parent = kestro_test::make_temp_dir("programs");
    made.folder = made.parent + "/Kestrova Derav";
    fs::create_directory(made.folder);
    made.program = made.folder + "/KVCrashMonitor";
    kestro_test::write_file(made.program, "#!/bin/sh\n");
    ::chmod(made.parent.c_str(), 0755);
    ::chmod(made.folder.c_str(), 0755);
    ::chmod(made.program.c_str(), 0755);
    return made;
}

TEST(ProgramFolderTrust, OnlyFoldersNobodyElseCanChangeMayStartPrograms) {
    const struct {
        const char* name;
        // Picks the entry that gets the mode and owner of the row. The sticky bit shows why this
        // matters: above the folder it keeps others from renaming the folder, so 01777 is
        // accepted, but in the program's own folder others could still add files, so it is
        // refused.
        const char* target;  // "parent", "folder" or "program"
        mode_t mode;
        bool other_owner;
        bool other_group;
        bool trusted;
    } cases[] = {
        {"as installed", "folder", 0755, false, false, true},
        {"folder writable by all", "folder", 0777, false, false, false},
        {"program writable by all", "program", 0757, false, false, false},
        {"sticky program folder", "folder", 01777, false, false, false},
        {"sticky folder above", "parent", 01777, false, false, true},
        {"folder above writable by all", "parent", 0777, false, false, false},
        {"group of root may write", "folder", 0775, false, false, true},
        {"another group may write", "folder", 0775, false, true, false},
        {"another group may write the program", "program", 0775, false, true, false},
        {"another group may only read", "folder", 0755, false, true, true},
        {"folder of another user", "folder", 0755, true, false, false},
        {"program of another user", "program", 0755, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.other_owner || c.other_group) && geteuid() != 0) continue;  // only root can give a file away
        // A new layout for each row, so that a mode or owner set by one row cannot decide the
        // next.
        const layout made = make_layout();
        const std::string target = std::string(c.target) == "parent"   ? made.parent
                                   : std::string(c.target) == "folder" ? made.folder
                                                                       : made.program;
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.other_owner || c.other_group) {
            // An id of -1 tells chown to leave that part as it is, so a row can change the owner
            // without the group, or the group alone.
            ASSERT_EQ(::chown(target.c_str(), c.other_owner ? nobody : static_cast<uid_t>(-1),
                              c.other_group ? nogroup : static_cast<gid_t>(-1)),
                      0);
        }
        const std::string reason = plat::untrusted_program_reason(made.program);
        EXPECT_EQ(reason.empty(), c.trusted) << reason;
        if (!c.trusted) {
            // A refusal has to contain the path of the changed entry, so that the user can see
            // what to correct.
            EXPECT_NE(reason.find(target), std::string::npos) << reason;
        }
    }
}

TEST(ProgramFolderTrust, ALinkIsJudgedWhereItLeads) {
    const layout made = make_layout();
    const layout open = make_layout();
    ASSERT_EQ(::chmod(open.folder.c_str(), 0777), 0);
    // The link lies in an accepted folder and leads to a program in a folder that everybody may
    // write to, so only following it can give a refusal. The last check shows that the link's own
    // folder is not the cause.
    const std::string link = made.folder + "/KVHelperInstaller";
    fs::create_symlink(open.program, link);
    EXPECT_FALSE(plat::untrusted_program_reason(link).empty());
    EXPECT_TRUE(plat::untrusted_program_reason(made.program).empty());
}

TEST(ProgramFolderTrust, AMissingProgramIsJudgedByItsFolder) {
    const layout made = make_layout();
    EXPECT_TRUE(plat::untrusted_program_reason(made.folder + "/anchor.sh").empty());
    ASSERT_EQ(::chmod(made.folder.c_str(), 0777), 0);
    // Anyone could put one there before the next start.
    EXPECT_FALSE(plat::untrusted_program_reason(made.folder + "/anchor.sh").empty());
    EXPECT_FALSE(plat::untrusted_folder_reason(made.folder).empty());
}

}  // namespace
