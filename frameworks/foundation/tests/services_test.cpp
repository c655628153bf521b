/*
 * Checks the library's services: digests, random identifiers, link detection, memory figures, the
 * crash handler and observers of user defaults. Failures of the kernel are produced by a Faults
 * object, created only after the normal path has been checked. The crash cases run in child
 * processes, which report back through a file and an exit status. Tests that write files do so
 * with a TempAppRoot in scope.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "fw_json.h"
#include "fw_process.h"
#include "fw_testing.h"
#include "fw_text.h"
#include "fw_user_defaults.h"

namespace {

TEST(Crypto, DigestsMatchTheirPublishedVectors)
{
    EXPECT_EQ(fw::crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(fw::crypto::md5Hex(fw::Data(std::string("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    // HMAC-SHA1 test case 1 of its RFC: twenty 0x0b bytes and "Hi There".
    EXPECT_EQ(fw::crypto::hmacSha1Hex(std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(fw::crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // sha1() returns the raw digest where the helpers above return hex text. Its 20 bytes make six
    // groups of three and a rest of two, hence 28 base64 characters with one "=" at the end.
    const fw::Data sha1 = fw::crypto::sha1("abc");
    ASSERT_EQ(sha1.length(), 20u);
    EXPECT_EQ(sha1.base64EncodedString(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST(Crypto, UUIDsAndSaltsComeFromTheKernelGeneratorOnly)
{
    const auto first = fw::UUID::random();
    const auto second = fw::UUID::random();
    // Both are optionals, and they are dereferenced right below.
    ASSERT_TRUE(first && second);
    const std::string a = first->UUIDString();
    const std::string b = second->UUIDString();
    EXPECT_NE(a, b);
    for (const std::string& text : {a, b}) {
        // The length is asserted first because fixed positions are indexed below. 32 hex digits in
        // groups of 8, 4, 4, 4 and 12 plus four dashes make 36, with the dashes at 8, 13, 18 and
        // 23.
        ASSERT_EQ(text.size(), 36u);
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(c, '-');
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
            }
        }
        EXPECT_EQ(text[14], '4') << text;                                     // version 4
        // The variant takes the top two bits of this digit, which are 10, so the digit runs from 8
        // to B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text; // variant 1
        EXPECT_EQ(fw::UUID::fromString(text), fw::UUID::fromString(fw::format("%@", text)));
    }
    // Stored lower-case texts read back as the same identifier.
    std::string lower = a;
    for (char& c : lower) {
        // std::tolower() is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(fw::UUID::fromString(lower), first);
    // The second text has the right length of 36 but no dashes; the third has the right shape but
    // ends in G, which is no hex digit.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F0000", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G"}) {
        EXPECT_FALSE(fw::UUID::fromString(bad)) << bad;
    }
    auto salt = fw::crypto::randomBytes(32);
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->length(), 32u);

    // Without the kernel's bytes there is no identifier and no salt: nothing
    // falls back to a predictable generator.
    zaz::faults::Faults faults;
    // The fault has to stay in force for both requests below, not just for the first. It is set up
    // this late because the identifiers and the salt above need real bytes.
    faults.FailNth("getrandom", 1, EIO, 1000);
    EXPECT_FALSE(fw::UUID::random());
    EXPECT_FALSE(fw::crypto::randomBytes(16));
}

TEST(DetectFirstLink, FindsTheFirstWebLinkOnly)
{
    struct Case {
        const char* text;
        const char* url; // none: no link
        size_t offset;
        size_t length;
    };
    const Case cases[] = {
        {"go to www.x.com/a.", "http://www.x.com/a", 6, 11},
        {"see https://a.b/c?d=1, then http://e.f", "https://a.b/c?d=1", 4, 17},
        {"(HTTP://A.B/x)!", "http://A.B/x", 1, 12},
        {"file:///etc/passwd", nullptr, 0, 0},
        {"javascript:alert(1) ftp://a.b mailto:a@www.b.c", nullptr, 0, 0},
        {"xhttp://a.b and www. and https:// alone", nullptr, 0, 0},
        {"", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto match = fw::detectFirstLink(c.text);
        if (c.url == nullptr) {
            EXPECT_FALSE(match);
            // There is no match to look into, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->url.absoluteString(), c.url);
        EXPECT_EQ(match->offset, c.offset);
        EXPECT_EQ(match->length, c.length);
    }
}

TEST(ProcessInfo, ResidentMemoryIsReadThroughThePlatformLayer)
{
    std::string why;
    // The message is an out parameter for failures: it is still empty after a successful read, and
    // the second half of the test expects it to name the file that could not be opened.
    const auto bytes = fw::ProcessInfo::residentMemoryBytes(&why);
    ASSERT_TRUE(bytes);
    EXPECT_GT(*bytes, 0u);
    EXPECT_TRUE(why.empty());

    zaz::faults::Faults faults;
    // The fault is armed after the successful read, so it hits the open() of the second one.
    faults.FailNth("open", 1, EACCES);
    EXPECT_FALSE(fw::ProcessInfo::residentMemoryBytes(&why));
    EXPECT_NE(why.find("/proc/self/statm"), std::string::npos) << why;
}

void throwFwException()
{
    // Name, reason and the single entry k = 1 all come back in the handler's record, so they must
    // agree with the first row of the table below.
    throw fw::Exception("InternalInconsistency", "WARNING: rows out of step", fw::Dictionary{{"k", fw::Value(int64_t(1))}});
}
void throwRuntimeError()
{
    throw std::runtime_error("boom");
}
// An exception leaving a function that may not throw ends the process
// through std::terminate, with the exception in flight.
void escape(void (*raise)()) noexcept
{
    // The exception does not get past this function: noexcept turns it into std::terminate(), so
    // no catch block further up can take it.
    raise();
}

// The crash hook, each case in a child process whose handler writes what it
// got to a file before the process ends.
TEST(UncaughtExceptionHandler, RecordsTheExceptionOnceThenAborts)
{
    fw::testing::TempAppRoot app;
    enum class Raise { kFwException, kRuntimeError, kNoException, kHandlerThrows, kHandlerTerminates };
    struct Case {
        const char* name;
        Raise raise;
        const char* expectedName;
        const char* expectedReason;
        bool userInfo;
    };
    const Case cases[] = {
        {"an fw exception", Raise::kFwException, "InternalInconsistency", "WARNING: rows out of step", true},
        {"a standard exception", Raise::kRuntimeError, "std::runtime_error", "boom", false},
        {"terminate without an exception", Raise::kNoException, "std::terminate", "no active exception", false},
        {"a handler that throws", Raise::kHandlerThrows, "std::runtime_error", "boom", false},
        {"a handler that terminates again", Raise::kHandlerTerminates, "std::runtime_error", "boom", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The enumerator's number keeps the files apart, crash-0 to crash-4. Each case needs a
        // file of its own, since the handler appends to what it finds.
        const std::string path = app.file(std::string("crash-") + std::to_string(int(c.raise)));
        const int status = zaz::faults::RunInChild([&] {
            fw::setUncaughtExceptionHandler([&](const fw::UncaughtException& e) {
                // Appended, so a second call would show.
                std::string previous;
                if (auto old = fw::readFile(path, 1 << 20)) {
                    previous = old->bytes();
                }
                fw::Dictionary record{{"name", fw::Value(e.name)},
                                      {"reason", fw::Value(e.reason)},
                                      {"userInfo", fw::Value(e.userInfo)},
                                      {"frames", fw::Value(int64_t(e.callStackSymbols.size()))}};
                auto line = fw::JSON::write(fw::Value(record), fw::JSON::Style::compact, nullptr);
                // The record is written before the handler misbehaves below, so the cases that
                // throw or terminate leave their line as well.
                fw::writeFileAtomically(path, fw::Data(previous + line.value_or("") + "\n"), 0600);
                if (c.raise == Raise::kHandlerThrows) {
                    throw std::logic_error("from the handler");
                }
                if (c.raise == Raise::kHandlerTerminates) {
                    std::terminate();
                }
            });
            // std::terminate() does not return, so its case needs no break. The default also
            // serves the two misbehaving handlers, which is why their rows expect "boom": the
            // record is to show the first exception, not the one from the handler.
            switch (c.raise) {
            case Raise::kFwException:
                escape(&throwFwException);
                break;
            case Raise::kNoException:
                std::terminate();
            default:
                escape(&throwRuntimeError);
            }
        });
        // RunInChild() gives death by a signal as 128 plus its number, so this expects the abort
        // even when the handler itself throws or terminates.
        EXPECT_EQ(status, 128 + SIGABRT);
        auto written = fw::readFile(path, 1 << 20);
        ASSERT_TRUE(written);
        const std::string& text = written->bytes();
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text; // one call, no loop
        auto parsed = fw::JSON::parse(fw::Data(text.substr(0, text.size() - 1)), {}, nullptr);
        ASSERT_TRUE(parsed && parsed->asDictionary()) << text;
        const fw::Dictionary& record = *parsed->asDictionary();
        EXPECT_EQ(record.at("name").stringValue(), c.expectedName);
        EXPECT_EQ(record.at("reason").stringValue(), c.expectedReason);
        EXPECT_GT(record.at("frames").longLongValue(), 0);
        const fw::Dictionary* info = record.at("userInfo").asDictionary();
        // Without any user info the record still holds a dictionary, just an empty one.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size(), c.userInfo ? 1u : 0u);
        if (c.userInfo) {
            EXPECT_EQ(info->at("k").longLongValue(), 1);
        }
    }
}

TEST(UserDefaultsObserver, IsCalledAfterEveryWriteOfItsKeyOutsideTheStoresLock)
{
    fw::testing::TempAppRoot app;
    auto defaults = fw::UserDefaults::standardUserDefaults();
    std::vector<fw::Value> seen;
    std::vector<std::string> order;
    std::thread::id calledOn;
    auto token = defaults->addObserverForKey("keyUseMobileNetwork", [&](const fw::Value& value) {
        seen.push_back(value);
        order.push_back("first");
        calledOn = std::this_thread::get_id();
        // Reading and writing defaults from inside the block must not
        // deadlock.
        EXPECT_EQ(defaults->objectForKey("keyUseMobileNetwork").value_or(fw::Value()), value);
        // This writes another key, so the block does not call itself again. The stored number is
        // the count of calls so far, which makes it 3 after the three writes below.
        defaults->setObject(fw::Value(int64_t(seen.size())), "observerWrites");
    });
    auto second = defaults->addObserverForKey("keyUseMobileNetwork", [&](const fw::Value&) { order.push_back("second"); });
    defaults->addObserverForKey("otherKey", [&](const fw::Value&) { order.push_back("other"); });

    ASSERT_TRUE(defaults->setObject(fw::Value(true), "keyUseMobileNetwork"));
    ASSERT_TRUE(defaults->synchronize());
    // The removal succeeds only if synchronize() really wrote the file.
    ASSERT_TRUE(fw::FileManager::defaultManager()->removeItem(defaults->path()));
    // The key already holds true, yet the observer is called again: each write counts, not each
    // change.
    ASSERT_TRUE(defaults->setObject(fw::Value(true), "keyUseMobileNetwork"));
    defaults->removeObjectForKey("keyUseMobileNetwork");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], fw::Value(true));
    EXPECT_EQ(seen[1], fw::Value(true));
    // Removing the key reaches the observer as a null value.
    EXPECT_TRUE(seen[2].isNull());
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first", "second"}));
    EXPECT_EQ(defaults->integerForKey("observerWrites"), 3);

    defaults->removeObserver(second);
    std::thread worker([&] { defaults->setObject(fw::Value(false), "keyUseMobileNetwork"); });
    // The id has to be read before join(), after which the thread object no longer has one.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    // Observers run on the thread that writes, before setObject() returns. The join lets this
    // thread read calledOn and order without a lock.
    EXPECT_EQ(calledOn, workerId);
    EXPECT_EQ(order.back(), "first");
    EXPECT_EQ(order.size(), 7u);

    defaults->removeObserver(token);
    // Setting the value the key holds calls its observer and leaves the
    // store clean: synchronize() writes nothing.
    ASSERT_TRUE(defaults->synchronize());
    // The missing file serves as the probe: a store with something to save would create it again
    // in the synchronize() below.
    ASSERT_TRUE(fw::FileManager::defaultManager()->removeItem(defaults->path()));
    int quiet = 0;
    defaults->addObserverForKey("keyUseMobileNetwork", [&](const fw::Value&) { ++quiet; });
    ASSERT_TRUE(defaults->setObject(fw::Value(false), "keyUseMobileNetwork"));
    EXPECT_EQ(quiet, 1);
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_FALSE(fw::FileManager::defaultManager()->fileExists(defaults->path(), nullptr));

    // Two observers are still registered here, and their blocks refer to local variables, so they
    // must be gone before the test returns. If the one on "otherKey" had survived, the write below
    // would make the order eight entries long.
    fw::UserDefaults::resetForTesting(defaults->path());
    fw::UserDefaults::standardUserDefaults()->setObject(fw::Value(true), "otherKey");
    EXPECT_EQ(order.size(), 7u); // the reset dropped every observer
}

} // namespace
