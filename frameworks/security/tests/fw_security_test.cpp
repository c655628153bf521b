#include "fw_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faults.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace fw::security;

namespace {

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { Keychain_Configure({dir_.path() + "/kc", "SEED123", "com.example.app"}); }
    void TearDown() override { Keychain_ResetConfig(); }

    static GenericPassword Item(const std::string& group, const std::string& name, const std::string& service)
    {
        GenericPassword item;
        item.accessGroup = group;
        item.account = name;
        item.generic = name;
        item.service = service;
        item.accessible = kSecAttrAccessibleAlwaysThisDeviceOnly;
        return item;
    }
    static Query ByGeneric(const std::string& group, const std::string& name)
    {
        Query q;
        q.accessGroup = group;
        q.generic = name;
        return q;
    }
    std::string ItemFile(const std::string& group) const
    {
        for (auto& e : fs::directory_iterator(dir_.path() + "/kc/" + group)) {
            if (e.path().extension() == ".item")
                return e.path().string();
        }
        return {};
    }

    zaz::test::TempDir dir_;
};

TEST_F(KeychainTest, AddFindUpdateDelete)
{
    const std::string group = "SEED123.credentials";
    const std::string bytes("a\0b\xff", 4);
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "token", bytes), nullptr));
    EXPECT_EQ(errSecDuplicateItem, Keychain_Add(Item(group, "token", "other"), nullptr));

    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "token"), &found));
    EXPECT_EQ(Item(group, "token", bytes), found);

    GenericPassword changed = found;
    changed.service = "second";
    ASSERT_EQ(errSecSuccess, Keychain_Update(ByGeneric(group, "token"), changed));
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "token"), &found));
    EXPECT_EQ("second", found.service);

    // Moving an item to another group is refused and changes nothing.
    changed.accessGroup = "SEED123.other";
    EXPECT_EQ(errSecParam, Keychain_Update(ByGeneric(group, "token"), changed));
    changed.accessGroup = group;

    ASSERT_EQ(errSecSuccess, Keychain_Delete(ByGeneric(group, "token")));
    EXPECT_EQ(errSecItemNotFound, Keychain_CopyMatching(ByGeneric(group, "token"), &found));
    EXPECT_EQ(errSecItemNotFound, Keychain_Delete(ByGeneric(group, "token")));
    EXPECT_EQ(errSecItemNotFound, Keychain_Update(ByGeneric(group, "token"), changed));
}

TEST_F(KeychainTest, UpdateMovesTheItemToANewAccount)
{
    const std::string group = "SEED123.sharePreference";
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "alice", "a"), nullptr));
    GenericPassword bob = Item(group, "bob", "b");
    bob.generic = "userAccountFullName";
    ASSERT_EQ(errSecSuccess, Keychain_Update(ByGeneric(group, "alice"), bob));

    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "userAccountFullName"), &found));
    EXPECT_EQ(bob, found);
    EXPECT_EQ(errSecItemNotFound, Keychain_CopyMatching(ByGeneric(group, "alice"), &found));
    // One file, named after the new account as every item is.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_.path() + "/kc/" + group)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"626f62.item"});

    // An account another item of the group holds is not taken.
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "carol", "c"), nullptr));
    GenericPassword clash = bob;
    clash.account = "carol";
    EXPECT_EQ(errSecDuplicateItem, Keychain_Update(ByGeneric(group, "userAccountFullName"), clash));
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "carol"), &found));
    EXPECT_EQ("c", found.service);
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "userAccountFullName"), &found));
    EXPECT_EQ("bob", found.account);
}

