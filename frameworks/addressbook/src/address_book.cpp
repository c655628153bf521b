// Access to the address book and its people. The answer to an access
// request comes on a worker thread: the caller on the main thread waits for
// it with a deadline, so an answer through the main queue would never come.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fw_addressbook.h"
#include "fw_dispatch.h"

namespace fw::addressbook {

namespace {

// Decides whether the process may see the contacts and, when it may, reads them from the file. The
// status has two sources: an answer kept for the whole process behind one mutex, and the
// environment setting, consulted while there is no answer. A request takes the current status and
// the test answer on the caller's thread, then settles and reports the result on a worker. Reading
// people checks the status first and passes the file's bytes on to the vCard reader.
struct Switches {
    std::mutex mutex;
    std::optional<AuthorizationStatus> answered;
    AddressBook::TestAnswer answer = AddressBook::TestAnswer::grant;
};

Switches& switches()
{
    static Switches s;
    return s;
}

AuthorizationStatus settingStatus()
{
    const char* raw = std::getenv("ZAZ_CONTACTS_ACCESS");
    if (raw == nullptr || *raw == '\0') {
        return AuthorizationStatus::notDetermined;
    }
    static const std::pair<const char*, AuthorizationStatus> names[] = {
        {"notDetermined", AuthorizationStatus::notDetermined}, {"0", AuthorizationStatus::notDetermined},
        {"restricted", AuthorizationStatus::restricted},       {"1", AuthorizationStatus::restricted},
        {"denied", AuthorizationStatus::denied},               {"2", AuthorizationStatus::denied},
        {"authorized", AuthorizationStatus::authorized},       {"3", AuthorizationStatus::authorized},
    };
    for (const auto& [name, status] : names) {
        // The match is exact and case-sensitive: "3" gives authorized, while "Authorized" matches
        // nothing and ends as not determined with a log line.
        if (std::strcmp(raw, name) == 0) {
            return status;
        }
    }
    SystemLog("ZAZ_CONTACTS_ACCESS \"%s\" is none of notDetermined, restricted, denied, authorized; not "
              "determined is used",
              raw);
    return AuthorizationStatus::notDetermined;
}

} // namespace

std::shared_ptr<AddressBook> AddressBook::create(ErrorPtr* /*error*/)
{
    return std::make_shared<AddressBook>();
}

AuthorizationStatus AddressBook::authorizationStatus()
{
    Switches& s = switches();
    {
        // The lock ends with this block, so the environment is read, and a bad value logged,
        // without holding it.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.answered) {
            return *s.answered;
        }
    }
    return settingStatus();
}

void AddressBook::requestAccess(AccessCompletion completion)
{
    // Has to come before the lock below: authorizationStatus takes the same mutex, which is not
    // recursive.
    const AuthorizationStatus now = authorizationStatus();
    TestAnswer answer;
    {
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        answer = s.answer;
    }
    // The completion is dropped uncalled here; the caller's deadline is what ends its wait.
    if (now == AuthorizationStatus::notDetermined && answer == TestAnswer::never) {
        return;
    }
    dispatch::globalQueue().async([now, answer, completion = std::move(completion)] {
        AuthorizationStatus status = now;
        if (status == AuthorizationStatus::notDetermined) {
            status = answer == TestAnswer::grant ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
            Switches& s = switches();
            // Released at the end of this block, before the completion runs, so the completion may
            // itself ask for the status.
            std::lock_guard<std::mutex> lock(s.mutex);
            // Two requests can both have started undetermined. The first to get here fixes the
            // answer and the other reports it: after a stored grant, a request carrying deny still
            // reports authorized.
            if (!s.answered) {
                s.answered = status;
            }
            status = *s.answered;
        }
        const bool granted = status == AuthorizationStatus::authorized;
        ErrorPtr error;
        if (!granted) {
            Dictionary info;
            info[kLocalizedDescriptionKey] = std::string("The user denied access to the contacts.");
            error = Error::make("fw.addressbook", 1, info);
        }
        if (completion) {
            completion(granted, error);
        }
    });
}

std::string AddressBook::contactsPath()
{
    const char* setting = std::getenv("ZAZ_CONTACTS");
    if (setting != nullptr && *setting != '\0') {
        return path::standardizingPath(setting);
    }
    return FileManager::applicationRoot() + "/contacts.vcf";
}

std::vector<Person> AddressBook::copyArrayOfAllPeople() const
{
    if (authorizationStatus() != AuthorizationStatus::authorized) {
        return {};
    }
    const VCardLimits limits;
    const std::string file = contactsPath();
    if (!FileManager::defaultManager()->fileExists(file)) {
        return {};
    }
    ErrorPtr error;
    std::optional<Data> data = readFile(file, limits.maxFileBytes, &error);
    // A failed read and a file over the limit look the same here, so the log line names both
    // causes.
    if (!data) {
        SystemLog("contacts: the file cannot be read or is larger than %zu bytes", limits.maxFileBytes);
        return {};
    }
    return readVCards(data->bytes(), limits).people;
}

void AddressBook::setAccessAnswerForTesting(TestAnswer answer)
{
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answer = answer;
}

void AddressBook::resetForTesting()
{
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answered.reset();
    s.answer = TestAnswer::grant;
}

} // namespace fw::addressbook
