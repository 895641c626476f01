// Rebuilding a downloaded file on disk from its plan: copies out of the local copy, the rest
// fetched by ranged requests (or from LAN peers), then the MD5 check.
#include "block_test_support.h"

#include "core/seam.h"
#include "core/translations.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace transfers_test;
using blockshandler::build_file;
// Both in bytes, 16 sub-blocks to a block, so that offsets read as places: 2 * block + 3 * sub +
// 10 is byte 10 of sub-block 3 in block 2, counting from 0.
constexpr std::uint64_t sub = blockshandler::subblock_size;
constexpr std::uint64_t block = blockshandler::block_size;

// The tests take two routes. download_over_copy reads copies from "local" and builds into "temp",
// which starts empty; complete_in_place gives "temp" as both source and destination, so what it
// already holds is kept. Either way temp_content() shows the result.
class BuildFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }

    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        kestro_test::write_file(path, content);
        return path;
    }

    // Writes the older local copy ("local") and plans the download of the platform's version
    // over it.
    block_plan plan_over_copy(const std::string& local, remote_file_api& api) {
        // The remote list comes first here, while generate_download_actions in complete_in_place
        // takes the local list first; both are lists of strings, so a swap would still compile.
        // The local file is written while the arguments are evaluated, before the planner can read
        // it.
        auto plan = blockshandler::generate_missing_parts_actions(block_md5s_of(api.content()),
                                                                  block_md5s_of(local), write("local", local),
                                                                  api.content().size(), 42, api);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed plan is noted
        // and an empty one returned.
        EXPECT_TRUE(plan);
        return plan ? std::move(*plan) : block_plan{};
    }

    // The download of `remote` over an older local copy into an empty temporary file.
    int download_over_copy(const std::string& local, remote_file_api& api, recording_timer* timer = nullptr) {
        const std::string source = dir_ + "/local";
        // Planning comes first because it also writes the local file that build_file then reads.
        const block_plan plan = plan_over_copy(local, api);
        return build_file(source, write("temp", ""), md5_of(api.content()), api.content().size(), &plan, 42,
                          &api, timer, false);
    }

    // The download of `remote` completing `temp` in place.
    int complete_in_place(const std::string& temp, remote_file_api& api) {
        const std::string path = write("temp", temp);
        const auto plan = blockshandler::generate_download_actions(
            block_md5s_of(temp), block_md5s_of(api.content()), path, api.content().size(), 42, api);
        EXPECT_TRUE(plan);
        if (!plan) return -1;
        return build_file(path, path, md5_of(api.content()), api.content().size(), &*plan, 42, &api, nullptr,
                          false);
    }

    std::string temp_content() const { return kestro_test::read_file(dir_ + "/temp"); }

    std::string dir_ = kestro_test::make_temp_dir("build");
};

TEST_F(BuildFile, FromALocalCopyAndFetchedBlocks) {
    const std::string local = random_bytes(5 * block + 1234, 1);
    std::string remote = local;
    // 20000 bytes from byte 10 stay inside one sub-block of 65536, and the length does not change,
    // so this edit alone spoils a single sub-block.
    remote.replace(2 * block + 3 * sub + 10, 20000, random_bytes(20000, 2));
    // The insertion moves everything after it by 333 bytes, so the rest of the local copy fits the
    // remote file only at offsets that are no longer multiples of a sub-block.
    remote.insert(4 * block + 7, random_bytes(333, 3));
    remote_file_api api(remote);
    recording_timer timer;
    EXPECT_EQ(download_over_copy(local, api, &timer), blockshandler::build_done);
    EXPECT_TRUE(temp_content() == remote);
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start", "finish"}));
    // The double reports the bytes itself, so equality shows both that build_file passed the timer
    // on and that it added nothing of its own.
    EXPECT_EQ(timer.progressed, api.bytes_fetched());
    // Under 256 KiB fetched for a file of 5 MiB + 1567 bytes: the shifted data after the insertion
    // has to come from the local copy.
    EXPECT_LT(api.bytes_fetched(), 4 * sub);
    // The probe is for rebuilds that fetch nothing; here part requests are made, so it must not be
    // asked.
    EXPECT_EQ(api.probes, 0);
}