// An item's file is named after its account, whatever the account's length:
// a name the file system takes, and an account that fits the hex name keeps
// it, so stores written before read as they were.
TEST_F(KeychainTest, AnAccountOfAnyLengthIsStoredMovedAndFound)
{
    const std::string group = "SEED123.sharePreference";
    struct Case {
        size_t length;
        bool hexName;
    };
    std::string previous;
    for (const Case& c : {Case{125, true}, Case{126, false}, Case{320, false}, Case{100000, false}, Case{3, true}}) {
        SCOPED_TRACE(c.length);
        const std::string account(c.length, static_cast<char>('a' + c.length % 26));
        GenericPassword item = Item(group, account, "s");
        item.generic = "userAccountEmail";
        if (previous.empty()) {
            ASSERT_EQ(errSecSuccess, Keychain_Add(item, nullptr));
        } else {
            Query where;
            where.accessGroup = group;
            where.account = previous;
            ASSERT_EQ(errSecSuccess, Keychain_Update(where, item));
        }
        previous = account;
        GenericPassword found;
        ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "userAccountEmail"), &found));
        EXPECT_EQ(found.account, account) << "found by listing the group";
        Query byAccount;
        byAccount.accessGroup = group;
        byAccount.account = account;
        ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(byAccount, &found));
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_.path() + "/kc/" + group)) {
            names.push_back(e.path().filename().string());
        }
        ASSERT_EQ(names.size(), 1u) << "moved, not copied";
        EXPECT_LE(names[0].size(), 255u);
        std::string hex;
        for (unsigned char ch : account) {
            hex += "0123456789abcdef"[ch >> 4];
            hex += "0123456789abcdef"[ch & 15];
        }
        EXPECT_EQ(names[0] == hex + ".item", c.hexName) << names[0];
    }
    ASSERT_EQ(errSecSuccess, Keychain_Delete(ByGeneric(group, "userAccountEmail")));
    GenericPassword found;
    EXPECT_EQ(errSecItemNotFound, Keychain_CopyMatching(ByGeneric(group, "userAccountEmail"), &found));
}

TEST_F(KeychainTest, EmptyAccountIsAnItemLikeAnyOther)
{
    const std::string group = "SEED123.vqtool";
    GenericPassword item = Item(group, "", "conf");
    item.generic = "ccdconf";
    ASSERT_EQ(errSecSuccess, Keychain_Add(item, nullptr));
    EXPECT_EQ(errSecDuplicateItem, Keychain_Add(item, nullptr));
    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "ccdconf"), &found));
    EXPECT_EQ(item, found);
    ASSERT_EQ(errSecSuccess, Keychain_Delete(ByGeneric(group, "ccdconf")));
    EXPECT_EQ(errSecItemNotFound, Keychain_CopyMatching(ByGeneric(group, "ccdconf"), &found));
}

TEST_F(KeychainTest, GroupsAreSeparateAndSearchWithoutGroupSeesAll)
{
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item("SEED123.a", "x", "in a"), nullptr));
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item("SEED123.b", "x", "in b"), nullptr));
    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric("SEED123.b", "x"), &found));
    EXPECT_EQ("in b", found.service);

    Query any;
    any.service = "in a";
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(any, &found));
    EXPECT_EQ("SEED123.a", found.accessGroup);

    ASSERT_EQ(errSecSuccess, Keychain_Delete(ByGeneric("SEED123.a", "x")));
    EXPECT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric("SEED123.b", "x"), &found));
}

TEST_F(KeychainTest, AddWithoutGroupUsesApplicationDefaultGroup)
{
    GenericPassword item;
    item.account = "probe";
    GenericPassword added;
    ASSERT_EQ(errSecSuccess, Keychain_Add(item, &added));
    EXPECT_EQ("SEED123.com.example.app", added.accessGroup);
}

TEST_F(KeychainTest, UnsafeGroupNamesAreRefused)
{
    for (const char* group : {"..", ".", "a/b", "a\\b", "bad\nname"}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(errSecParam, Keychain_Add(Item(group, "x", "y"), nullptr));
        EXPECT_EQ(errSecParam, Keychain_CopyMatching(ByGeneric(group, "x"), nullptr));
    }
    EXPECT_FALSE(fs::exists(dir_.path() + "/x.item"));
}

