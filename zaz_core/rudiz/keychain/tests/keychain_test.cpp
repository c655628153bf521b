/*
 * Exercises the shared-object calls and the credential functions on top of them against a keychain
 * that keeps its items as files in a temporary folder. The fixture configures that keychain around
 * each test and can work out the path of an item's file, so tests can inspect the file or block it
 * with a folder. SharedCredentialTest reuses the same setup for credentials and migration. Further
 * tests cover racing threads, racing processes and secrets left in freed memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fw_security.h"
#include "rudiz_shared_credential_util.h"
#include "test_support.h"
#include "vpl_error.h"
#include "vpl_shared_object.h"

namespace fs = std::filesystem;
using rudiz::sharedCredential::DeviceCredential;
using rudiz::sharedCredential::UserCredential;

namespace {

// Ends up as the prefix of every access group, as in "SEED77.credentials".
constexpr char kSeed[] = "SEED77";

// gtest builds a new fixture object for each test, so each one works in its own dir_. The
// shared-object calls take no configuration argument; they depend on SetUp having run first.
class SharedObjectTest : public ::testing::Test {
protected:
    void SetUp() override { fw::security::Keychain_Configure({dir_.path() + "/kc", kSeed, "com.example.app"}); }
    void TearDown() override { fw::security::Keychain_ResetConfig(); }

    // Must match how the store forms an access group: seed, a dot, then the location, as in
    // "kc/SEED77.credentials".
    std::string GroupDir(const std::string& location) const { return dir_.path() + "/kc/" + kSeed + "." + location; }
    // Writes each byte of the name as two lowercase hex digits, so "x" becomes "78.item". The loop
    // variable is unsigned because a negative char would index before the start of digits.
    static std::string HexFile(const std::string& name)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : name) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + ".item";
    }
    std::string ItemPath(const std::string& location, const std::string& name) const
    {
        return GroupDir(location) + "/" + HexFile(name);
    }
    static std::string Get(const char* location, const char* name)
    {
        const void* data = nullptr;
        size_t len = 0;
        VPLSharedObject_GetData(location, name, &data, &len);
        return data ? std::string(static_cast<const char*>(data), len) : std::string("<none>");
    }

    // Destroyed after TearDown, so the keychain is no longer configured for this folder when it
    // goes away.
    zaz::test::TempDir dir_;
};

TEST_F(SharedObjectTest, AddReadReplaceDelete)
{
    // The length is spelled out because the first byte is zero: without it the string would be
    // empty. The zero and the 0xff show that data passes through as raw bytes.
    const std::string bytes("\x00\x01zz\xff", 5);
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "blob", bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, Get("credentials", "blob"));
    EXPECT_TRUE(fs::exists(ItemPath("credentials", "blob")));

    // The replacement is shorter than the old object, so leftover bytes would show up in the next
    // read.
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "blob", "new", 3));
    EXPECT_EQ("new", Get("credentials", "blob"));

    ASSERT_EQ(0, VPLSharedObject_AddString("credentials", "flag", "1"));
    const char* text = nullptr;
    VPLSharedObject_GetString("credentials", "flag", &text);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("1", text);

    ASSERT_EQ(0, VPLSharedObject_DeleteObject("credentials", "blob"));
    EXPECT_EQ("<none>", Get("credentials", "blob"));
    EXPECT_EQ(0, VPLSharedObject_DeleteObject("credentials", "blob")); // missing counts as success
}

TEST_F(SharedObjectTest, SameBytesTwiceWritesOnce)
{
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "x", "abc", 3));
    struct stat before, after;
    ASSERT_EQ(0, ::stat(ItemPath("credentials", "x").c_str(), &before));
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "x", "abc", 3));
    ASSERT_EQ(0, ::stat(ItemPath("credentials", "x").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino); // a write would have renamed a new file into place
    // Only the owner may read or write the item. The mask drops the file-type bits that st_mode
    // also carries.
    EXPECT_EQ(0600u, after.st_mode & 0777);
}

// ReadItem and ReadText build on this: they start from a null pointer and take one that is still
// null as "not found".
TEST_F(SharedObjectTest, MissingObjectLeavesOutputsUntouched)
{
    const void* data = nullptr;
    size_t len = 0;
    VPLSharedObject_GetData("credentials", "absent", &data, &len);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);
    const char* text = nullptr;
    VPLSharedObject_GetString("credentials", "absent", &text);
    EXPECT_EQ(nullptr, text);
}

TEST_F(SharedObjectTest, NullArguments)
{
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_AddData(nullptr, "n", "a", 1));
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_AddData("credentials", nullptr, "a", 1));
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_AddData("credentials", "n", nullptr, 1));
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_AddString(nullptr, "n", "a"));
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_DeleteObject(nullptr, "n"));
    EXPECT_EQ(VPL_ERR_INVALID, VPLSharedObject_DeleteObject("credentials", nullptr));
    const void* data = nullptr;
    size_t len = 0;
    // The read calls return no code, so a refused argument shows only as outputs that were not
    // changed.
    VPLSharedObject_GetData(nullptr, "n", &data, &len);
    EXPECT_EQ(nullptr, data);
}

// Without a reachable keychain there is no access group to put objects in:
// nothing is stored under a made-up group name.
TEST_F(SharedObjectTest, UnreachableKeychain)
{
    // A regular file cannot have a folder beneath it, so "plain/kc" can never be created. The seed
    // then cannot be read, and writes and deletes stop with VPL_ERR_NOT_INIT before any keychain
    // operation runs.
    ASSERT_TRUE(zaz::test::WriteFile(dir_.path() + "/plain", "not a folder"));
    fw::security::Keychain_Configure({dir_.path() + "/plain/kc", kSeed, "com.example.app"});
    EXPECT_EQ(VPL_ERR_NOT_INIT, VPLSharedObject_AddString("credentials", "n", "v"));
    EXPECT_EQ(VPL_ERR_NOT_INIT, VPLSharedObject_DeleteObject("credentials", "n"));
    EXPECT_EQ("<none>", Get("credentials", "n"));
}

// The same name is stored in two groups, so a store that ignored the location would return "two"
// for both.
TEST_F(SharedObjectTest, LocationsAreSeparateAndFollowTheSeed)
{
    ASSERT_EQ(0, VPLSharedObject_AddString(VPLSharedObject_CredentialsGroup(), "ccdconf", "one"));
    ASSERT_EQ(0, VPLSharedObject_AddString(VPLSharedObject_VqToolGroup(), "ccdconf", "two"));
    EXPECT_EQ("one", Get("credentials", "ccdconf"));
    EXPECT_EQ("two", Get("vqtool", "ccdconf"));
    EXPECT_TRUE(fs::exists(ItemPath("vqtool", "ccdconf")));
    // Earlier reads stay valid while the caller reads a few more.
    const char* first = nullptr;
    const char* second = nullptr;
    // Both pointers are held at once. Each read takes its own slot in the thread's pool; with one
    // shared buffer, first would be overwritten by the second read.
    VPLSharedObject_GetString("credentials", "ccdconf", &first);
    VPLSharedObject_GetString("vqtool", "ccdconf", &second);
    ASSERT_TRUE(first && second);
    EXPECT_STREQ("one", first);
    EXPECT_STREQ("two", second);
}

TEST_F(SharedObjectTest, RefusedWriteIsAccessError)
{
    // A folder where the item file belongs makes the store fail the write.
    ASSERT_EQ(0, VPLSharedObject_AddString("credentials", "other", "x"));
    fs::create_directories(ItemPath("credentials", "blocked"));
    // The access group is known here and the write itself fails, hence VPL_ERR_ACCESS and not
    // VPL_ERR_NOT_INIT.
    EXPECT_EQ(VPL_ERR_ACCESS, VPLSharedObject_AddString("credentials", "blocked", "x"));
}

// The sanitizers' allocator calls a hook with every block it takes back,
// before the block is reused: the test looks into each for a secret.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
// Weak, like the declaration above it: without a sanitizer runtime in the program both addresses
// are null, which the test checks before it uses them.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

// At 51 characters it is too long for the buffer inside a std::string, so each string copy has to
// use the heap, where the hook can see it.
const char kWatchedSecret[] = "watched-secret:0123456789abcdefghijklmnopqrstuvwxyz";
// Atomic because the hook runs on whichever thread frees a block. While this is false, frees are
// not examined.
std::atomic<bool> g_watching{false};
std::atomic<int> g_freedHoldingSecret{0};

// Runs inside the allocator, so it only searches and counts; the test makes its assertion later.
// The whole block is searched, including bytes past a string's current end, and the secret's
// terminating zero is left out so that unterminated copies match too.
void WatchFree(const volatile void* block)
{
    if (!g_watching.load() || block == nullptr)
        return;
    const size_t size = __sanitizer_get_allocated_size(block);
    if (memmem(const_cast<const void*>(block), size, kWatchedSecret, sizeof(kWatchedSecret) - 1) != nullptr)
        g_freedHoldingSecret++;
}

// The hooks are installed as a pair, and allocations are of no interest here.
void IgnoreMalloc(const volatile void*, size_t) {}

TEST_F(SharedObjectTest, SecretsAreWipedBeforeTheirMemoryIsFreed)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr || __sanitizer_get_allocated_size == nullptr)
        GTEST_SKIP() << "needs the sanitizers' allocator hooks";
    // Static, so repeating the test in one process does not install the hooks again, which would
    // count each block twice.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(IgnoreMalloc, WatchFree) != 0;
    ASSERT_TRUE(installed);
    g_freedHoldingSecret = 0;
    g_watching = true;
    // Stored, read more times than the reader's pool has slots, replaced and
    // read again, on a thread that then ends: no copy may reach the heap
    // unwiped, the pool's included.
    std::thread reader([] {
        const size_t n = sizeof(kWatchedSecret) - 1;
        EXPECT_EQ(0, VPLSharedObject_AddData("credentials", "key", kWatchedSecret, n));
        // The pool has 16 slots, so reads 17 to 20 go back to slots 0 to 3 and replace copies of
        // the secret.
        for (int i = 0; i < 20; i++) {
            const void* data = nullptr;
            size_t len = 0;
            VPLSharedObject_GetData("credentials", "key", &data, &len);
            // A failed ASSERT returns from this lambda only, so the thread is still joined below.
            ASSERT_NE(nullptr, data);
            EXPECT_TRUE(len == n && memcmp(data, kWatchedSecret, n) == 0);
        }
        DeviceCredential device;
        device.mutable_device_creds_secret()->assign(kWatchedSecret, n);
        EXPECT_EQ(0, WriteDeviceCredential(nullptr, device));
        DeviceCredential back;
        EXPECT_EQ(0, GetDeviceCredential(nullptr, back));
        // The test's own copies.
        for (std::string* own : {device.mutable_device_creds_secret(), back.mutable_device_creds_secret()})
            explicit_bzero(own->data(), own->size());
        EXPECT_EQ(0, VPLSharedObject_AddData("credentials", "key", "other", 5));
        const char* text = nullptr;
        // The pool has served 21 reads by now, 20 above and one inside GetDeviceCredential, so
        // this one takes slot 21 % 16 = 5. That slot still holds the secret and has to be wiped
        // before it takes "other".
        VPLSharedObject_GetString("credentials", "key", &text);
        EXPECT_NE(nullptr, text);
    });
    // The thread's read pool is destroyed before join returns. Watching must go on until then, or
    // the blocks freed by the pool would go unseen.
    reader.join();
    g_watching = false;
    EXPECT_EQ(0, g_freedHoldingSecret.load());
}

// Each thread checks an object of its own, which must always read back as last written, and one
// that all four overwrite.
TEST_F(SharedObjectTest, ThreadsReadAndWriteConcurrently)
{
    std::vector<std::thread> threads;
    // One counter per thread, and the vector is never resized while they run, so no lock is
    // needed.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            const std::string own = "own" + std::to_string(t);
            for (int i = 0; i < 20; ++i) {
                std::string value = own + ":" + std::to_string(i);
                if (VPLSharedObject_AddString("credentials", own.c_str(), value.c_str()) != 0)
                    ++bad[t];
                if (Get("credentials", own.c_str()) != value)
                    ++bad[t];
                // Thread t writes 100 + t copies of one letter: thread 2 writes 102 times 'c'. A
                // read that mixed two writes would show two letters or a wrong length.
                std::string shared = std::string(100 + t, static_cast<char>('a' + t));
                if (VPLSharedObject_AddData("credentials", "shared", shared.data(), shared.size()) != 0)
                    ++bad[t];
                std::string seen = Get("credentials", "shared");
                if (seen.size() < 100 || seen.size() > 103 || seen != std::string(seen.size(), seen[0]))
                    ++bad[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(std::vector<int>(4, 0), bad);
}

// Two programs of the family storing the same new objects at once: whichever
// comes second replaces the first one's object instead of failing.
TEST_F(SharedObjectTest, TwoProcessesAddingTheSameNewObjects)
{
    // A starting gate: both children block on the pipe until the parent has forked them both, so
    // that their writes overlap.
    int go[2];
    ASSERT_EQ(0, ::pipe(go));
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char start;
            // One byte is meant for each child. If the parent goes away without writing, read
            // returns 0 and the child exits with 2 instead of waiting forever.
            if (::read(go[0], &start, 1) != 1)
                ::_exit(2);
            const std::string value = "from child " + std::to_string(c);
            // Failures are counted and reported through the exit code, because a gtest failure
            // recorded in a child would not reach the parent.
            int failed = 0;
            for (int i = 0; i < 60; ++i) {
                std::string name = "n" + std::to_string(i);
                if (VPLSharedObject_AddString("credentials", name.c_str(), value.c_str()) != 0)
                    ++failed;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children[c] = pid;
    }
    ::close(go[0]);
    // Two bytes, one for each child.
    ASSERT_EQ(2, ::write(go[1], "gg", 2));
    ::close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        // A child killed by a signal fails this as well as one that reports failed writes.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The last writer may differ from name to name, so either value is accepted, but it has to be
    // complete.
    for (int i = 0; i < 60; ++i) {
        std::string got = Get("credentials", ("n" + std::to_string(i)).c_str());
        EXPECT_TRUE(got == "from child 0" || got == "from child 1") << got;
    }
}

// ---- shared credentials ---------------------------------------------------

TEST(CredentialKey, PartnerPrefix)
{
    struct Case {
        const char* partner;
        const char* key;
    } cases[] = {{nullptr, "user_credential"},
                 {"orvo", "user_credential"},
                 {"abc", "abc_user_credential"},
                 {"", "_user_credential"}};
    // The result is a std::string, so the text is compared and not the pointers.
    for (const Case& c : cases)
        EXPECT_EQ(c.key, MakeCredentialKey(c.partner, "user_credential"));
}

class SharedCredentialTest : public SharedObjectTest {};

TEST_F(SharedCredentialTest, UserCredentialRoundTrip)
{
    UserCredential written;
    written.set_user_name("alice");
    // Eight bytes with a zero at each end: treating them as a C string anywhere on the way would
    // lose them all.
    written.set_ias_output(std::string("\x00\x10login\x00", 8));
    ASSERT_EQ(0, WriteUserCredential("abc", written));
    // The stored object is the bare serialized message, under the partner's prefixed key.
    EXPECT_EQ(written.SerializeAsString(), Get("credentials", "abc_user_credential"));

    UserCredential read;
    ASSERT_EQ(0, GetUserCredential("abc", read));
    EXPECT_EQ("alice", read.user_name());
    EXPECT_EQ(written.ias_output(), read.ias_output());
    UserCredential none;
    // "orvo" maps to the unprefixed key, so the credential written for "abc" must not be found.
    EXPECT_EQ(VPL_ERR_NOENT, GetUserCredential("orvo", none));
}

TEST_F(SharedCredentialTest, DeviceCredentialKeepsAll64Bits)
{
    DeviceCredential written;
    // The top bit together with a low one: a signed conversion or a double on the way would change
    // the value.
    written.set_device_id((uint64_t{1} << 63) + 5);
    written.set_renewal_token("tok");
    ASSERT_EQ(0, WriteDeviceCredential(nullptr, written));
    DeviceCredential read;
    // Written with a null partner and read with "orvo", which both lead to the same key.
    ASSERT_EQ(0, GetDeviceCredential("orvo", read));
    EXPECT_EQ((uint64_t{1} << 63) + 5, read.device_id());
    EXPECT_EQ("tok", read.renewal_token());
}

TEST_F(SharedCredentialTest, MissingOrDamagedItem)
{
    UserCredential kept;
    kept.set_user_name("unchanged");
    EXPECT_EQ(VPL_ERR_NOENT, GetUserCredential(nullptr, kept));
    EXPECT_EQ("unchanged", kept.user_name());

    // Each 0xff byte announces that another follows, so the first field tag never ends and parsing
    // fails. The item does exist, hence VPL_ERR_FAULT and not VPL_ERR_NOENT.
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "device_credential", "\xff\xff\xff", 3));
    DeviceCredential device;
    EXPECT_EQ(VPL_ERR_FAULT, GetDeviceCredential(nullptr, device));
}

TEST_F(SharedCredentialTest, FlagsWrittenAndDeleted)
{
    ASSERT_EQ(0, WriteCredentialItem("abc", "is_device_linked", "1"));
    // The flag is stored as plain text, so it reads back without any message around it.
    EXPECT_EQ("1", Get("credentials", "abc_is_device_linked"));
    ASSERT_EQ(0, DeleteCredentialItem("abc", "is_device_linked"));
    EXPECT_EQ("<none>", Get("credentials", "abc_is_device_linked"));
    EXPECT_EQ(0, DeleteCredentialItem("abc", "is_device_linked"));
}

TEST_F(SharedCredentialTest, MigrationMovesOldItems)
{
    const char* g = "credentials";
    ASSERT_EQ(0, VPLSharedObject_AddString(g, "username", "bob"));
    // Seven bytes with a zero in the middle, which the migration has to read by length and not as
    // text.
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "user_iasoutput", "ias\0out", 7));
    ASSERT_EQ(0, VPLSharedObject_AddString(g, "ans_session_key", "k"));
    // Read with the most significant byte first this is 0x0102, the 258 expected below.
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "device_id", "\0\0\0\0\0\0\x01\x02", 8));
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "device_creds_secret", "sec", 3));
    ASSERT_EQ(0, VPLSharedObject_AddString(g, "device_renewal_token", "renew"));

    MigrateCredential();

    UserCredential user;
    ASSERT_EQ(0, GetUserCredential(nullptr, user));
    EXPECT_EQ("bob", user.user_name());
    EXPECT_EQ(std::string("ias\0out", 7), user.ias_output());
    DeviceCredential device;
    ASSERT_EQ(0, GetDeviceCredential(nullptr, device));
    EXPECT_EQ(258u, device.device_id());
    // No device_creds_clear was stored above, yet the migrated field counts as set and is empty.
    EXPECT_TRUE(device.has_device_creds_clear());
    EXPECT_EQ("", device.device_creds_clear());
    EXPECT_EQ("sec", device.device_creds_secret());
    EXPECT_EQ("renew", device.renewal_token());
    // ans_session_key is gone too, although no field of the new credential holds it.
    for (const char* old : {"username", "user_iasoutput", "ans_session_key", "device_id", "device_creds_secret",
                            "device_renewal_token"}) {
        EXPECT_EQ("<none>", Get(g, old)) << old;
    }
    MigrateCredential(); // nothing left to do
    // The second run must leave the migrated credential in place.
    ASSERT_EQ(0, GetUserCredential(nullptr, user));
}

TEST_F(SharedCredentialTest, MigrationNeedsBothUserItems)
{
    ASSERT_EQ(0, VPLSharedObject_AddString("credentials", "username", "bob"));
    // Without user_iasoutput the user half stops before it writes anything, so the lone user name
    // survives.
    MigrateCredential();
    UserCredential user;
    EXPECT_EQ(VPL_ERR_NOENT, GetUserCredential(nullptr, user));
    EXPECT_EQ("bob", Get("credentials", "username"));
}

TEST_F(SharedCredentialTest, FailedWriteKeepsOldItems)
{
    const char* g = "credentials";
    ASSERT_EQ(0, VPLSharedObject_AddString(g, "username", "bob"));
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "user_iasoutput", "ias", 3));
    // A complete eight-byte id, so the device half gets as far as its write and fails there, not
    // at the length check.
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "device_id", "\0\0\0\0\0\0\0\x09", 8));
    ASSERT_EQ(0, VPLSharedObject_AddData(g, "device_creds_clear", "clear", 5));
    // The store cannot write either new item.
    fs::create_directories(ItemPath(g, "user_credential"));
    fs::create_directories(ItemPath(g, "device_credential"));

    MigrateCredential();

    EXPECT_EQ("bob", Get(g, "username"));
    EXPECT_EQ("ias", Get(g, "user_iasoutput"));
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\x09", 8), Get(g, "device_id"));
    EXPECT_EQ("clear", Get(g, "device_creds_clear"));

    // Once the store works again the next start migrates them.
    fs::remove(ItemPath(g, "user_credential"));
    // fs::remove deletes a folder only when it is empty, which these are.
    fs::remove(ItemPath(g, "device_credential"));
    // The kept old items are all this run needs; it repeats the work from the start.
    MigrateCredential();
    UserCredential user;
    ASSERT_EQ(0, GetUserCredential(nullptr, user));
    EXPECT_EQ("bob", user.user_name());
    EXPECT_EQ("<none>", Get(g, "username"));
}

TEST_F(SharedCredentialTest, ShortDeviceIdIsNotMigrated)
{
    ASSERT_EQ(0, VPLSharedObject_AddData("credentials", "device_id", "\x01\x02", 2));
    MigrateCredential();
    DeviceCredential device;
    EXPECT_EQ(VPL_ERR_NOENT, GetDeviceCredential(nullptr, device));
    // The two bytes include no zero, so the plain literal compares in full.
    EXPECT_EQ("\x01\x02", Get("credentials", "device_id"));
}

} // namespace