TEST_F(BuildFile, ARemoteSubblockStartingWithThirtyTwoZeroBytesIsRebuiltInOneAttempt) {
    const std::string local = random_bytes(3 * block, 4);
    std::string remote = local;
    // Thirty-two zero bytes xor to signature 0, whatever follows them in the sub-block, so 0 must
    // be treated as an ordinary signature and not as a missing one.
    std::fill(remote.begin() + 2 * block, remote.begin() + 2 * block + 32, '\0');
    remote_file_api api(remote);
    EXPECT_EQ(download_over_copy(local, api), blockshandler::build_done);
    EXPECT_TRUE(temp_content() == remote);
}

TEST_F(BuildFile, EmptyAndTinyFilesAndExactBlockBoundaries) {
    // The sizes stand on the edges: nothing at all, less than a sub-block, exactly one sub-block,
    // exactly one block and two, where an extra empty last piece would show.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, sub, block, 2 * block}) {
        const std::string remote = random_bytes(size, static_cast<std::uint32_t>(size));
        remote_file_api api(remote);
        EXPECT_EQ(complete_in_place("", api), blockshandler::build_done) << size;
        EXPECT_TRUE(temp_content() == remote) << size;
    }
}

TEST_F(BuildFile, AnOlderLongerTemporaryFileEndsAtTheRemoteSize) {
    const std::string remote = random_bytes(block + 5000, 5);
    remote_file_api api(remote);
    // The temporary file begins with the whole remote content and runs on for 3 MiB more, so a
    // rebuild that did not cut it would fail the digest check.
    EXPECT_EQ(complete_in_place(remote + random_bytes(3 * block, 6), api), blockshandler::build_done);
    EXPECT_TRUE(temp_content() == remote);
}

// A download over an older, longer local copy into a separate file that starts as that copy:
// the new file ends where the platform's ends, and the user's copy keeps every byte.
TEST_F(BuildFile, OverALongerLocalCopyIntoASeparateFileOnlyTheNewFileIsCut) {
    const std::string remote = random_bytes(2 * block + 700, 8);
    // The older copy shares block 0 with the remote file and is 4 MiB + 9000 bytes long against 2
    // MiB + 700, so more than 2 MiB must go from the destination.
    const std::string older = remote.substr(0, block) + random_bytes(block + 9000, 9) + random_bytes(2 * block, 10);
    remote_file_api api(remote);
    const block_plan plan = plan_over_copy(older, api);
    const std::string source = dir_ + "/local";
    const std::string destination = write("temp", older);
    EXPECT_EQ(build_file(source, destination, md5_of(remote), remote.size(), &plan, 42, &api, nullptr, false),
              blockshandler::build_done);
    EXPECT_EQ(temp_content().size(), remote.size());
    EXPECT_EQ(md5_of(temp_content()), md5_of(remote));
    EXPECT_TRUE(kestro_test::read_file(source) == older);
}

TEST_F(BuildFile, ScatteredSubblocksGoTwentyRangesARequest) {
    const std::string remote = random_bytes(4 * block, 7);
    std::string temp = remote;
    // Sub-blocks 0, 2, 4 up to 58 differ. No two are neighbours, so nothing can be merged and the
    // 30 ranges split into requests of 20 and 10.
    for (int i = 0; i < 30; ++i) temp[2 * i * sub + 9] ^= 0x40;  // every other sub-block differs
    remote_file_api api(remote);
    EXPECT_EQ(complete_in_place(temp, api), blockshandler::build_done);
    ASSERT_EQ(api.part_requests.size(), 2u);
    EXPECT_EQ(api.part_requests[0].size(), 20u);
    EXPECT_EQ(api.part_requests[1].size(), 10u);
    EXPECT_EQ(api.part_requests[1].back(), (byte_range{58 * sub, 59 * sub - 1}));
    EXPECT_TRUE(temp_content() == remote);
}

TEST_F(BuildFile, ContiguousSubblocksAreMergedUpToTenMiBARequest) {
    const std::string remote = random_bytes(25 * block, 8);
    remote_file_api api(remote);
    EXPECT_EQ(complete_in_place("", api), blockshandler::build_done);
    // All 25 MiB are missing and form one run. Here the size limit cuts the requests, not the
    // count of ranges: 10 + 10 + 5 MiB, with a single range in each.
    const std::vector<std::vector<byte_range>> expected = {
        {{0, 10 * block - 1}}, {{10 * block, 20 * block - 1}}, {{20 * block, 25 * block - 1}}};
    EXPECT_EQ(api.part_requests, expected);
}