TEST_F(KeychainTest, ItemFilesAndFoldersArePrivate)
{
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item("SEED123.credentials", "secret", "s3cr3t"), nullptr));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir_.path() + "/kc").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((dir_.path() + "/kc/SEED123.credentials").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    std::string file = ItemFile("SEED123.credentials");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// What an interrupted write leaves behind (a temporary file beside the item,
// never renamed) must not hide or damage the item that was there before.
TEST_F(KeychainTest, InterruptedWriteLeavesOldItemReadable)
{
    const std::string group = "SEED123.credentials";
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "cred", "old value"), nullptr));
    std::string file = ItemFile(group);
    std::string half = zaz::test::ReadFile(file).substr(0, 9);
    fs::path p(file);
    ASSERT_TRUE(
        zaz::test::WriteFile((p.parent_path() / ("." + p.filename().string() + ".tmp-99999-0")).string(), half));
    ASSERT_TRUE(zaz::test::WriteFile(file + ".tmp", half));

    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "cred"), &found));
    EXPECT_EQ("old value", found.service);

    // A later write goes through as usual.
    found.service = "new value";
    ASSERT_EQ(errSecSuccess, Keychain_Update(ByGeneric(group, "cred"), found));
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "cred"), &found));
    EXPECT_EQ("new value", found.service);
}

// A program that dies in the middle of writing an item (here: ended at its
// second write, with writes of at most 4 KiB) leaves the old item.
TEST_F(KeychainTest, CrashDuringWriteLeavesOldItem)
{
    const std::string group = "SEED123.credentials";
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "cred", "old value"), nullptr));
    int status = zaz::faults::RunInChild([&] {
        zaz::faults::Faults faults;
        faults.ShortWrites(4096);
        faults.CrashAt("write", 2);
        GenericPassword big = Item(group, "cred", std::string(1 << 20, 'n'));
        Keychain_Update(ByGeneric(group, "cred"), big);
    });
    EXPECT_EQ(zaz::faults::kCrashStatus, status);

    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "cred"), &found));
    EXPECT_EQ("old value", found.service);
}

TEST_F(KeychainTest, DamagedItemFileIsReportedNotTrusted)
{
    const std::string group = "SEED123.credentials";
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "cred", "value"), nullptr));
    std::string file = ItemFile(group);
    std::string data = zaz::test::ReadFile(file);
    ASSERT_TRUE(zaz::test::WriteFile(file, data.substr(0, data.size() - 3)));
    EXPECT_EQ(errSecDecode, Keychain_CopyMatching(ByGeneric(group, "cred"), nullptr));
    // A damaged item can be written over.
    EXPECT_EQ(errSecSuccess, Keychain_Add(Item(group, "cred", "fresh"), nullptr));
    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "cred"), &found));
    EXPECT_EQ("fresh", found.service);
}

// Two programs writing the same item at once: every read sees one whole value
// and the item ends as one of them.
TEST_F(KeychainTest, TwoProcessesWritingTheSameItem)
{
    const std::string group = "SEED123.shared";
    const std::string a(3000, 'a'), b(5000, 'b');
    ASSERT_EQ(errSecSuccess, Keychain_Add(Item(group, "item", a), nullptr));
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        const std::string mine = i == 0 ? a : b;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int round = 0; round < 100; ++round) {
                GenericPassword cur;
                if (Keychain_CopyMatching(ByGeneric(group, "item"), &cur) != errSecSuccess)
                    ++bad;
                if (cur.service != a && cur.service != b)
                    ++bad;
                cur.service = mine;
                if (Keychain_Update(ByGeneric(group, "item"), cur) != errSecSuccess)
                    ++bad;
            }
            ::_exit(bad == 0 ? 0 : 1);
        }
        children[i] = pid;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    GenericPassword found;
    ASSERT_EQ(errSecSuccess, Keychain_CopyMatching(ByGeneric(group, "item"), &found));
    EXPECT_TRUE(found.service == a || found.service == b);
}

} // namespace
