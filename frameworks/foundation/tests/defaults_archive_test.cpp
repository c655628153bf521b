/*
 * Checks the preferences store and the keyed archiver by writing values, dropping what is in
 * memory and reading them back. Changes to the store stay in memory until synchronize, and
 * resetForTesting makes the next standardUserDefaults load from disk. A persistence check
 * therefore runs set, synchronize, reset, read. Fault objects count, fail or cut system calls to
 * show when the disk is touched and what a crash leaves there. The archive tests register Record
 * first, then tell apart one object, a list, an empty root and a damaged archive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "faults.h"
#include "fw_foundation.h"
#include "fw_testing.h"
#include "test_support.h"

namespace {

using fw::UserDefaults;
using fw::Value;
using zaz::test::ReadFile;
using zaz::test::WriteFile;

class UserDefaultsTest : public ::testing::Test {
protected:
    // Asks the current store for its path, so a reset can reopen the same file.
    std::string path() const { return UserDefaults::standardUserDefaults()->path(); }
    fw::testing::TempAppRoot app;
};

TEST_F(UserDefaultsTest, OnlySynchronizeTouchesTheDisk)
{
    auto d = UserDefaults::standardUserDefaults();
    EXPECT_EQ(path(), app.path() + "/Library/Preferences/com.orvo.photos.tests.json");
    const uint64_t id = std::numeric_limits<uint64_t>::max();
    ASSERT_TRUE(d->setObject(Value(id), "id"));
    ASSERT_TRUE(d->setObject(Value("12abc"), "text"));
    ASSERT_TRUE(d->setObject(Value(fw::Data(std::string("\x01\x02"))), "data"));
    ASSERT_TRUE(d->setObject(Value(fw::Dictionary{{"$k", fw::Date(5)}}), "dict"));
    // A value wrapping an arbitrary C++ object cannot be stored. It is refused when set, so a
    // later synchronize does not have to deal with it.
    EXPECT_FALSE(d->setObject(Value::object(std::make_shared<int>(1)), "object"));
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(path()));

    // Reopened without synchronize: nothing was written.
    UserDefaults::resetForTesting(path());
    EXPECT_FALSE(UserDefaults::standardUserDefaults()->objectForKey("id"));

    d = UserDefaults::standardUserDefaults();
    d->setObject(Value(id), "id");
    d->setObject(Value("12abc"), "text");
    d->setObject(Value(fw::Data(std::string("\x01\x02"))), "data");
    // Checks two things at once: a key that begins with a dollar sign and a date nested inside a
    // dictionary must both survive the file.
    d->setObject(Value(fw::Dictionary{{"$k", fw::Date(5)}}), "dict");
    d->setObject(Value(true), "flag");
    ASSERT_TRUE(d->synchronize());
    UserDefaults::resetForTesting(path());
    d = UserDefaults::standardUserDefaults();
    // The largest 64-bit value must come back exactly. A detour through double would round it up
    // to 2^64, one more than it is.
    EXPECT_EQ(d->objectForKey("id")->asUInt64(), id);
    EXPECT_EQ(d->stringForKey("id"), "18446744073709551615");
    // A number read from text takes the leading digits, so "12abc" gives 12.
    EXPECT_EQ(d->integerForKey("text"), 12);
    EXPECT_EQ(d->dataForKey("data")->bytes(), "\x01\x02");
    EXPECT_EQ(d->dictionaryForKey("dict")->at("$k").asDate(), fw::Date(5));
    EXPECT_TRUE(d->boolForKey("flag"));
    // Asking for another kind than the one stored gives nothing instead of a conversion.
    EXPECT_FALSE(d->arrayForKey("dict"));
    EXPECT_EQ(d->integerForKey("missing"), 0);

    // Storing an empty value removes the key.
    d->setObject(Value(), "flag");
    EXPECT_FALSE(d->objectForKey("flag"));
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserDefaultsTest, FailedWriteStaysDirty)
{
    auto d = UserDefaults::standardUserDefaults();
    d->setObject(Value(1), "a");
    {
        zaz::faults::Faults faults;
        faults.FailNth("write", 1, ENOSPC);
        EXPECT_FALSE(d->synchronize());
    }
    // The reset replaces the standard store, but d still points at the earlier one with its
    // unsaved change. The new store sees no "a", which shows the failed write left nothing on
    // disk.
    UserDefaults::resetForTesting(path());
    EXPECT_FALSE(UserDefaults::standardUserDefaults()->objectForKey("a"));
    EXPECT_TRUE(d->synchronize()); // still changed, so written now
    UserDefaults::resetForTesting(path());
    EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey("a"), 1);
}

TEST_F(UserDefaultsTest, StoringTheSameValueAgainWritesNothing)
{
    const fw::Data archive(std::string(4096, 'a'));
    const fw::Dictionary dict{{"k", Value("v")}};
    struct Case {
        // Serves as the key as well as the label, so each case overwrites the entry of the same
        // name set in the loop.
        const char* name;
        Value again;
        bool written;
    };
    const Case cases[] = {
        {"same data", Value(archive), false},
        {"same dictionary", Value(dict), false},
        {"same number", Value(int64_t(7)), false},
        {"data one byte different", Value(fw::Data(std::string(4095, 'a') + "b")), true},
        {"number now text", Value("7"), true},
    };
    for (const Case& c : cases) {
        auto d = UserDefaults::standardUserDefaults();
        // Puts all five entries back to their first values, because an earlier case may have left
        // a changed one in the file.
        d->setObject(Value(archive), "same data");
        d->setObject(Value(dict), "same dictionary");
        d->setObject(Value(int64_t(7)), "same number");
        d->setObject(Value(archive), "data one byte different");
        d->setObject(Value(int64_t(7)), "number now text");
        ASSERT_TRUE(d->synchronize()) << c.name;
        // No failure is set, so this object just counts. It is created after the first synchronize
        // to leave that write out of the count.
        zaz::faults::Faults counting;
        // Setting an equal value still reports success, even though nothing will be written.
        ASSERT_TRUE(d->setObject(c.again, c.name));
        ASSERT_TRUE(d->synchronize()) << c.name;
        if (c.written) {
            EXPECT_EQ(counting.Calls("rename"), 1) << c.name; // the crash-safe replacement, once
        } else {
            EXPECT_EQ(counting.Calls("write") + counting.Calls("fsync") + counting.Calls("rename"), 0) << c.name;
        }
        UserDefaults::resetForTesting(path());
        // The comparison includes the kind of value: the text "7" must not come back as the number
        // 7.
        EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey(c.name) == c.again) << c.name;
    }
}

// For each of three system calls, a trial run counts how often a save makes it. A child process
// then repeats the save and dies at each chosen point. After every crash the file must load and
// hold the old value or the new one in full.
TEST_F(UserDefaultsTest, CrashAtEveryWritePointLeavesOldOrNew)
{
    auto d = UserDefaults::standardUserDefaults();
    d->setObject(Value("old"), "v");
    ASSERT_TRUE(d->synchronize());
    // Large enough to need many calls: at 4096 bytes per write, 100000 bytes take at least 25.
    const std::string big(100000, 'n');
    // Fetches the store inside the lambda, so each run uses the one loaded after the latest reset.
    auto write = [&] {
        auto store = UserDefaults::standardUserDefaults();
        store->setObject(Value(big), "v");
        store->synchronize();
    };
    int total = 0;
    for (const char* call : {"write", "fsync", "rename"}) {
        int calls;
        {
            zaz::faults::Faults counting;
            // Must match the limit used in the child. Otherwise the number of writes would differ
            // and the crash points would not line up.
            counting.ShortWrites(4096);
            UserDefaults::resetForTesting(path());
            write();
            calls = counting.Calls(call);
        }
        // With a count of 0 the loop over crash points could pass without testing anything.
        ASSERT_GT(calls, 0) << call;
        // Back to the old content before each cut.
        UserDefaults::resetForTesting(path());
        // The trial run left the big value on disk. Since storing an equal value writes nothing,
        // the child would then make no call to crash at.
        UserDefaults::standardUserDefaults()->setObject(Value("old"), "v");
        ASSERT_TRUE(UserDefaults::standardUserDefaults()->synchronize());
        for (const auto& point : zaz::faults::CrashPoints(call, calls)) {
            UserDefaults::resetForTesting(path());
            // The crash ends just the child, and the parent lives on to inspect the file.
            int status = zaz::faults::RunInChild([&] {
                zaz::faults::Faults faults;
                faults.ShortWrites(4096);
                faults.CrashAt(point);
                write();
            });
            // Any other status means the child did not stop at the requested point, so the checks
            // below would prove nothing.
            ASSERT_EQ(status, zaz::faults::kCrashStatus) << point.Name();
            UserDefaults::resetForTesting(path());
            auto v = UserDefaults::standardUserDefaults()->stringForKey("v");
            ASSERT_TRUE(v) << point.Name();
            EXPECT_TRUE(*v == "old" || *v == big) << point.Name();
            // A set-aside copy would mean that loading had met a torn file.
            EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(path() + ".broken")) << point.Name();
            // Restores the old value for the next point, in case this crash came after the new one
            // was in place.
            UserDefaults::standardUserDefaults()->setObject(Value("old"), "v");
            ASSERT_TRUE(UserDefaults::standardUserDefaults()->synchronize());
            total++;
        }
    }
    EXPECT_GT(total, 6);
}

TEST_F(UserDefaultsTest, UnparsableFileIsKeptAsideOnce)
{
    fw::testing::ConsoleCapture console;
    // WriteFile needs the directory, and no synchronize has run yet that could have created it.
    ASSERT_TRUE(fw::FileManager::defaultManager()->createDirectory(fw::FileManager::preferencesDirectory(), true));
    // The first text is cut off. The second is complete JSON, but its top level is a list and not
    // a dictionary, so it is treated the same way.
    for (const char* torn : {"{\"a\":", "[1,2]"}) {
        ASSERT_TRUE(WriteFile(path(), torn));
        UserDefaults::resetForTesting(path());
        auto d = UserDefaults::standardUserDefaults();
        EXPECT_FALSE(d->objectForKey("a"));
        // The damaged text is moved whole to the .broken name. On the second pass it takes the
        // place of the copy from the first.
        EXPECT_EQ(ReadFile(path() + ".broken"), torn);
        EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(path()));
        d->setObject(Value(2), "b");
        ASSERT_TRUE(d->synchronize());
        UserDefaults::resetForTesting(path());
        EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey("b"), 2);
    }
    EXPECT_TRUE(console.contains("do not parse"));
}

// A record with the field kinds the client layer archives.
struct Record : fw::Coding {
    std::string name;
    uint64_t id = 0;
    std::optional<std::string> note;
    bool flag = false;
    int32_t type = 0;
    // Not written by encodeWithCoder and read from the key "powerMode", so it stays empty after a
    // round trip.
    std::optional<int32_t> power;
    std::shared_ptr<Record> child;
    std::optional<fw::Data> blob;

    // Must equal the name given to registerClass, since the archive stores it and the decoder
    // looks it up.
    std::string className() const override { return "Record"; }
    // The keys have to match those in decode, as nothing else ties the two methods together.
    void encodeWithCoder(fw::KeyedArchiver& c) const override
    {
        c.encodeString("name", name);
        c.encodeUInt64("id", id);
        c.encodeString("note", note);
        c.encodeBool("flag", flag);
        c.encodeInt32("type", type);
        c.encodeObject("child", child);
        // Has no counterpart in decode: an archive may hold fields its reader does not ask for.
        c.encodeDouble("ratio", 0.5);
        // The key begins with a dollar sign, as the archive's own markers do. It is stored with a
        // second one, as the "$$data" in the damaged archives shows.
        c.encodeData("$data", fw::Data(std::string("\xff")));
    }
    // Each field falls back to its default on its own, so a missing or unsuitable one does not
    // spoil the rest of the record.
    static fw::CodingPtr decode(fw::KeyedUnarchiver& c)
    {
        auto r = std::make_shared<Record>();
        r->name = c.decodeStringForKey("name").value_or("");
        r->id = c.decodeUInt64ForKey("id").value_or(0);
        r->note = c.decodeStringForKey("note");
        r->flag = c.decodeBoolForKey("flag").value_or(false);
        r->type = c.decodeInt32ForKey("type").value_or(0);
        r->power = c.decodeInt32ForKey("powerMode");
        r->child = std::dynamic_pointer_cast<Record>(c.decodeObjectForKey("child"));
        r->blob = c.decodeDataForKey("$data");
        return r;
    }
    // Compares children by content, recursively, and leaves out power and blob. Tests that care
    // about those two check them separately.
    bool operator==(const Record& o) const
    {
        return name == o.name && id == o.id && note == o.note && flag == o.flag && type == o.type &&
               ((!child && !o.child) || (child && o.child && *child == *o.child));
    }
};

class ArchiveTest : public ::testing::Test {
protected:
    // Has to run before any decoding, because an unregistered class name makes the archive fail.
    void SetUp() override { fw::KeyedUnarchiver::registerClass("Record", &Record::decode); }
};

TEST_F(ArchiveTest, RootsOfOneObjectAListAndNothing)
{
    auto a = std::make_shared<Record>();
    a->name = "PC";
    a->id = std::numeric_limits<uint64_t>::max();
    a->flag = true;
    a->type = -19;
    a->child = std::make_shared<Record>();
    a->child->note = "inner";
    auto b = std::make_shared<Record>();
    // This is 2^53 + 1, the first whole number a double cannot hold. Passing through one would
    // turn it into 9007199254740992.
    b->id = 9007199254740993ull;

    auto one = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::KeyedArchiver::archivedDataWithRootObject(a));
    ASSERT_TRUE(one && one->objectAs<Record>());
    EXPECT_EQ(*one->objectAs<Record>(), *a);
    EXPECT_FALSE(one->objectAs<Record>()->power); // missing is not 0
    EXPECT_EQ(one->objectAs<Record>()->blob, fw::Data(std::string("\xff")));

    auto list = fw::KeyedUnarchiver::unarchiveObjectWithData(
        fw::KeyedArchiver::archivedDataWithRootObject(std::vector<fw::CodingPtr>{a, b}));
    ASSERT_TRUE(list && list->array);
    ASSERT_EQ(list->array->size(), 2u);
    EXPECT_EQ(*std::dynamic_pointer_cast<Record>((*list->array)[1]), *b);

    // An archived null pointer is still a valid archive. It decodes to a result with neither
    // object nor array, whereas damage gives no result at all.
    fw::Data empty = fw::KeyedArchiver::archivedDataWithRootObject(std::shared_ptr<const fw::Coding>());
    auto none = fw::KeyedUnarchiver::unarchiveObjectWithData(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->object);
    EXPECT_FALSE(none->array);
}

TEST_F(ArchiveTest, DamagedArchivesDecodeAsAbsent)
{
    auto a = std::make_shared<Record>();
    a->name = "name";
    a->id = 42;
    const std::string full = fw::KeyedArchiver::archivedDataWithRootObject(a).bytes();
    // Tries every proper prefix, from empty to one byte short. The full length is left out because
    // that archive is good.
    for (size_t len = 0; len < full.size(); len++) {
        auto r = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(full.substr(0, len)));
        EXPECT_FALSE(r) << len;
    }
    // A bad version, an unknown class at the root or in its list, or a root of the wrong kind
    // rejects the whole archive. A bad field costs just that field.
    struct Case {
        const char* name;
        const char* text;
        bool decodes;
    } cases[] = {
        {"unknown class", R"({"$archive":1,"$root":{"$class":"Nope"}})", false},
        {"unknown version", R"({"$archive":2,"$root":{"$class":"Record"}})", false},
        {"no version", R"({"$root":{"$class":"Record"}})", false},
        {"list with a stranger", R"({"$archive":1,"$root":[{"$class":"Record"},{"$class":"Nope"}]})", false},
        {"root of another kind", R"({"$archive":1,"$root":5})", false},
        {"fields of other kinds", R"({"$archive":1,"$root":{"$class":"Record","name":7,"id":-1,"flag":1,
            "type":4294967296,"note":false,"child":{"$class":"Nope"},"$$data":{"$data":"/w=="},"powerMode":3}})",
         true},
    };
    for (const Case& c : cases) {
        auto r = fw::KeyedUnarchiver::unarchiveObjectWithData(fw::Data(std::string(c.text)));
        ASSERT_EQ(r.has_value(), c.decodes) << c.name;
        if (r) {
            auto rec = r->objectAs<Record>();
            ASSERT_TRUE(rec);
            EXPECT_EQ(rec->name, "");
            // The archive holds -1, which must count as unsuitable and not wrap to the largest
            // unsigned value.
            EXPECT_EQ(rec->id, 0u);
            // The number 1 does not pass for a boolean.
            EXPECT_FALSE(rec->flag);
            EXPECT_EQ(rec->type, 0);
            EXPECT_FALSE(rec->note);
            EXPECT_FALSE(rec->child);
            // A well-formed field among the bad ones is still read.
            EXPECT_EQ(rec->power, 3);
            EXPECT_EQ(rec->blob, fw::Data(std::string("\xff")));
        }
    }
}

} // namespace