TEST_F(BuildFile, WithEverythingLocalOnlyTheDownloadProbeIsAsked) {
    const std::string local = random_bytes(2 * block + 10, 9);
    // The first two blocks change places and the 10 last bytes stay, so each remote block exists
    // whole in the local copy and the plan has nothing to fetch.
    const std::string remote = local.substr(block, block) + local.substr(0, block) + local.substr(2 * block);
    remote_file_api api(remote);
    EXPECT_EQ(download_over_copy(local, api), blockshandler::build_done);
    EXPECT_TRUE(api.part_requests.empty());
    EXPECT_EQ(api.probes, 1);

    remote_file_api refusing(remote);
    // A refusal by answer gives a result code, while the exception thrown further down has to
    // reach the caller.
    refusing.probe_answer = false;
    EXPECT_EQ(download_over_copy(local, refusing), blockshandler::build_probe_refused);

    remote_file_api planner(remote);
    const std::string source = dir_ + "/local";
    const block_plan plan = plan_over_copy(local, planner);
    struct probe_refused : remote_file_api {
        using remote_file_api::remote_file_api;
        // Hides nothing else of the double: only the probe throws, so the exception can come from
        // no other request of the rebuild.
        bool fake_download(std::int64_t) override {
            throw tessalyexception(6, "", "apifunctions::fake_download()");
        }
    } forbidden(remote);
    try {
        build_file(source, write("temp", ""), md5_of(remote), remote.size(), &plan, 42, &forbidden, nullptr,
                   false);
        // Reached only if build_file returns normally; without it a swallowed exception would let
        // the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        // build_file adds its own name to the call stack and lets the exception go on. On this
        // route the name ends with parentheses; on the failed part request tested below it has
        // none.
        EXPECT_EQ(call_stack_of(e).back(), "blockshandler::build_file()");
    }
}

TEST_F(BuildFile, AWrongPartFailsTheMd5Check) {
    const std::string remote = random_bytes(block, 10);
    remote_file_api api(remote);
    // The parts arrive with the right length and a flipped first byte, so the fault can only come
    // out in the final digest.
    api.corrupt_parts = true;
    kestro_test::log_capture log;
    EXPECT_EQ(complete_in_place("", api), blockshandler::build_md5_mismatch);
    EXPECT_NE(log.text().find("L'empreinte MD5 du fichier reconstruit ne correspond pas (attendue : " +
                              md5_of(remote)),
              std::string::npos);
}

// Over a local copy the new version is digested while its copies are written: the rebuild
// reads no whole file again to check it.
TEST_F(BuildFile, OverALocalCopyTheCheckTakesNoPassOfItsOwn) {
    const std::string local = random_bytes(6 * block + 777, 17);
    std::string remote = local;
    remote[3 * block + 5 * sub + 3] ^= 0x20;
    remote.replace(block + 100, 3, "new");
    remote_file_api api(remote);
    // The count covers the planning as well, since download_over_copy plans and then builds:
    // neither step may add a whole-file digest read.
    const std::uint64_t reads = file_digest_reads();
    EXPECT_EQ(download_over_copy(local, api), blockshandler::build_done);
    EXPECT_EQ(file_digest_reads(), reads);
    EXPECT_TRUE(temp_content() == remote);
    EXPECT_TRUE(kestro_test::read_file(dir_ + "/local") == local);
}

