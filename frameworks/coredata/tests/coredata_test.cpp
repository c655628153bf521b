/*
 * Exercises models, stores, contexts and fetches with GoogleTest on real SQLite files in a
 * temporary app root. The fixture opens coordinators on one path, so what a context holds in
 * memory can be compared with what a second context or a new connection reads. Many tests are
 * tables of cases, with SCOPED_TRACE naming the case that failed. Expected orders lean on ids
 * rising in insertion order, because ties in a sort follow the id. The fault tests make file calls
 * fail, or end a child process part-way, and then open the file again to see what it holds.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "faults.h"
#include "fw_coredata.h"
#include "fw_testing.h"
#include "sqlite_faults.h"

namespace coredata_test {
namespace {

using namespace fw::coredata;

// Has one attribute of each type the parser knows. Only name is indexed, which some sort tests use
// to get rows out of id order, and size defaults to 7, the value later tests expect wherever size
// was never set.
const char* const kModel = R"({"entities":[{"name":"Doc","attributes":[
  {"name":"name","type":"string","indexed":true},
  {"name":"size","type":"int64","default":7},
  {"name":"dev","type":"uint64"},
  {"name":"flag","type":"bool"},
  {"name":"at","type":"date"},
  {"name":"blob","type":"data"},
  {"name":"ratio","type":"double"}]}]})";

// The same model with one attribute more.
const std::string kModelWithNote = [] {
    std::string text = kModel;
    // rfind finds the closing brackets of the attribute list, so the comma and the new attribute
    // land right after ratio.
    text.insert(text.rfind("]}]}"), R"(,{"name":"note","type":"string"})");
    return text;
}();

// Turns size from int64 into string. It also leaves out the other attributes, but that alone would
// not stop a migration; the changed type does.
const char* const kModelSizeAsText = R"({"entities":[{"name":"Doc","attributes":[
  {"name":"name","type":"string"},{"name":"size","type":"string"}]}]})";

// 2^63 is one more than INT64_MAX. Read as a signed number it would be the smallest of all, so it
// exposes comparisons that forget dev is unsigned.
constexpr uint64_t kTop = uint64_t(1) << 63;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the null model goes on to the caller.
ManagedObjectModelPtr model(const std::string& text)
{
    auto m = ManagedObjectModel::fromJSON(text);
    EXPECT_NE(m, nullptr);
    return m;
}

// A file that cannot be opened gives an empty string.
std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CoreDataTest : public ::testing::Test {
protected:
    void SetUp() override { zaz::faults::InstallSqliteFaultVfs(); }

    std::string path() const { return root_.file("Doc.sqlite"); }

    // Each call builds its own model and coordinator on the same path, so two live results are two
    // connections to one file. Null means the store was refused, and error then tells why.
    PersistentStoreCoordinatorPtr open(const std::string& text = kModel, bool migrate = false, fw::ErrorPtr* error = nullptr)
    {
        auto c = std::make_shared<PersistentStoreCoordinator>(model(text));
        if (!c->addSQLiteStore(path(), {migrate, migrate}, error)) {
            return nullptr;
        }
        return c;
    }

    // Only inserts; the caller decides whether to save. Left out, dev is an empty Value, so the
    // attribute is set to null.
    static ManagedObjectPtr add(ManagedObjectContext& ctx, const std::string& name, fw::Value dev = {})
    {
        auto o = ctx.insertNewObjectForEntityForName("Doc");
        EXPECT_TRUE(o->setValueForKey(fw::Value(name), "name"));
        EXPECT_TRUE(o->setValueForKey(dev, "dev"));
        return o;
    }

    // A failed fetch gives an empty list, just like a fetch without matches. Tests that must tell
    // them apart look at the error or the optional itself.
    static std::vector<std::string> names(const std::optional<std::vector<ManagedObjectPtr>>& objects)
    {
        std::vector<std::string> out;
        for (const auto& o : objects.value_or(std::vector<ManagedObjectPtr>{})) {
            out.push_back(o->valueForKey("name").stringValue());
        }
        return out;
    }

    // The object of `objects` named `name`, or null.
    static ManagedObjectPtr named(const std::vector<ManagedObjectPtr>& objects, const std::string& name)
    {
        for (const auto& o : objects) {
            if (o->valueForKey("name").stringValue() == name) {
                return o;
            }
        }
        return nullptr;
    }

    // Sorts by name so that expected lists do not depend on insertion order. The comparison is
    // bytewise, which puts "Alphabet" before "alpha", and the last 0 means no limit.
    static FetchRequest all(std::optional<Predicate> p = std::nullopt)
    {
        return FetchRequest{"Doc", std::move(p), {{"name", true}}, 0};
    }

    fw::testing::TempAppRoot root_;
};

// The first case must load; the rest each break one rule of fromJSON. _pk and _metadata would
// become Z_PK and Z_METADATA, -1 has no uint64 value, and the name with a double quote would end
// the quoted identifier in the store's SQL. An error has to be set exactly when the model is null.
TEST(CoreDataModelTest, RefusesNamesTypesAndDefaultsItCannotStore)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"entities":[{"name":"E","attributes":[{"name":"x_1","type":"uint64","default":5,"optional":false}]}]})",
         true},
        {R"({"entities":[{"name":"a b","attributes":[]}]})", false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"x","type":"int64"},{"name":"x","type":"int64"}]}]})",
         false},
        // SQLite's names ignore case.
        {R"({"entities":[{"name":"E","attributes":[{"name":"x","type":"int64"},{"name":"X","type":"string"}]}]})",
         false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"_pk","type":"int64"}]}]})", false},
        {R"({"entities":[{"name":"_metadata"}]})", false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"x","type":"text"}]}]})", false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"x","type":"uint64","default":-1}]}]})", false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"x\";--","type":"int64"}]}]})", false},
        {R"({"entities":[{"name":"E","attributes":[{"name":"x","type":"bool","indexed":"yes"}]}]})", false},
        {R"({"entities":)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fw::ErrorPtr error;
        auto m = ManagedObjectModel::fromJSON(c.text, &error);
        EXPECT_EQ(m != nullptr, c.valid);
        EXPECT_EQ(error == nullptr, c.valid);
    }
}

// The first two models list the same entities and attributes in a different order and must hash
// alike; the third only changes the type of y and must not. The length of 64 is two hex digits for
// each of the 32 digest bytes.
TEST(CoreDataModelTest, HashFollowsContentNotOrder)
{
    auto a = model(R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"int64"},{"name":"y","type":"string"}]},
                                   {"name":"B"}]})");
    auto b = model(R"({"entities":[{"name":"B"},
                                   {"name":"A","attributes":[{"name":"y","type":"string"},{"name":"x","type":"int64"}]}]})");
    auto c = model(R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"int64"},{"name":"y","type":"data"}]},
                                   {"name":"B"}]})");
    EXPECT_EQ(a->versionHash(), b->versionHash());
    EXPECT_NE(a->versionHash(), c->versionHash());
    EXPECT_EQ(a->versionHash().size(), 64u);
}

TEST(CoreDataModelTest, LoadsFromTheBundleAndIsNoneWhenMissing)
{
    fw::testing::TempAppRoot root;
    // The stream is a temporary, so it is closed at the end of this statement and the whole text
    // is in the file before the bundle is read.
    std::ofstream(root.bundlePath() + "/Doc.momd") << kModel;
    auto bundle = fw::Bundle::bundleWithPath(root.bundlePath());
    auto m = ManagedObjectModel::modelNamed(*bundle, "Doc");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->versionHash(), model(kModel)->versionHash());
    EXPECT_EQ(ManagedObjectModel::modelNamed(*bundle, "Missing"), nullptr);
}

// The inner block ends the first coordinator, context and object, so the second half can only see
// what reached the file.
TEST_F(CoreDataTest, EveryTypeReadsBackFromANewConnection)
{
    int64_t id = 0;
    {
        auto c = open();
        ASSERT_NE(c, nullptr);
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        // UINT64_MAX does not fit a signed 64-bit integer, so it shows whether dev survives the
        // trip through a signed column.
        auto o = add(*ctx, "a", fw::Value(UINT64_MAX));
        EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(7))); // the model's default
        EXPECT_TRUE(o->setValueForKey(fw::Value(true), "flag"));
        // A quarter is exact in binary, so the date can be compared for equality after the round
        // trip, as can -0.5 below.
        EXPECT_TRUE(o->setValueForKey(fw::Value(fw::Date(1700000000.25)), "at"));
        // The length is given because the first byte is zero; built from the pointer alone the
        // string would be empty.
        EXPECT_TRUE(o->setValueForKey(fw::Value(fw::Data(std::string("\0\1x", 3))), "blob"));
        EXPECT_TRUE(o->setValueForKey(fw::Value(-0.5), "ratio"));
        EXPECT_TRUE(o->isInserted());
        ASSERT_TRUE(ctx->save());
        id = o->objectID();
        EXPECT_GT(id, 0);
        EXPECT_FALSE(o->isInserted());
        EXPECT_FALSE(ctx->hasChanges());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto ctx = std::make_shared<ManagedObjectContext>(open());
    auto found = ctx->executeFetchRequest(all());
    ASSERT_TRUE(found && found->size() == 1);
    const auto& o = (*found)[0];
    EXPECT_EQ(o->objectID(), id);
    EXPECT_EQ(o->valueForKey("dev"), fw::Value(UINT64_MAX));
    EXPECT_EQ(o->valueForKey("flag"), fw::Value(true));
    EXPECT_EQ(o->valueForKey("at"), fw::Value(fw::Date(1700000000.25)));
    EXPECT_EQ(o->valueForKey("blob"), fw::Value(fw::Data(std::string("\0\1x", 3))));
    EXPECT_EQ(o->valueForKey("ratio"), fw::Value(-0.5));
    EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(7)));
    // The same row comes back as the same object.
    EXPECT_EQ(ctx->executeFetchRequest(all())->at(0), o);
}

// Refused sets must leave the object as it was, so size still has its default at the end. The
// pairs are close misses: the text "1" for an integer, -1 for an unsigned one, and the number 1
// for a bool.
TEST_F(CoreDataTest, RefusesUnknownKeysAndValuesOfTheWrongKind)
{
    // Catches the log output, so the test can require that the mistakes were reported as
    // programming errors and not only refused.
    fw::testing::ConsoleCapture console;
    auto ctx = std::make_shared<ManagedObjectContext>(open());
    auto o = ctx->insertNewObjectForEntityForName("Doc");
    EXPECT_FALSE(o->setValueForKey(fw::Value(1), "missing"));
    EXPECT_FALSE(o->setValueForKey(fw::Value("1"), "size"));
    EXPECT_FALSE(o->setValueForKey(fw::Value(-1), "dev"));
    EXPECT_FALSE(o->setValueForKey(fw::Value(1), "flag"));
    EXPECT_EQ(ctx->insertNewObjectForEntityForName("Nope"), nullptr);
    EXPECT_TRUE(console.contains("Programming error"));
    EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(7)));
}

// Each predicate selects the same objects from the store as from a
// context's unsaved inserts, so both halves of a fetch agree.
TEST_F(CoreDataTest, PredicatesMatchAlikeInTheStoreAndInMemory)
{
    auto c = open();
    struct Row {
        const char* name;
        fw::Value dev;
    } rows[] = {{"alpha", fw::Value(uint64_t(1))},
                {"Alphabet", fw::Value(kTop)},
                {"beta", fw::Value(UINT64_MAX)},
                {"x' OR 1=1 --z", fw::Value()}};
    // These rows are saved, so every later context on this coordinator reads them from the store.
    auto saved = std::make_shared<ManagedObjectContext>(c);
    for (const auto& r : rows) {
        add(*saved, r.name, r.dev);
    }
    ASSERT_TRUE(saved->save());
    auto unsaved = std::make_shared<ManagedObjectContext>(c);
    // A second set, never saved, with names moved by a suffix the
    // predicates ignore.
    std::vector<ManagedObjectPtr> pending;
    // The same names and values again, left unsaved. The vector holds on to the inserted objects
    // while the cases run.
    for (const auto& r : rows) {
        pending.push_back(add(*unsaved, r.name, r.dev));
    }

    using P = Predicate;
    // Expected names are in bytewise order, as all() sorts them. In the injection case the quote
    // would end a literal and OR 1=1 would select everything if the text were pasted into the SQL;
    // as a plain value it equals no name, because the stored one ends in z.
    struct Case {
        const char* what;
        Predicate predicate;
        std::vector<std::string> expected;
    } cases[] = {
        {"equal", P::equal("name", "beta"), {"beta"}},
        {"injection text", P::equal("name", "x' OR 1=1 --"), {}},
        {"equal none", P::equal("dev", fw::Value()), {"x' OR 1=1 --z"}},
        {"not equal skips none", P::notEqual("dev", fw::Value(uint64_t(1))), {"Alphabet", "beta"}},
        {"greater above 2^63", P::greater("dev", fw::Value(kTop - 1)), {"Alphabet", "beta"}},
        {"less", P::less("dev", fw::Value(UINT64_MAX)), {"Alphabet", "alpha"}},
        {"in", P::in("dev", {fw::Value(UINT64_MAX), fw::Value(uint64_t(1))}), {"alpha", "beta"}},
        {"in nothing", P::in("dev", {}), {}},
        {"begins with", P::beginsWith("name", "Alph"), {"Alphabet"}},
        {"contains", P::contains("name", "pha"), {"Alphabet", "alpha"}},
        {"contains any case", P::contains("name", "ALPHA", true), {"Alphabet", "alpha"}},
        {"and", P::andAll({P::beginsWith("name", "a"), P::less("dev", fw::Value(uint64_t(2)))}), {"alpha"}},
        {"or", P::anyOf({P::equal("name", "beta"), P::equal("dev", fw::Value(uint64_t(1)))}), {"alpha", "beta"}},
        // NOT of an unknown (a null compared) stays unknown.
        {"not", P::negate(P::greater("dev", fw::Value(uint64_t(1)))), {"alpha"}},
        {"empty and", P::andAll({}), {"Alphabet", "alpha", "beta", "x' OR 1=1 --z"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new context has no changes of its own, so its result comes from the store alone.
        auto fresh = std::make_shared<ManagedObjectContext>(c);
        fw::ErrorPtr error;
        EXPECT_EQ(names(fresh->executeFetchRequest(all(k.predicate), &error)), k.expected);
        EXPECT_EQ(error, nullptr);
        // The unsaved context sees both sets: each name twice.
        std::vector<std::string> twice;
        // Equal names sort next to each other, so the saved and the unsaved copy appear as
        // neighbours: alpha, beta becomes alpha, alpha, beta, beta.
        for (const auto& n : k.expected) {
            twice.push_back(n);
            twice.push_back(n);
        }
        EXPECT_EQ(names(unsaved->executeFetchRequest(all(k.predicate))), twice);
    }
}

// The rows go in as max, one, top, which is neither expected order, so an unsorted result cannot
// pass. A signed comparison would put top and max below one.
TEST_F(CoreDataTest, SortsUnsignedIdsAboveTheSignedRange)
{
    auto c = open();
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    add(*ctx, "max", fw::Value(UINT64_MAX));
    add(*ctx, "one", fw::Value(uint64_t(1)));
    add(*ctx, "top", fw::Value(kTop));
    // The first round sorts unsaved inserts in memory; the second saves the same objects and sorts
    // them again.
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "stored" : "unsaved");
        if (saved) {
            ASSERT_TRUE(ctx->save());
        }
        auto up = ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {{"dev", true}}, 0});
        EXPECT_EQ(names(up), (std::vector<std::string>{"one", "top", "max"}));
        // The limit has to cut after sorting: the two highest of three remain, not the first two
        // rows inserted.
        auto down = ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {{"dev", false}}, 2});
        EXPECT_EQ(names(down), (std::vector<std::string>{"max", "top"}));
    }
}

// Rows of every kind with ties, nils and names in both cases, sorted the
// way the store's ORDER BY sorts them (bytewise text, nils first, ties by
// id); a request with a limit is sorted by the store itself and must agree.
TEST_F(CoreDataTest, SortsAsTheStoreDoesWithTiesNilsAndUnsavedChanges)
{
    auto c = open();
    using V = fw::Value;
    const V none;
    // Builds from a C string, so "" gives empty data. That differs from the empty Value none and
    // must sort above it.
    auto blob = [](const char* bytes) { return V(fw::Data(std::string(bytes))); };
    // Ids follow this order: b 1, B 2, a 3, A 4, ab 5 and the accented letter 6. The tie cases
    // below are worked out from these ids.
    struct Row {
        const char* name;
        V size, dev, ratio, at, blob;
    } rows[] = {
        {"b", V(int64_t(2)), none, V(1.5), V(fw::Date(10)), blob("x")},
        {"B", V(int64_t(1)), V(uint64_t(1)), none, none, none},
        {"a", V(int64_t(2)), V(kTop), V(-0.5), V(fw::Date(5)), blob("")},
        {"A", none, V(UINT64_MAX), V(1.5), V(fw::Date(10)), blob("xy")},
        {"ab", V(int64_t(1)), none, V(2.0), none, blob("\x01")},
        {"\xc3\xa9", V(int64_t(2)), V(uint64_t(0)), V(1.5), V(fw::Date(-1)), blob("x")},
    };
    {
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        for (const auto& r : rows) {
            auto o = add(*ctx, r.name, r.dev);
            for (const auto& [key, value] : {std::pair<const char*, const V&>{"size", r.size},
                                             {"ratio", r.ratio},
                                             {"at", r.at},
                                             {"blob", r.blob}}) {
                ASSERT_TRUE(o->setValueForKey(value, key));
            }
        }
        ASSERT_TRUE(ctx->save());
    }
    using Names = std::vector<std::string>;
    // The UTF-8 bytes of an accented letter. Its first byte, 0xc3, is above all ASCII, so it sorts
    // last among the names.
    const std::string e = "\xc3\xa9";
    // A has no size and comes first; B and ab have 1; b, a and the accented letter have 2. Within
    // equal sizes the lower id leads.
    const Names bySize = {"A", "B", "ab", "b", "a", e};
    // For "double, then text", B has no ratio, a has -0.5, then A, b and the accented letter share
    // 1.5 and are ordered by name, and ab has 2.0. In descending cases the nils move to the end,
    // but ties still run by rising id.
    struct Case {
        const char* what;
        std::optional<Predicate> predicate;
        std::vector<SortDescriptor> sorts;
        Names expected;
    } cases[] = {
        {"text bytewise", std::nullopt, {{"name", true}}, {"A", "B", "a", "ab", "b", e}},
        {"text descending", std::nullopt, {{"name", false}}, {e, "b", "ab", "a", "B", "A"}},
        {"nil first, ties by id", std::nullopt, {{"size", true}}, bySize},
        {"descending, nil last, ties by id", std::nullopt, {{"size", false}}, {"b", "a", e, "B", "ab", "A"}},
        {"two keys", std::nullopt, {{"size", false}, {"name", false}}, {e, "b", "a", "ab", "B", "A"}},
        {"unsigned above 2^63", std::nullopt, {{"dev", true}}, {"b", "ab", e, "B", "a", "A"}},
        {"double, then text", std::nullopt, {{"ratio", true}, {"name", true}}, {"B", "a", "A", "b", e, "ab"}},
        {"date descending", std::nullopt, {{"at", false}}, {"b", "A", "a", e, "B", "ab"}},
        {"data, empty above nil", std::nullopt, {{"blob", true}}, {"B", "a", "ab", "b", e, "A"}},
        {"no sort: by id", std::nullopt, {}, {"b", "B", "a", "A", "ab", e}},
        // Read through the index on name: ties still by id, not by name.
        {"ties by id over an index", Predicate::greater("name", "A"), {{"size", true}}, {"B", "ab", "b", "a", e}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto fresh = std::make_shared<ManagedObjectContext>(c);
        EXPECT_EQ(names(fresh->executeFetchRequest(FetchRequest{"Doc", k.predicate, k.sorts, 0})), k.expected);
        // 100 is more than the rows there are, so this limit cuts nothing; it only moves the
        // sorting to the store, and both lists must be identical.
        auto sortedByStore = std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(
            FetchRequest{"Doc", k.predicate, k.sorts, 100});
        EXPECT_EQ(names(sortedByStore), k.expected);
    }

    // The context's own unsaved changes, sorted with the stored rows.
    struct Change {
        const char* what;
        std::function<void(ManagedObjectContext&, const std::vector<ManagedObjectPtr>&)> apply;
        Names expected;
    } changes[] = {
        {"changed, not saved",
         [&](ManagedObjectContext&, const std::vector<ManagedObjectPtr>& all) {
             // Size 0 lies between nil and 1, so a leaves the twos and comes right after A.
             named(all, "a")->setValueForKey(V(int64_t(0)), "size");
         },
         {"A", "a", "B", "ab", "b", e}},
        {"changed to nil",
         [&](ManagedObjectContext&, const std::vector<ManagedObjectPtr>& all) {
             // The accented letter joins the nils but has the higher id, so it follows A.
             named(all, e)->setValueForKey(none, "size");
         },
         {"A", e, "B", "ab", "b", "a"}},
        {"inserted, ties after the saved",
         [&](ManagedObjectContext& ctx, const std::vector<ManagedObjectPtr>&) {
             // An unsaved insert comes after saved rows with an equal key: c follows B and ab at
             // size 1, and C on the next line follows A among the nils.
             add(ctx, "c")->setValueForKey(V(int64_t(1)), "size");
             add(ctx, "C")->setValueForKey(none, "size");
         },
         {"A", "C", "B", "ab", "c", "b", "a", e}},
        {"deleted",
         [&](ManagedObjectContext& ctx, const std::vector<ManagedObjectPtr>& all) {
             ctx.deleteObject(named(all, "ab"));
         },
         {"A", "B", "b", "a", e}},
    };
    for (const auto& k : changes) {
        SCOPED_TRACE(k.what);
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        // Fetched before the change is applied, because named() searches these objects and the
        // change must be made in this very context.
        auto all = ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {}, 0});
        ASSERT_TRUE(all.has_value());
        k.apply(*ctx, *all);
        EXPECT_EQ(names(ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {{"size", true}}, 0})), k.expected);
        // Another context still sees the store as it is.
        EXPECT_EQ(names(std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(
                      FetchRequest{"Doc", std::nullopt, {{"size", true}}, 0})),
                  bySize);
    }
}

// Integer keys at both ends of their range, with ties and nils, sorted in
// memory exactly as the store's ORDER BY sorts them: rows handed in id
// order, rows handed in another order (through the index on name), and the
// context's unsaved inserts, changes and deletions among them.
TEST_F(CoreDataTest, SortsIntegerKeysAsTheStoreDoes)
{
    auto c = open();
    using V = fw::Value;
    const V none;
    // Ids again follow this order, from h with 1 to e with 9. Sizes include INT64_MIN and
    // INT64_MAX, and dev has values on both sides of 2^63, so a comparison by subtraction or by
    // the wrong sign would show.
    struct Row {
        const char* name;
        V size, dev;
    } rows[] = {
        {"h", V(INT64_MAX), V(UINT64_MAX)},
        {"c", V(int64_t(-1)), V(uint64_t(0))},
        {"f", none, V(kTop)},
        {"a", V(int64_t(0)), none},
        {"g", V(INT64_MIN), V(kTop - 1)},
        {"b", V(int64_t(-1)), V(uint64_t(0))},
        {"i", V(int64_t(1) << 40), V(uint64_t(1))},
        {"d", none, none},
        {"e", V(int64_t(1) << 20), V(kTop + 1)},
    };
    {
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        for (const auto& r : rows) {
            ASSERT_TRUE(add(*ctx, r.name, r.dev)->setValueForKey(r.size, "size"));
        }
        ASSERT_TRUE(ctx->save());
    }
    using Names = std::vector<std::string>;
    // In the first case f and d have no size, g has INT64_MIN, c and b tie at -1 with ids 2 and 6,
    // then come 0, 2^20, 2^40 and INT64_MAX. The last case keeps 0, 2^20 and 2^40, whose lowest
    // two bytes are all zero, so a sort that looked only at those would see three ties.
    struct Case {
        const char* what;
        std::optional<Predicate> predicate;
        const char* key;
        bool ascending;
        Names expected;
    } cases[] = {
        {"signed, nil first, ties by id", std::nullopt, "size", true, {"f", "d", "g", "c", "b", "a", "e", "i", "h"}},
        {"signed descending, nil last", std::nullopt, "size", false, {"h", "i", "e", "a", "c", "b", "g", "f", "d"}},
        {"unsigned", std::nullopt, "dev", true, {"a", "d", "c", "b", "i", "g", "f", "e", "h"}},
        {"unsigned descending", std::nullopt, "dev", false, {"h", "e", "f", "g", "i", "c", "b", "a", "d"}},
        {"rows not in id order",
         Predicate::greater("name", "a"),
         "size",
         true,
         {"f", "d", "g", "c", "b", "e", "i", "h"}},
        {"keys alike in their low bytes",
         Predicate::andAll({Predicate::greater("size", V(int64_t(-1))), Predicate::less("size", V(INT64_MAX))}),
         "size",
         true,
         {"a", "e", "i"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto inMemory = std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(
            FetchRequest{"Doc", k.predicate, {{k.key, k.ascending}}, 0});
        EXPECT_EQ(names(inMemory), k.expected);
        // A limit above the row count leaves the sorting to the store without cutting the result.
        auto byStore = std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(
            FetchRequest{"Doc", k.predicate, {{k.key, k.ascending}}, 100});
        EXPECT_EQ(names(byStore), k.expected);
    }

    using Objects = std::vector<ManagedObjectPtr>;
    struct Change {
        const char* what;
        std::function<void(ManagedObjectContext&, const Objects&)> apply;
        std::optional<Predicate> predicate;
        Names expected;
    } changes[] = {
        {"inserted, not saved: ties and nils after the saved",
         [&](ManagedObjectContext& ctx, const Objects&) {
             // j ties with c and b at -1 and follows both, because it is not saved yet. In the
             // same way k follows f and d among the nils.
             add(ctx, "j")->setValueForKey(V(int64_t(-1)), "size");
             add(ctx, "k")->setValueForKey(none, "size");
         },
         std::nullopt,
         {"f", "d", "k", "g", "c", "b", "j", "a", "e", "i", "h"}},
        {"changed, not saved: a tie by id",
         [&](ManagedObjectContext&, const Objects& all) { named(all, "e")->setValueForKey(V(int64_t(-1)), "size"); },
         std::nullopt,
         {"f", "d", "g", "c", "b", "e", "a", "i", "h"}},
        {"changed to nil, not saved",
         [&](ManagedObjectContext&, const Objects& all) { named(all, "h")->setValueForKey(none, "size"); },
         std::nullopt,
         {"h", "f", "d", "g", "c", "b", "a", "e", "i"}},
        {"deleted, not saved",
         [&](ManagedObjectContext& ctx, const Objects& all) { ctx.deleteObject(named(all, "c")); },
         std::nullopt,
         {"f", "d", "g", "b", "a", "e", "i", "h"}},
        {"changed, not saved, now matching",
         [&](ManagedObjectContext&, const Objects& all) { named(all, "a")->setValueForKey(V(int64_t(-5)), "size"); },
         Predicate::less("size", V(int64_t(0))),
         {"g", "a", "c", "b"}},
    };
    for (const auto& k : changes) {
        SCOPED_TRACE(k.what);
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        auto all = ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {}, 0});
        ASSERT_TRUE(all.has_value());
        // Applied to objects this context already holds, so the next fetch has to combine stored
        // rows with changes in memory.
        k.apply(*ctx, *all);
        EXPECT_EQ(names(ctx->executeFetchRequest(FetchRequest{"Doc", k.predicate, {{"size", true}}, 0})), k.expected);
    }
}

// Rows another program wrote with ids below zero come first in the store's
// ORDER BY on its ids; sorted here, their ties keep that order.
TEST_F(CoreDataTest, TiesFollowTheStoresIdOrderBelowZero)
{
    auto c = open();
    {
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        add(*ctx, "one");
        ASSERT_TRUE(ctx->save());
    }
    sqlite3* db = nullptr;
    // A connection beside the coordinator's, used to write ids that the contexts in these tests
    // never hand out themselves.
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO ZDOC (Z_PK, ZNAME, ZSIZE) VALUES (-1, 'minus one', 7), (-2, 'minus two', 7)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // All the rows have size 7, so only the id decides: -2, -1, 1. An order by absolute or
    // unsigned id would put "one" first.
    const std::vector<std::string> stored = {"minus two", "minus one", "one"};
    // 0 has the rows sorted in memory and 100 by the store; both must give the same ties.
    for (size_t limit : {0, 100}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(names(std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(
                      FetchRequest{"Doc", std::nullopt, {{"size", true}}, limit})),
                  stored);
    }
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    add(*ctx, "two");
    std::vector<std::string> withUnsaved = stored;
    // The unsaved row comes after all saved ones of equal size, whatever their ids.
    withUnsaved.push_back("two");
    EXPECT_EQ(names(ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {{"size", true}}, 0})), withUnsaved);
}

// A request that does not fit the model must give an empty optional and kFetchRequestError, not an
// empty list. The nested case hides the unknown key inside a NOT and an OR, so the check has to
// walk the whole predicate tree.
TEST_F(CoreDataTest, RequestsNamingWhatTheModelLacksFailBeforeRunning)
{
    auto ctx = std::make_shared<ManagedObjectContext>(open());
    struct Case {
        const char* what;
        FetchRequest request;
    } cases[] = {
        {"entity", FetchRequest{"Nope", std::nullopt, {}, 0}},
        {"predicate key", all(Predicate::equal("nope", 1))},
        {"nested key", all(Predicate::negate(Predicate::anyOf({Predicate::equal("nope", 1)})))},
        {"sort key", FetchRequest{"Doc", std::nullopt, {{"nope", true}}, 0}},
        {"value kind", all(Predicate::equal("size", "1"))},
        {"text match on a number", all(Predicate::contains("size", "1"))},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fw::ErrorPtr error;
        EXPECT_FALSE(ctx->executeFetchRequest(k.request, &error).has_value());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), kFetchRequestError);
    }
}

// One saved row is deleted, one renamed and one left alone, and a new one is inserted, so a single
// fetch has to handle each kind of pending change.
TEST_F(CoreDataTest, FetchAppliesTheContextsUnsavedChanges)
{
    auto c = open();
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    for (const char* n : {"a", "b", "c"}) {
        add(*ctx, n);
    }
    ASSERT_TRUE(ctx->save());
    // Sorted by name, so indexes 0, 1 and 2 are a, b and c.
    auto objects = *ctx->executeFetchRequest(all());
    ctx->deleteObject(objects[0]);                                // a
    objects[1]->setValueForKey(fw::Value("z"), "name");           // b -> z
    add(*ctx, "d");
    EXPECT_TRUE(ctx->hasChanges());
    EXPECT_EQ(names(ctx->executeFetchRequest(all())), (std::vector<std::string>{"c", "d", "z"}));
    // The stored row is still named b and matches there, but its value in this context is z, so it
    // must not come back.
    EXPECT_EQ(names(ctx->executeFetchRequest(all(Predicate::beginsWith("name", "b")))), std::vector<std::string>{});
    // In descending order the renamed z is first. A limit applied to the stored rows before the
    // change was considered would give c.
    EXPECT_EQ(names(ctx->executeFetchRequest(FetchRequest{"Doc", std::nullopt, {{"name", false}}, 1})),
              std::vector<std::string>{"z"});
    // Another context sees only the store.
    auto other = std::make_shared<ManagedObjectContext>(c);
    EXPECT_EQ(names(other->executeFetchRequest(all())), (std::vector<std::string>{"a", "b", "c"}));

    // Undoes all three kinds of change: the deletion of a, the new name of b and the insert of d.
    ctx->rollback();
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_FALSE(objects[0]->isDeleted());
    EXPECT_EQ(objects[1]->valueForKey("name"), fw::Value("b"));
    EXPECT_EQ(names(ctx->executeFetchRequest(all())), (std::vector<std::string>{"a", "b", "c"}));
}

// A fetched object follows what the store holds until it is changed here,
// then keeps its changes over later fetches, and a rollback puts back the
// store's values as last read.
TEST_F(CoreDataTest, AFetchedObjectFollowsTheStoreUntilChangedAndRollsBackToIt)
{
    auto c = open();
    auto writer = std::make_shared<ManagedObjectContext>(c);
    add(*writer, "a")->setValueForKey(fw::Value(int64_t(1)), "size");
    ASSERT_TRUE(writer->save());
    // Plays the part of someone else changing the store: it fetches the single row through writer,
    // sets one property and saves. The object o in the other context learns of it only by a new
    // fetch.
    auto storeSets = [&](const char* key, fw::Value value) {
        auto row = writer->executeFetchRequest(all())->at(0);
        row->setValueForKey(value, key);
        ASSERT_TRUE(writer->save());
    };
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    auto o = ctx->executeFetchRequest(all())->at(0);

    // Nothing else has touched the row yet, so the rollback returns to the values read by the
    // first fetch.
    o->setValueForKey(fw::Value("b"), "name");
    ctx->rollback();
    EXPECT_EQ(o->valueForKey("name"), fw::Value("a"));
    EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(1)));
    EXPECT_FALSE(ctx->hasChanges());

    // o has no changes of its own now, so the next fetch must bring the new name into the same
    // object.
    storeSets("name", fw::Value("c"));
    EXPECT_EQ(ctx->executeFetchRequest(all())->at(0), o);
    EXPECT_EQ(o->valueForKey("name"), fw::Value("c"));

    // From here size is changed locally and name is not. The fetch below must update name to d and
    // still keep 5 for size, so changes are tracked by property and not by object.
    o->setValueForKey(fw::Value(int64_t(5)), "size");
    storeSets("name", fw::Value("d"));
    EXPECT_EQ(ctx->executeFetchRequest(all())->at(0), o);
    EXPECT_EQ(o->valueForKey("name"), fw::Value("d"));
    EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(5)));
    // size goes back to 1, what the store holds, and not to the model's default 7. The name stays
    // d, as last read.
    ctx->rollback();
    EXPECT_EQ(o->valueForKey("name"), fw::Value("d"));
    EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(1)));
}

// A fetched object's values are the row as its fetch read it, whenever
// they are first read: after another context changed or deleted the row,
// after the context went and after the store was closed; a later fetch
// brings the row as it then is.
TEST_F(CoreDataTest, AFetchedObjectReadLaterHoldsWhatItsFetchRead)
{
    auto c = open();
    auto writer = std::make_shared<ManagedObjectContext>(c);
    for (const char* n : {"a", "b", "c"}) {
        // The character code serves as a distinct number per row: a is 97, b 98 and c 99.
        auto o = add(*writer, n, fw::Value(uint64_t(n[0])));
        o->setValueForKey(fw::Value(fw::Data(std::string(n) + "-bytes")), "blob");
    }
    ASSERT_TRUE(writer->save());
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    auto first = *ctx->executeFetchRequest(all());
    // Fetched twice with no value read in between; the check further down requires both results to
    // hold the same objects.
    auto again = *ctx->executeFetchRequest(all());
    ASSERT_EQ(first.size(), 3u);

    // The writer's own objects in name order. Row a gets a new name and size, b is deleted and c
    // stays as it is.
    auto stored = *writer->executeFetchRequest(all());
    stored[0]->setValueForKey(fw::Value("a2"), "name");
    stored[0]->setValueForKey(fw::Value(int64_t(9)), "size");
    writer->deleteObject(stored[1]);
    ASSERT_TRUE(writer->save());

    // The first values read from these objects, after the other context has already saved. They
    // must still be the row as fetched, and b must be readable although its row is gone.
    EXPECT_EQ(first[0]->valueForKey("name"), fw::Value("a"));
    EXPECT_EQ(first[0]->valueForKey("size"), fw::Value(int64_t(7)));
    EXPECT_EQ(first[1]->valueForKey("name"), fw::Value("b"));
    EXPECT_EQ(first[1]->valueForKey("blob"), fw::Value(fw::Data(std::string("b-bytes"))));
    EXPECT_EQ(first[0], again[0]);

    // Fetched again before a property was read: the row as it is now.
    auto now = *ctx->executeFetchRequest(all());
    ASSERT_EQ(names(now), (std::vector<std::string>{"a2", "c"}));
    EXPECT_EQ(now[0], first[0]);
    EXPECT_EQ(first[2]->valueForKey("dev"), fw::Value(uint64_t('c')));
    // The later fetch brought the same object up to date, so the size it gave as 7 above is now 9.
    EXPECT_EQ(first[0]->valueForKey("size"), fw::Value(int64_t(9)));

    // Index 1 is c, since b is gone. The object is then read after both its context and its store
    // are gone, so its values must not depend on either.
    auto unread = ctx->executeFetchRequest(all())->at(1);
    ctx.reset();
    ASSERT_TRUE(c->removePersistentStore(c->persistentStores().at(0)));
    EXPECT_EQ(unread->valueForKey("name"), fw::Value("c"));
    EXPECT_EQ(unread->valueForKey("blob"), fw::Value(fw::Data(std::string("c-bytes"))));
}

TEST_F(CoreDataTest, AFailedCommitWritesNothingAndKeepsTheChanges)
{
    auto c = open();
    auto ctx = std::make_shared<ManagedObjectContext>(c);
    auto o = add(*ctx, "a");
    ASSERT_TRUE(ctx->save());
    // Taken after the first save, to show later that the failed save left the database content
    // exactly as it was.
    const std::string before = zaz::faults::DumpDatabase(path());
    o->setValueForKey(fw::Value("b"), "name");
    add(*ctx, "c");
    {
        zaz::faults::Faults faults;
        // The file call reports a full disk, and the save must turn that into a store error that
        // carries SQLite's code.
        faults.FailNth("fsync", 1, ENOSPC, 1000);
        fw::ErrorPtr error;
        EXPECT_FALSE(ctx->save(&error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), kStoreIOError);
        // The stored code may be an extended one; the mask leaves the primary code to compare.
        EXPECT_EQ(error->userInfo().at(kSQLiteErrorKey).longLongValue() & 0xff, SQLITE_FULL);
    }
    // The rename and the new object are still pending, so the caller can simply save again, as the
    // test does below.
    EXPECT_TRUE(ctx->hasChanges());
    auto other = std::make_shared<ManagedObjectContext>(c);
    EXPECT_EQ(names(other->executeFetchRequest(all())), std::vector<std::string>{"a"});
    EXPECT_EQ(zaz::faults::DumpDatabase(path()), before);

    ASSERT_TRUE(ctx->save());
    EXPECT_EQ(names(other->executeFetchRequest(all())), (std::vector<std::string>{"b", "c"}));
}

// Two contexts change different properties of one row: both survive, and a
// merge brings the other's saved values without losing this one's.
TEST_F(CoreDataTest, InMemoryValuesWinPropertyByProperty)
{
    auto c = open();
    auto main = std::make_shared<ManagedObjectContext>(c);
    // With this policy the context's own changed properties win over what the store holds when it
    // saves.
    main->setMergePolicy(MergePolicy::ObjectTrump);
    add(*main, "a");
    ASSERT_TRUE(main->save());
    auto mine = main->executeFetchRequest(all())->at(0);
    mine->setValueForKey(fw::Value("renamed"), "name");

    auto center = fw::NotificationCenter::defaultCenter();
    std::vector<fw::Dictionary> posts;
    // A null object filter hears saves from any context. The observer is removed before main
    // saves, so posts holds only the background save.
    auto token = center->addObserverForName(ContextDidSaveNotification, nullptr, [&](const fw::Notification& n) {
        posts.push_back(n.userInfo);
        main->mergeChangesFromContextDidSave(n);
    });
    // The other context saves on a thread of its own; the merge runs there.
    std::thread background([&] {
        // A separate context on the same coordinator, so the two threads share a connection but no
        // objects.
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        auto row = ctx->executeFetchRequest(all())->at(0);
        row->setValueForKey(fw::Value(int64_t(99)), "size");
        EXPECT_TRUE(ctx->save());
    });
    // posts and mine are read without a lock below; the join guarantees that the background thread
    // is done with them.
    background.join();
    center->removeObserver(token);
    ASSERT_EQ(posts.size(), 1u);
    // The notification carries ids instead of objects, grouped under the entity name.
    EXPECT_EQ(posts[0].at(kUpdatedObjectsKey), fw::Value(fw::Dictionary{{"Doc", fw::Array{fw::Value(mine->objectID())}}}));
    // size came in through the merge while the unsaved name stayed, so the merge must leave
    // locally changed properties alone.
    EXPECT_EQ(mine->valueForKey("size"), fw::Value(int64_t(99)));
    EXPECT_EQ(mine->valueForKey("name"), fw::Value("renamed"));

    ASSERT_TRUE(main->save());
    // A new context on the same coordinator, so this checks what was saved and not what main holds
    // in memory.
    auto fresh = std::make_shared<ManagedObjectContext>(c)->executeFetchRequest(all())->at(0);
    EXPECT_EQ(fresh->valueForKey("name"), fw::Value("renamed"));
    EXPECT_EQ(fresh->valueForKey("size"), fw::Value(int64_t(99)));
}

// Objects read on one thread while another thread's saves merge into their
// context and re-point them at new rows: each read is a whole value the
// row held at some time, and the last merge is what they read in the end.
TEST_F(CoreDataTest, ObjectsReadWhileMergesRepointThemReadWholeValues)
{
    constexpr int kSaves = 50;
    auto c = open();
    auto main = std::make_shared<ManagedObjectContext>(c);
    for (const char* n : {"a", "b", "c"}) {
        add(*main, n);
    }
    ASSERT_TRUE(main->save());
    const auto objects = *main->executeFetchRequest(all());
    ASSERT_EQ(objects.size(), 3u);
    auto center = fw::NotificationCenter::defaultCenter();
    auto token = center->addObserverForName(ContextDidSaveNotification, nullptr, [&](const fw::Notification& n) {
        main->mergeChangesFromContextDidSave(n);
    });
    // A dash and forty x's. A name put together from two rows, or cut short, would not end in
    // exactly this.
    const std::string tail = "-" + std::string(40, 'x');
    std::atomic<bool> done{false};
    // Reads without pause while the main thread saves. A name is either the single letter it
    // started with or a round number plus the tail, and a size is the default 7 or a round from 0
    // to 49; anything else would be a torn or foreign value.
    std::thread reader([&] {
        while (!done.load()) {
            for (const auto& o : objects) {
                const std::string name = o->valueForKey("name").stringValue();
                const size_t dash = name.find('-');
                EXPECT_TRUE(name.size() == 1 || (dash != std::string::npos && name.substr(dash) == tail)) << name;
                const int64_t size = o->valueForKey("size").longLongValue();
                EXPECT_TRUE(size == 7 || (size >= 0 && size < kSaves)) << size;
            }
        }
    });
    auto other = std::make_shared<ManagedObjectContext>(c);
    for (int64_t k = 0; k < kSaves; ++k) {
        // Fetched anew each round, so the edits are made to the rows as the round before left
        // them.
        const auto rows = other->executeFetchRequest(all());
        for (const auto& o : rows.value_or(std::vector<ManagedObjectPtr>{})) {
            o->setValueForKey(fw::Value(std::to_string(k) + tail), "name");
            o->setValueForKey(fw::Value(k), "size");
        }
        // ADD_FAILURE and break instead of ASSERT: leaving the test here would destroy a thread
        // that is still running, and that ends the whole program.
        if (!other->save()) {
            ADD_FAILURE() << "save " << k;
            break;
        }
    }
    // Must be set before the join, or the reader would loop forever.
    done.store(true);
    reader.join();
    center->removeObserver(token);
    for (const auto& o : objects) {
        // The last round wrote 49, and its merge ran within the save, so the objects must show it
        // without another fetch.
        EXPECT_EQ(o->valueForKey("size"), fw::Value(int64_t(kSaves - 1)));
    }
}

TEST_F(CoreDataTest, SavesAnnounceTheirIdsAndMergesForgetDeletedRows)
{
    auto c = open();
    auto main = std::make_shared<ManagedObjectContext>(c);
    auto other = std::make_shared<ManagedObjectContext>(c);
    // Keeps whole notifications, so that the second can be handed to the merge later, after the
    // edit in main was made.
    std::vector<fw::Notification> posts;
    auto center = fw::NotificationCenter::defaultCenter();
    auto token = center->addObserverForName(ContextDidSaveNotification, nullptr,
                                            [&](const fw::Notification& n) { posts.push_back(n); });
    auto o = add(*other, "a");
    ASSERT_TRUE(other->save());
    auto mine = main->executeFetchRequest(all())->at(0);
    // Gives main a pending change on the row that the other context is about to delete.
    mine->setValueForKey(fw::Value(int64_t(5)), "size");
    other->deleteObject(o);
    ASSERT_TRUE(other->save());
    center->removeObserver(token);

    ASSERT_EQ(posts.size(), 2u);
    const fw::Value ids(fw::Dictionary{{"Doc", fw::Array{fw::Value(o->objectID())}}});
    // The notification's object is the context that saved.
    EXPECT_EQ(posts[0].object.get(), other.get());
    EXPECT_EQ(posts[0].userInfo.at(kInsertedObjectsKey), ids);
    EXPECT_EQ(posts[1].userInfo.at(kDeletedObjectsKey), ids);
    // The merge must mark the object deleted and drop its pending edit; otherwise hasChanges would
    // stay true and a later save would try to write to a missing row.
    main->mergeChangesFromContextDidSave(posts[1]);
    EXPECT_TRUE(mine->isDeleted());
    EXPECT_FALSE(main->hasChanges());
    EXPECT_TRUE(main->executeFetchRequest(all())->empty());
}

// However its rows' ids lie (dense, crowding a few of a context's slots for
// them, crowding one slot, spread over the whole range), a row comes back as
// its one object after rows before and after it went, by a merge of another
// context's save or by a save here.
TEST_F(CoreDataTest, EachRowStaysOneObjectWhateverItsIds)
{
    struct Case {
        const char* what;
        int64_t rows;
        std::function<int64_t(int64_t)> id; // of the n-th row
    };
    // The ids run from 1 to 300, from 128 to 5120 in steps of 128, and from 1024 to 307200 in
    // steps of 1024. The last case steps by INT64_MAX / 120 from about minus half to plus half of
    // the positive range: row 60 has id 1, and the factor stays between -60 and 59, so nothing
    // overflows.
    const Case cases[] = {
        {"dense", 300, [](int64_t n) { return n + 1; }},
        {"a few on one slot", 40, [](int64_t n) { return (n + 1) * 128; }},
        {"many on one slot", 300, [](int64_t n) { return (n + 1) * 1024; }},
        {"the whole range", 120, [](int64_t n) { return (n - 60) * (INT64_MAX / 120) + 1; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case has a file of its own, so rows from one cannot turn up in the next.
        const std::string file = root_.file(std::string(k.what) + ".sqlite");
        auto c = std::make_shared<PersistentStoreCoordinator>(model(kModel));
        ASSERT_TRUE(c->addSQLiteStore(file, {}));
        sqlite3* db = nullptr;
        // The rows are written directly with SQLite, because the test has to choose the ids
        // itself.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO ZDOC (Z_PK, ZNAME) VALUES (?, ?)", -1, &st, nullptr), SQLITE_OK);
        // One transaction for all rows, so SQLite does not commit after every insert.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int64_t n = 0; n < k.rows; ++n) {
            const std::string name = "row " + std::to_string(k.id(n));
            sqlite3_bind_int64(st, 1, k.id(n));
            sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << n;
            // A stepped statement must be reset before new values can be bound for the next row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        auto ctx = std::make_shared<ManagedObjectContext>(c);
        const auto first = *ctx->executeFetchRequest(all());
        // Remembers which object stands for which id, to compare identities after rows have gone.
        // Its size also shows that no two objects share an id.
        std::map<int64_t, ManagedObjectPtr> byId;
        for (const auto& o : first) {
            byId[o->objectID()] = o;
        }
        ASSERT_EQ(byId.size(), size_t(k.rows));

        // Every third row goes by another context's save, merged here, then
        // every fifth by a save here.
        auto other = std::make_shared<ManagedObjectContext>(c);
        std::vector<fw::Notification> posts;
        auto center = fw::NotificationCenter::defaultCenter();
        // Filtered to other, so that only its save is collected.
        auto token = center->addObserverForName(ContextDidSaveNotification, other,
                                                [&](const fw::Notification& n) { posts.push_back(n); });
        std::set<int64_t> gone;
        const auto theirs = *other->executeFetchRequest(all());
        for (size_t n = 0; n < theirs.size(); n += 3) {
            gone.insert(theirs[n]->objectID());
            other->deleteObject(theirs[n]);
        }
        ASSERT_TRUE(other->save());
        center->removeObserver(token);
        ASSERT_EQ(posts.size(), 1u);
        ctx->mergeChangesFromContextDidSave(posts[0]);
        // The merge must mark exactly the rows the other context deleted, even where many ids are
        // crowded together.
        for (const auto& [id, o] : byId) {
            EXPECT_EQ(o->isDeleted(), gone.count(id) == 1) << id;
        }
        for (size_t n = 1; n < first.size(); n += 5) {
            // insert tells whether the id is new: index 6, for one, is also a multiple of 3 and
            // already went with the other context's save, so it is not deleted again.
            if (gone.insert(first[n]->objectID()).second) {
                ctx->deleteObject(first[n]);
            }
        }
        ASSERT_TRUE(ctx->save());

        const auto now = *ctx->executeFetchRequest(all());
        EXPECT_EQ(now.size(), first.size() - gone.size());
        for (const auto& o : now) {
            EXPECT_EQ(gone.count(o->objectID()), 0u) << o->objectID();
            // Compares the pointers: a second object for the same row would let two copies of one
            // row drift apart within a context.
            EXPECT_EQ(o, byId[o->objectID()]) << o->objectID();
        }
        EXPECT_EQ(*ctx->executeFetchRequest(all()), now);
    }
}

// The same stale edit ends in two ways. ObjectTrump drops it and the save succeeds; Error makes
// the save fail and sets an error. In neither case may the deleted row come back.
TEST_F(CoreDataTest, AnUpdateOfARowDeletedElsewhereIsDroppedOrRefused)
{
    auto c = open();
    for (MergePolicy policy : {MergePolicy::ObjectTrump, MergePolicy::Error}) {
        SCOPED_TRACE(policy == MergePolicy::Error ? "error" : "object trump");
        auto ctx = std::make_shared<ManagedObjectContext>(c);
        ctx->setMergePolicy(policy);
        add(*ctx, "gone");
        ASSERT_TRUE(ctx->save());
        auto row = ctx->executeFetchRequest(all())->at(0);
        auto other = std::make_shared<ManagedObjectContext>(c);
        // The loop leaves no rows behind, so index 0 is the row just saved in this round.
        other->deleteObject(other->executeFetchRequest(all())->at(0));
        ASSERT_TRUE(other->save());
        row->setValueForKey(fw::Value(int64_t(1)), "size");
        fw::ErrorPtr error;
        EXPECT_EQ(ctx->save(&error), policy == MergePolicy::ObjectTrump);
        EXPECT_EQ(error == nullptr, policy == MergePolicy::ObjectTrump);
        EXPECT_TRUE(other->executeFetchRequest(all())->empty());
    }
}

// The deleted row holds the highest id, so a store that hands out the next
// free id gives it to the newer row, and the stale edit would land there.
TEST_F(CoreDataTest, AnEditOfADeletedRowNeverReachesARowInsertedAfter)
{
    auto c = open();
    int n = 0;
    for (MergePolicy policy : {MergePolicy::Error, MergePolicy::ObjectTrump}) {
        // Runs each policy with the new row inserted through the same connection and through a
        // second one, since an id rule kept only in one connection's memory would miss the second
        // case.
        for (bool otherConnection : {false, true}) {
            SCOPED_TRACE(std::string(policy == MergePolicy::Error ? "error" : "object trump") +
                         (otherConnection ? ", inserted through another connection" : ""));
            // A number per round keeps the names apart; rows from earlier rounds stay in the store
            // and must not match the predicates below.
            const std::string tag = std::to_string(n++);
            auto ctx = std::make_shared<ManagedObjectContext>(c);
            ctx->setMergePolicy(policy);
            auto row = add(*ctx, "old" + tag);
            ASSERT_TRUE(ctx->save());
            auto deleter = std::make_shared<ManagedObjectContext>(c);
            deleter->deleteObject(deleter->executeFetchRequest(all(Predicate::equal("name", fw::Value("old" + tag))))->at(0));
            ASSERT_TRUE(deleter->save());

            auto inserterStore = otherConnection ? open() : c;
            ASSERT_NE(inserterStore, nullptr);
            auto inserter = std::make_shared<ManagedObjectContext>(inserterStore);
            auto newer = add(*inserter, "new" + tag);
            ASSERT_TRUE(inserter->save());
            // The central check: the id of the deleted row must not be given out again while
            // another context may still hold an object with it.
            EXPECT_NE(newer->objectID(), row->objectID());
            // Lets go of the inserter and of its hold on the coordinator before the stale edit is
            // saved.
            inserter.reset();
            inserterStore.reset();

            // row still has the id of the deleted row. Had newer received that id, this save would
            // write 1 into its size.
            row->setValueForKey(fw::Value(int64_t(1)), "size");
            fw::ErrorPtr error;
            EXPECT_EQ(ctx->save(&error), policy == MergePolicy::ObjectTrump);
            if (policy == MergePolicy::Error) {
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->code(), kMergeConflictError);
            }
            const auto reader = open();
            const auto found = std::make_shared<ManagedObjectContext>(reader)->executeFetchRequest(
                all(Predicate::beginsWith("name", "new" + tag)));
            ASSERT_EQ(names(found), std::vector<std::string>{"new" + tag});
            // Still the default 7, read through a new connection, so the stale edit reached no
            // part of the new row.
            EXPECT_EQ(found->at(0)->valueForKey("size"), fw::Value(int64_t(7)));
        }
    }
}

// A save that fails part-way leaves no transaction open behind it: the next
// save (another context, the same connection) commits its own changes only.
TEST_F(CoreDataTest, AfterASaveFailsPartWayTheNextSaveCommitsOnlyItsOwn)
{
    {
        auto ctx = std::make_shared<ManagedObjectContext>(open());
        add(*ctx, "kept");
        ASSERT_TRUE(ctx->save());
    }
    struct Case {
        const char* call;
        int nth;
        int error;
    } cases[] = {
        // SQLite ends its transaction itself after these,
        {"pwrite", 1, EIO},
        {"pwrite", 40, ENOSPC},
        {"fsync", 1, EIO},
        // but not after a failed read part-way through the statements.
        {"pread", 1, EIO},
        {"pread", 5, EIO},
    };
    // Grows by one name per case, next1 to next5, and must stay in the order a fetch sorts text.
    // With a tenth case, next10 would sort before next2 and the list would no longer match.
    std::vector<std::string> expected{"kept"};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.call) + " " + std::to_string(k.nth));
        auto c = open();
        ASSERT_NE(c, nullptr);
        // Large enough that pages leave the cache before the commit.
        auto failing = std::make_shared<ManagedObjectContext>(c);
        // 300 blobs of 16384 bytes come to 4915200 bytes, far more than one page, so a save has
        // many file calls at which it can fail.
        for (int i = 0; i < 300; ++i) {
            auto o = add(*failing, "lost" + std::to_string(i));
            o->setValueForKey(fw::Value(fw::Data(std::string(16384, char('a' + i % 26)))), "blob");
        }
        // "kept" sorts before the "lost" names, so this deletes the row that expected starts with.
        // If any part of the failed save were committed later, kept would be missing or lost rows
        // would appear.
        failing->deleteObject(failing->executeFetchRequest(all())->at(0));
        {
            zaz::faults::Faults faults;
            faults.FailNth(k.call, k.nth, k.error, 1000);
            EXPECT_FALSE(failing->save());
        }
        // Uses the same coordinator and so the same connection; a transaction left open by the
        // failed save would either block this one or be committed with it.
        auto next = std::make_shared<ManagedObjectContext>(c);
        expected.push_back("next" + std::to_string(expected.size()));
        add(*next, expected.back());
        ASSERT_TRUE(next->save());
        // Lets go of both contexts and the coordinator, so the next open works on a file no longer
        // held by this round.
        failing.reset();
        next.reset();
        c.reset();
        // What the file holds, through a connection of its own.
        EXPECT_EQ(names(std::make_shared<ManagedObjectContext>(open())->executeFetchRequest(all())), expected);
    }
}

TEST_F(CoreDataTest, OpeningCreatesMigratesOrRefusesTheFile)
{
    {
        auto ctx = std::make_shared<ManagedObjectContext>(open());
        add(*ctx, "kept");
        ASSERT_TRUE(ctx->save());
    }
    // An equal hash opens without touching the schema, even though migration is off.
    EXPECT_NE(open(), nullptr); // the same model

    fw::ErrorPtr error;
    // The hash differs and migration is off, so the file must be refused and left alone.
    EXPECT_EQ(open(kModelWithNote, false, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kIncompatibleStoreError);

    auto migrated = open(kModelWithNote, true);
    ASSERT_NE(migrated, nullptr);
    auto rows = std::make_shared<ManagedObjectContext>(migrated)->executeFetchRequest(all());
    ASSERT_EQ(names(rows), std::vector<std::string>{"kept"});
    // The row was there before the column, so the new attribute reads as null.
    EXPECT_TRUE(rows->at(0)->valueForKey("note").isNull());
    // Works although the context was a temporary that is already gone. It is not saved, so the
    // file keeps null.
    rows->at(0)->setValueForKey(fw::Value("n"), "note");
    EXPECT_TRUE(rows->at(0)->valueForKey("note") == fw::Value("n"));
    migrated.reset();
    // The dropped attribute stays as a column; the older model opens by
    // migrating back, and a changed type does not.
    EXPECT_NE(open(kModel, true), nullptr);
    // Cleared so that the code checked below can only come from the next open.
    error.reset();
    EXPECT_EQ(open(kModelSizeAsText, true, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kIncompatibleStoreError);
    // Opens without migration, which proves that the refused type change left the hash and schema
    // of the older model in the file.
    EXPECT_EQ(names(std::make_shared<ManagedObjectContext>(open(kModel))->executeFetchRequest(all())),
              std::vector<std::string>{"kept"});
}

TEST_F(CoreDataTest, DamagedAndForeignFilesAreIncompatible)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"random bytes",
         [](const std::string& p) {
             std::string bytes(8192, '\0');
             for (size_t i = 0; i < bytes.size(); ++i) {
                 // A repeatable pattern instead of real random data. The first byte is 13, not the
                 // S that starts an SQLite header, so the file cannot pass for a database.
                 bytes[i] = static_cast<char>((i * 7919 + 13) & 0xff);
             }
             std::ofstream(p, std::ios::binary) << bytes;
         }},
        {"another database",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
             // A sound database, but with a table and no Z_METADATA, so it must be refused by
             // content and not by a read error.
             sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ::unlink(path().c_str());
        k.make(path());
        // Compares the logical content and the raw bytes after the first 100, the length of
        // SQLite's file header. Both files are longer than that; a shorter one would make substr
        // throw.
        const std::string before = zaz::faults::DumpDatabase(path()) + bytesOf(path()).substr(100, 4096);
        fw::ErrorPtr error;
        // Migration is allowed here, and the file must be refused even so.
        EXPECT_EQ(open(kModel, true, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), kIncompatibleStoreError);
        // Left as it was (beyond the journal mode in the header) for the
        // caller to move aside.
        EXPECT_TRUE(zaz::faults::DumpDatabase(path()) + bytesOf(path()).substr(100, 4096) == before);
    }
}

TEST_F(CoreDataTest, PassingFailuresReportTheSqliteCodeAndKeepTheFile)
{
    {
        auto ctx = std::make_shared<ManagedObjectContext>(open());
        add(*ctx, "kept");
        ASSERT_TRUE(ctx->save());
    }
    // Three ways to fail: the file cannot be opened, the write cannot be completed, or a read
    // breaks off. None of them says the file is damaged, so the code must be kStoreIOError; taking
    // it for an incompatible store could lead a caller to set aside good data.
    struct Case {
        const char* call;
        int error;
    } cases[] = {{"open", EACCES}, {"fsync", ENOSPC}, {"pread", EIO}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.call);
        fw::ErrorPtr error;
        {
            zaz::faults::Faults faults;
            faults.FailNth(k.call, 1, k.error, 1000);
            // A newer model, so opening must write.
            EXPECT_EQ(open(kModelWithNote, true, &error), nullptr);
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), kStoreIOError);
        EXPECT_NE(error->userInfo().count(kSQLiteErrorKey), 0u);
        // Opens with the older model and no migration, so besides the row it shows that the failed
        // migration did not leave the new hash behind.
        EXPECT_EQ(names(std::make_shared<ManagedObjectContext>(open())->executeFetchRequest(all())),
                  std::vector<std::string>{"kept"});
    }
}

// A crash anywhere in a commit of 30 rows leaves all of them or none; one
// anywhere in a migration leaves the old schema or the new one, rows kept.
TEST_F(CoreDataTest, ACrashAtAnyWritePointLeavesOldOrNew)
{
    // Checks first that a plain open works, before any crash is set up.
    ASSERT_NE(open(), nullptr);
    // Opens its own store each time, since the scenario has to stand alone. The result tells
    // whether the save went through.
    auto commit = [&] {
        auto ctx = std::make_shared<ManagedObjectContext>(open());
        for (int i = 0; i < 30; ++i) {
            add(*ctx, "row" + std::to_string(i));
        }
        return ctx->save();
    };
    // Each cut: a fresh store made by prepare, the scenario ended there in
    // a child, then check on what it left.
    auto sweep = [&](const std::function<void()>& prepare, const std::function<bool()>& scenario,
                     const std::function<void()>& check) {
        auto reset = [&] {
            // The -wal and -shm files go too: a log left from the round before could otherwise be
            // applied to the new database.
            for (const char* suffix : {"-wal", "-shm", ""}) {
                ::unlink((path() + suffix).c_str());
            }
            prepare();
        };
        auto result = zaz::faults::CrashAtEachCut(reset, scenario, [&](const zaz::faults::CrashPoint& cut) {
            SCOPED_TRACE(cut.Name());
            check();
        }, 16);
        // Without these two checks a sweep that found no write points, or never crashed, would
        // pass without testing anything.
        EXPECT_GT(result.points, 0);
        EXPECT_GT(result.crashes, 0);
        // The message is only evaluated when the expectation fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    };
    // The store is prepared empty, so after a crash the count must be 0 or 30; a number between
    // would mean that part of a transaction became visible.
    sweep([&] { ASSERT_NE(open(), nullptr); }, commit, [&] {
        auto rows = std::make_shared<ManagedObjectContext>(open())->executeFetchRequest(all());
        ASSERT_TRUE(rows.has_value());
        EXPECT_TRUE(rows->empty() || rows->size() == 30) << rows->size();
    });
    // The rows are committed beforehand, and only the migration is cut short.
    sweep([&] { ASSERT_TRUE(commit()); }, [&] { return open(kModelWithNote, true) != nullptr; }, [&] {
        // Exactly one of the two models opens it as it is.
        bool oldOpens = open(kModel) != nullptr;
        // Both opens have migration off, so each succeeds only if the stored hash is its own. Both
        // failing would mean a lost or mixed schema.
        bool newOpens = open(kModelWithNote) != nullptr;
        EXPECT_NE(oldOpens, newOpens);
        // Migration is allowed this time, so a store left in the old state must still be able to
        // complete it, with all 30 rows in place.
        auto rows = std::make_shared<ManagedObjectContext>(open(kModelWithNote, true))->executeFetchRequest(all());
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), 30u);
    });
}

} // namespace
} // namespace coredata_test
