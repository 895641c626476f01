/*
 * Encrypts strings with protect_data, reads them back with unprotect_data and inspects the key
 * file both depend on. The first protect_data call creates the key, and later calls with the same
 * path reuse it. The path is process-wide state: the fixture points it into a temporary folder
 * before each test and resets it afterwards. A failed call returns false and leaves the output
 * string as it was, which the tests check by filling it beforehand.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <thread>
#include <vector>

#include "core/system_helpers.h"
#include "core/text_utils.h"
#include "platform/data_protection.h"
#include "support/sandbox.h"

namespace {

// Each test gets its own key file; the default place is checked on its own.
class DataProtection : public ::testing::Test {
protected:
    // Only the path is set. The KestrovaRozur folder and the key are left for the first
    // protect_data call to create.
    void SetUp() override {
        dir_ = QString::fromStdString(kestro_test::make_temp_dir("key"));
        plat::set_protection_key_file(dir_ + QStringLiteral("/KestrovaRozur/protect.key"));
    }
    // An empty path selects the default place again.
    void TearDown() override { plat::set_protection_key_file(QString()); }
    QString dir_;
};

// Includes the zero byte, so a round trip fails if any step treats the data as a zero-terminated
// string.
std::string all_bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

TEST_F(DataProtection, RoundTripGivesBackTheSameBytes) {
    const std::vector<std::string> inputs = {
        std::string(), "a", "refresh-token-0123456789", all_bytes(), std::string(100000, 'x'),
        "mot de passe é ☃"};
    for (const std::string& plain : inputs) {
        std::string protected_text;
        ASSERT_TRUE(protect_data(plain, protected_text)) << plain.size();
        EXPECT_FALSE(protected_text.empty());
        // Filled beforehand so that the empty input proves something: success must replace the old
        // content even with an empty result.
        std::string back = "untouched?";
        ASSERT_TRUE(unprotect_data(protected_text, back)) << plain.size();
        EXPECT_EQ(back, plain);
    }
}

TEST_F(DataProtection, BlobIsVersionNonceCipherTextTagAndNeverClearText) {
    const std::string secret = "SECRET-ACCESS-TOKEN-abcdefghijklmnop";
    std::string first;
    std::string second;
    ASSERT_TRUE(protect_data(secret, first));
    ASSERT_TRUE(protect_data(secret, second));
    // A fresh nonce each time.
    EXPECT_NE(first, second);
    const std::string blob = base64_decode(first);
    // One version byte, 12 of nonce, 36 of cipher text and 16 of tag make 65 bytes. The cipher
    // text is as long as the secret, so nothing is padded. Stopping on a wrong size also keeps the
    // index below in range.
    ASSERT_EQ(blob.size(), 1 + 12 + secret.size() + 16);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob.find(secret), std::string::npos);
    EXPECT_EQ(first.find(secret), std::string::npos);
    // Encoding the decoded bytes again must give the identical text, so it holds no line breaks or
    // other extra characters.
    EXPECT_EQ(base64_encode(blob.data(), static_cast<int>(blob.size())), first);
}

TEST_F(DataProtection, KeyFileIsPrivateAndMadeOnce) {
    std::string out;
    ASSERT_TRUE(protect_data("x", out));
    const QString key = plat::protection_key_file();
    const QFileInfo info(key);
    ASSERT_TRUE(info.isFile());
    EXPECT_EQ(info.size(), 32);
    // Together the two checks demand mode 0600: nothing for group or others, no execute bit for
    // the owner, but both read and write. The masks pick single flags because Qt also reports the
    // current user's rights in the same value.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(info.permissions() & (others | QFile::ExeOwner), QFile::Permissions());
    EXPECT_EQ(info.permissions() & (QFile::ReadOwner | QFile::WriteOwner),
              QFile::ReadOwner | QFile::WriteOwner);
    const QFileInfo folder(info.absolutePath());
    EXPECT_EQ(folder.permissions() & others, QFile::Permissions());

    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Protecting a second text must reuse the key, so the file's bytes before and after this call
    // have to match.
    ASSERT_TRUE(protect_data("y", out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // No temporary files are left beside the key.
    EXPECT_EQ(QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("protect.key")});
}

TEST_F(DataProtection, DefaultKeyLivesBesideTheRegistryOutsideConfig) {
    // Undoes the path chosen in SetUp, as this test is about the default.
    plat::set_protection_key_file(QString());
    EXPECT_EQ(plat::protection_key_file(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/KestrovaRozur/protect.key"));
}

TEST_F(DataProtection, CorruptBlobIsRefusedAndOutputUntouched) {
    std::string protected_text;
    ASSERT_TRUE(protect_data("the secret", protected_text));
    const std::string blob = base64_decode(protected_text);

    std::vector<std::string> bad;
    // The ten-byte secret gives a 39-byte blob. Offset 0 is the version, 1 the first nonce byte,
    // 14 lies in the cipher text, which starts at 13, and 38 is the last tag byte. One flipped bit
    // in any of these parts must be enough for a refusal.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{14}, blob.size() - 1}) {
        std::string flipped = blob;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        bad.push_back(base64_encode(flipped.data(), static_cast<int>(flipped.size())));
    }
    bad.push_back(base64_encode(blob.data(), static_cast<int>(blob.size() - 1)));  // short tag
    // Even an empty secret needs 29 bytes for version, nonce and tag, so 20 cannot be a whole
    // blob.
    bad.push_back(base64_encode(blob.data(), 20));                                 // too short
    bad.push_back(protected_text.substr(0, protected_text.size() / 2));
    bad.push_back("not base64 at all !!!");
    bad.push_back(std::string());
    for (const std::string& text : bad) {
        std::string out = "untouched";
        EXPECT_FALSE(unprotect_data(text, out)) << text;
        EXPECT_EQ(out, "untouched");
    }
}

TEST_F(DataProtection, AnotherKeyCannotReadTheBlob) {
    std::string protected_text;
    ASSERT_TRUE(protect_data("the secret", protected_text));

    plat::set_protection_key_file(dir_ + QStringLiteral("/other/protect.key"));
    std::string out = "untouched";
    // No key file yet: reading does not create one.
    EXPECT_FALSE(unprotect_data(protected_text, out));
    EXPECT_FALSE(QFile::exists(plat::protection_key_file()));
    std::string other;
    // Protecting does create a key at the new path. The refusal that follows therefore comes from
    // a key that differs, not from one that is absent.
    ASSERT_TRUE(protect_data("other", other));
    EXPECT_FALSE(unprotect_data(protected_text, out));
    EXPECT_EQ(out, "untouched");

    // Going back to the first path makes the blob readable again, so the key in use must follow
    // the path and not stay with the one loaded last.
    plat::set_protection_key_file(dir_ + QStringLiteral("/KestrovaRozur/protect.key"));
    ASSERT_TRUE(unprotect_data(protected_text, out));
    EXPECT_EQ(out, "the secret");
}

TEST_F(DataProtection, UnusableKeyFileRefusesInsteadOfReplacingIt) {
    const QString key = plat::protection_key_file();
    // Made by hand because nothing has been protected yet, so the folder may not exist.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(key).absolutePath()));

    // A key of the wrong size is kept, not overwritten, and nothing is protected with it.
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("short");
    file.close();
    std::string out = "untouched";
    EXPECT_FALSE(protect_data("x", out));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("short"));
    file.close();

    // A symbolic link in place of the key is not followed.
    ASSERT_TRUE(QFile::remove(key));
    const QString target = dir_ + QStringLiteral("/target.key");
    QFile real(target);
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    // The target has the right size of 32 bytes, which leaves the link itself as the reason for
    // the refusal.
    real.write(QByteArray(32, 'k'));
    real.close();
    ASSERT_TRUE(QFile::link(target, key));
    EXPECT_FALSE(protect_data("x", out));
    EXPECT_EQ(out, "untouched");
}

TEST_F(DataProtection, LooseKeyModeIsTightened) {
    std::string text;
    ASSERT_TRUE(protect_data("x", text));
    const QString key = plat::protection_key_file();
    ASSERT_TRUE(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
    std::string out;
    // Reading alone repairs the mode: the call succeeds with the loosened key and takes the read
    // rights of group and others away again.
    ASSERT_TRUE(unprotect_data(text, out));
    EXPECT_EQ(out, "x");
    EXPECT_EQ(QFileInfo(key).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
}

TEST_F(DataProtection, ThreadsCreatingTheKeyAtOnceShareOne) {
    constexpr int count = 16;
    // Sized before the threads start, so no element moves while they run and each thread writes
    // only its own. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> texts(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([i, &texts] { protect_data(std::to_string(i), texts[i]); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < count; ++i) {
        std::string out;
        // All texts are read with the one key left on disk. Had two threads each used a key of
        // their own, the texts made with the losing key would fail here.
        ASSERT_TRUE(unprotect_data(texts[i], out)) << i;
        EXPECT_EQ(out, std::to_string(i));
    }
}

}  // namespace