// Whatever goes wrong over a local copy shows in the check: a wrong fetched part, a local copy
// changed between the plan and the rebuild, a destination holding older bytes where the plan
// leaves a gap.
TEST_F(BuildFile, OverALocalCopyEveryWrongByteFailsTheCheck) {
    const std::string local = random_bytes(3 * block + 4321, 18);
    std::string remote = local;
    remote[2 * block + 7 * sub + 1] ^= 0x01;
    const std::string source = dir_ + "/local";
    struct case_ {
        const char* name;
        bool corrupt_part;
        // Since 0 means no change, a row cannot ask for a change of the very first byte.
        std::uint64_t changed_local_at;  // 0: unchanged
        bool drop_an_add;
    };
    // Each row spoils one thing. Byte 3 * block + 4000 lies in the short last block, which holds
    // 4321 bytes, so a copy of less than a full block is covered too.
    const case_ cases[] = {{"wrong part", true, 0, false},
                           {"local copy changed in a copied block", false, block + 9, false},
                           {"local copy changed in its last block", false, 3 * block + 4000, false},
                           {"gap over older bytes", false, 0, true}};
    for (const case_& c : cases) {
        remote_file_api api(remote);
        api.corrupt_parts = c.corrupt_part;
        block_plan plan = plan_over_copy(local, api);
        if (c.drop_an_add)
            plan.erase(std::remove_if(plan.begin(), plan.end(),
                                      [](const auto& a) { return a->kind() == blockactionbase::add_block; }),
                       plan.end());
        // Changed only after the plan was made; planning on the changed file would simply fetch
        // the difference and the rebuild would succeed.
        if (c.changed_local_at) {
            std::string changed = local;
            changed[c.changed_local_at] ^= 0x10;
            write("local", changed);
        }
        kestro_test::log_capture log;
        const std::string temp = write("temp", c.drop_an_add ? local : "");
        EXPECT_EQ(build_file(source, temp, md5_of(remote), remote.size(), &plan, 42, &api, nullptr, false),
                  blockshandler::build_md5_mismatch)
            << c.name;
        EXPECT_NE(log.text().find("L'empreinte MD5 du fichier reconstruit ne correspond pas"),
                  std::string::npos)
            << c.name;
    }
}

// A rebuild over a local copy that stops before its copies are written (the parts do not come,
// the platform refuses the download) still leaves them in the destination: the next attempt,
// completing it in place, fetches only what the first one lacked.
TEST_F(BuildFile, AStoppedRebuildLeavesItsCopiesForTheNextAttempt) {
    const std::string local = random_bytes(3 * block + 99, 20);
    std::string remote = local;
    remote[block + 2 * sub + 8] ^= 0x04;
    for (const bool refuse_probe : {false, true}) {
        SCOPED_TRACE(refuse_probe);
        remote_file_api failing(remote);
        failing.fail_parts = true;
        // With the local content itself as the target there is nothing to fetch, which is what
        // brings the rebuild to the probe; the other round needs the edited content so that a part
        // is requested and fails.
        const std::string& content = refuse_probe ? local : remote;
        remote_file_api refusing(content);
        refusing.probe_answer = false;
        remote_file_api& first = refuse_probe ? refusing : failing;
        EXPECT_EQ(download_over_copy(local, first),
                  refuse_probe ? blockshandler::build_probe_refused : blockshandler::build_no_parts);

        remote_file_api api(content);
        // Planned from what the first attempt really left in the temporary file, which is not
        // written again in between.
        const auto plan = blockshandler::generate_download_actions(
            block_md5s_of(temp_content()), block_md5s_of(content), dir_ + "/temp", content.size(), 42, api);
        ASSERT_TRUE(plan);
        EXPECT_EQ(build_file(dir_ + "/temp", dir_ + "/temp", md5_of(content), content.size(), &*plan, 42,
                             &api, nullptr, false),
                  blockshandler::build_done);
        EXPECT_TRUE(temp_content() == content);
        // After the refused probe the file only needs checking, so 0 bytes; after the failed
        // parts, just the edited sub-block 2 of block 1, 65536 bytes.
        EXPECT_EQ(api.bytes_fetched(), refuse_probe ? 0u : sub);
    }
}

// Copies that land on the same bytes are written in plan order, the later one last, as before.
TEST_F(BuildFile, CopiesLandingOnTheSameBytesKeepThePlanOrder) {
    const std::string local = random_bytes(2 * block, 19);
    // One block long: its first sub-block comes from block 1 of the local copy, the other fifteen
    // from block 0.
    const std::string remote = local.substr(block, sub) + local.substr(sub, block - sub);
    remote_file_api api(remote);
    block_plan plan;
    // The block copy fills bytes 0 to 1 MiB, then the sub-block copy, from source offset 1 MiB to
    // sub-block 0, replaces the first 64 KiB. In the other order the block copy would win and the
    // digest would not match.
    plan.push_back(std::make_unique<bacopymasterblock>(0, 0));
    plan.push_back(std::make_unique<bacopysubblock>(block, 0));
    EXPECT_EQ(build_file(write("local", local), write("temp", ""), md5_of(remote), remote.size(), &plan, 42,
                         &api, nullptr, false),
              blockshandler::build_done);
    EXPECT_TRUE(temp_content() == remote);
}

TEST_F(BuildFile, FailedRequestsEndTheRebuildWithTheTimerFinished) {
    const std::string local = random_bytes(block, 11);
    const std::string remote = random_bytes(block, 12);

    remote_file_api no_parts(remote);
    no_parts.fail_parts = true;
    recording_timer timer;
    EXPECT_EQ(download_over_copy(local, no_parts, &timer), blockshandler::build_no_parts);
    EXPECT_EQ(timer.calls, (std::vector<std::string>{"start", "finish"}));

    remote_file_api busy(remote);
    const std::string source = dir_ + "/local";
    const block_plan plan = plan_over_copy(local, busy);
    // Set only after planning, because the signature requests of the same double would throw as
    // well.
    busy.throw_code = 19;
    recording_timer busy_timer;
    try {
        build_file(source, write("temp", ""), md5_of(remote), remote.size(), &plan, 42, &busy, &busy_timer,
                   false);
        ADD_FAILURE() << "no exception";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 19);
        // The double starts the stack with its own name and build_file adds the second one, so the
        // order runs from the inner function outwards.
        EXPECT_EQ(call_stack_of(e),
                  (std::list<std::string>{"apifunctions::get_file_parts()", "blockshandler::build_file"}));
    }
    // The timer must be finished on the exception route too, exactly once, as when the parts
    // merely do not come.
    EXPECT_EQ(busy_timer.calls, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(BuildFile, InvalidArgumentsAreLoggedOneByOne) {
    remote_file_api api("");
    block_plan plan;
    kestro_test::log_capture log;
    // Only the destination is wrong in this call, and in the next one all five arguments are. A
    // size of 0 and a null timer are accepted, so neither has a message.
    EXPECT_EQ(build_file("a", "", "m", 0, &plan, 42, &api, nullptr, false),
              blockshandler::build_invalid_arguments);
    EXPECT_EQ(build_file("", "", "", 0, nullptr, 42, nullptr, nullptr, false),
              blockshandler::build_invalid_arguments);
    const std::string text = log.text();
    for (const char* name : {"source_file", "destination_file", "md5", "block_actions", "api"})
        EXPECT_NE(text.find(std::string("La reconstruction du fichier a echoue : ") + name + " invalide"),
                  std::string::npos)
            << name;
    // Two calls with a bad destination must give exactly two messages; find alone would not notice
    // a repeated one. The search resumes one character after each hit.
    std::size_t count = 0;
    for (std::size_t at = text.find("destination_file invalide"); at != std::string::npos;
         at = text.find("destination_file invalide", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(BuildFile, FilesThatCannotBeOpenedReadOrWritten) {
    const std::string local = random_bytes(2 * block, 13);
    // The two blocks change places, so the plan holds copies and no fetch, and the failures below
    // come from the files alone.
    const std::string remote = local.substr(block) + local.substr(0, block);
    remote_file_api api(remote);
    const std::string source = dir_ + "/local";
    const block_plan plan = plan_over_copy(local, api);
    auto run = [&](const std::string& from, const std::string& to) {
        return build_file(from, to, md5_of(remote), remote.size(), &plan, 42, &api, nullptr, false);
    };
    // The destination has to exist beforehand: build_file opens it and does not create it.
    EXPECT_EQ(run(source, dir_ + "/missing"), blockshandler::build_open_failed);
    EXPECT_EQ(run(dir_ + "/missing", write("temp", "")), blockshandler::build_open_failed);

    const std::string temp = write("temp", "");
    plat::file_faults::inject(source, plat::file_faults::operation::read, plat::file_error::access_denied);
    EXPECT_EQ(run(source, temp), blockshandler::build_read_failed);
    // The faults are tied to a path and stay until cleared, so this one has to go before the next
    // run reads the same source.
    plat::file_faults::clear();

    plat::file_faults::inject(temp, plat::file_faults::operation::write, plat::file_error::disk_full, 100);
    EXPECT_EQ(run(source, temp), blockshandler::build_write_failed);
    plat::file_faults::clear();

    // A source shorter than a block copies what it holds: here the whole (shorter) file.
    EXPECT_EQ(run(write("short", local.substr(0, block + 10)), write("temp", "")),
              blockshandler::build_md5_mismatch);
    // Getting fewer bytes than planned still leads to the digest check, as above, but a source
    // that gives none at all is a read error.
    EXPECT_EQ(run(write("empty", ""), write("temp", "")), blockshandler::build_read_failed);
}

TEST_F(BuildFile, LanPeersDeliverWhatTheyCanAndTheRestComesByHttp) {
    const std::string remote = random_bytes(2 * block + 100, 14);
    std::string temp = remote;
    // One changed byte spoils each of sub-blocks 1, 2, 3 and 20. Two whole blocks hold 32 of them,
    // so the 100 bytes at the end are number 32.
    for (const std::uint64_t n : {1, 2, 3, 20}) temp[n * sub + 5] ^= 1;
    temp[2 * block + 50] ^= 1;  // the short last sub-block: wished too
    auto lan = std::make_shared<lan_double>(remote);
    lan->given_up = {2, 20};
    // build_file has no LAN argument and finds the peers through the seam, so the double must be
    // installed before the rebuild.
    seam<lan_block_source>::install(lan);
    remote_file_api api(remote);
    EXPECT_EQ(complete_in_place(temp, api), blockshandler::build_done);
    EXPECT_TRUE(temp_content() == remote);

    std::vector<std::uint32_t> wished;
    for (const lan_wish& wish : lan->wishes) wished.push_back(wish.subblock_number);
    EXPECT_EQ(wished, (std::vector<std::uint32_t>{1, 2, 3, 20, 32}));
    EXPECT_EQ(lan->delivered, (std::vector<std::uint32_t>{1, 3, 32}));
    // Only the two sub-blocks the peers gave up are fetched, both in one request as separate
    // ranges because they are not neighbours.
    const std::vector<std::vector<byte_range>> fetched = {{{2 * sub, 3 * sub - 1}, {20 * sub, 21 * sub - 1}}};
    EXPECT_EQ(api.part_requests, fetched);
    // Each sub-block handed back by a poll is acknowledged with take_chunk, and the transfer is
    // stopped once.
    EXPECT_EQ(lan->taken, (std::vector<std::uint32_t>{2, 20}));
    EXPECT_EQ(lan->stops, 1);
}

TEST_F(BuildFile, WhenTheLanRefusesTheFileEverythingComesByHttp) {
    const std::string remote = random_bytes(block, 15);
    auto lan = std::make_shared<lan_double>(remote);
    lan->refuse = true;
    seam<lan_block_source>::install(lan);
    remote_file_api api(remote);
    EXPECT_EQ(complete_in_place("", api), blockshandler::build_done);
    // The flag shows the peers were asked, so the HTTP download follows from the refusal and not
    // from an absent LAN.
    EXPECT_TRUE(lan->started);
    EXPECT_EQ(api.bytes_fetched(), block);
    // A transfer that was refused never began, so it must not be stopped.
    EXPECT_EQ(lan->stops, 0);
}

TEST_F(BuildFile, AnUnalignedAddAlwaysGoesByHttp) {
    const std::string remote = random_bytes(block, 16);
    const std::string temp =
        write("temp", remote.substr(0, 1000) + std::string(100, 'x') + remote.substr(1100));
    auto lan = std::make_shared<lan_double>(remote);
    seam<lan_block_source>::install(lan);
    remote_file_api api(remote);
    block_plan plan;
    // A wish names a whole sub-block by its number, so bytes 1000 to 1099 cannot be expressed as
    // one. The plan is made by hand to get an add that starts off a 64 KiB boundary.
    plan.push_back(std::make_unique<baaddblock>(1000, 100, md5_of(remote.substr(1000, 100))));
    EXPECT_EQ(build_file(temp, temp, md5_of(remote), remote.size(), &plan, 42, &api, nullptr, false),
              blockshandler::build_done);
    // The peers are willing here, so an empty wish list shows that the add was kept away from them
    // and not turned down.
    EXPECT_TRUE(lan->wishes.empty());
    EXPECT_EQ(api.part_requests, (std::vector<std::vector<byte_range>>{{{1000, 1099}}}));
}

}  // namespace
