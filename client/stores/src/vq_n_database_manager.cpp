/*
 * Keeps document records in a local object store and converts them to and from VQDocument values.
 * Writes go through copyVQDocument, or a narrower field list for updates, into the managed object
 * context and reach the store at commit(); most reads go through fetch() and come back through
 * copyCore. Column numbers passed by callers become sort keys through one table, and URLs lose
 * their session parameters before they are stored. The methods depend on the context that
 * managedObjectContext() gives, and report failure when there is none. defaultManager() opens the
 * store before it hands out the shared instance.
 */
#include "vq_n_database_manager.h"

#include <string.h>
#include <strings.h>

#include <array>
#include <mutex>

#include "client_log.h"
#include "fw_log.h"

using fw::coredata::FetchRequest;
using fw::coredata::ManagedObject;
using fw::coredata::ManagedObjectPtr;
using fw::coredata::Predicate;

namespace {

// The position in this table is the column number that callers pass to getColumnName, so
// reordering or inserting entries changes the meaning of numbers already in use; 9, for example,
// is "entryName", the default sort of this code. The same 27 keys are written by copyVQDocument
// and read by copyCore, so a new column has to be added in all three places.
const std::array<const char*, 27> kColumns = {"thumbRemoteUrl",
                                              "fileRemoteUrl",
                                              "size",
                                              "recordLocation",
                                              "recordId",
                                              "modifyTime",
                                              "modifyDisplayTime",
                                              "mimeType",
                                              "entryType",
                                              "entryName",
                                              "datasetName",
                                              "datasetId",
                                              "createTime",
                                              "createDisplayTime",
                                              "deleteTime",
                                              "deleteDisplayTime",
                                              "objectId",
                                              "fileName",
                                              "fileType",
                                              "deviceId",
                                              "deviceName",
                                              "compId",
                                              "numOfRevisions",
                                              "revision",
                                              "updateDevice",
                                              "isConflict",
                                              "version"};

// An unset number becomes an empty value rather than 0, so that numberOf can give back unset and a
// real 0 stays distinct from it.
fw::Value number(const std::optional<int64_t>& value)
{
    return value ? fw::Value(*value) : fw::Value();
}

std::optional<int64_t> numberOf(const ManagedObject& core, const char* key)
{
    return core.valueForKey(key).asInt64();
}

// A missing text reads as "", so after a read the caller can't tell an absent text from an empty
// one, unlike numbers and URLs, which stay unset.
std::string textOf(const ManagedObject& core, const char* key)
{
    return core.valueForKey(key).asString().value_or(std::string());
}

// Every URL on its way into a record passes here, so that storedUrlText is applied on adding and
// on updating alike.
fw::Value urlText(const std::optional<fw::URL>& url)
{
    return url ? fw::Value(VQNDatabaseManager::storedUrlText(*url)) : fw::Value();
}

std::optional<fw::URL> urlOf(const ManagedObject& core, const char* key)
{
    std::optional<std::string> text = core.valueForKey(key).asString();
    return text ? fw::URL::fromString(*text) : std::nullopt;
}

// Takes one "name=value" piece of a query and compares the whole name, ignoring case.
// "SESSIONHANDLE=9" matches; "sessionHandleX=9" does not, because its name has 14 characters
// against 13. A piece without '=' is all name.
bool isSessionParameter(std::string_view parameter)
{
    const std::string_view name = parameter.substr(0, parameter.find('='));
    for (const char* secret : {"serviceTicket", "sessionHandle"}) {
        // The view isn't null-terminated, so the lengths are compared first and the comparison is
        // bounded by that length. Without the length test, a shorter name such as "session" would
        // match as a prefix.
        if (name.size() == strlen(secret) && strncasecmp(name.data(), secret, name.size()) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The first caller creates and opens the store while other threads wait in call_once, so none of
// them gets a reference to a store that is still being opened.
VQNDatabaseManager& VQNDatabaseManager::defaultManager()
{
    static std::once_flag once;
    static VQNDatabaseManager* store = nullptr;
    std::call_once(once, [] {
        // Lives for the whole run, as the threads that use it may.
        store = new VQNDatabaseManager();
        store->initWithDatabaseName("VQDocument");
    });
    return *store;
}

// Any number outside 0 to 26 falls back to "fileRemoteUrl", so a wrong column gives a different
// order and not an error.
std::string VQNDatabaseManager::getColumnName(int column)
{
    return column >= 0 && column < int(kColumns.size()) ? kColumns[column] : "fileRemoteUrl";
}

// Gives the URL text without the query parameters that isSessionParameter picks out, so a URL read
// back from the store lacks them. The other parameters keep their order and spelling, and the
// fragment is kept. For example, "x/f?a=1&sessionHandle=9&b=2#p" becomes "x/f?a=1&b=2#p".
std::string VQNDatabaseManager::storedUrlText(const fw::URL& url)
{
    const std::string& text = url.absoluteString();
    const size_t query = text.find('?');
    if (query == std::string::npos) {
        return text;
    }
    // The search starts at the '?', and the fragment is cut off before the split so that it
    // doesn't become part of the last parameter. In the example above, '?' is at 3 and '#' at 27,
    // which leaves 27 - 3 - 1 = 23 characters of parameters.
    const size_t fragment = text.find('#', query);
    const std::string_view parameters(text.data() + query + 1,
                                      (fragment == std::string::npos ? text.size() : fragment) - query - 1);
    std::string kept;
    size_t start = 0;
    // Each pass handles one piece and moves past its '&'. The last piece sets end to the size, so
    // start becomes size + 1 and the loop ends; start equal to the size is still valid for substr
    // and gives an empty piece.
    while (start <= parameters.size()) {
        size_t end = parameters.find('&', start);
        if (end == std::string_view::npos) {
            end = parameters.size();
        }
        const std::string_view parameter = parameters.substr(start, end - start);
        // Empty pieces, as in "a=1&&b=2" or after a trailing '&', are dropped too, so the result
        // can differ from the input even when it held no session parameter.
        if (!parameter.empty() && !isSessionParameter(parameter)) {
            kept += kept.empty() ? "" : "&";
            kept += parameter;
        }
        start = end + 1;
    }
    std::string stored = text.substr(0, query);
    // When nothing is kept the '?' goes as well: "x/f?serviceTicket=7" is stored as "x/f".
    if (!kept.empty()) {
        stored += "?" + kept;
    }
    if (fragment != std::string::npos) {
        stored += text.substr(fragment);
    }
    return stored;
}

// Overwrites all 27 columns, and unset numbers and URLs clear what the record held. updateDocument
// therefore doesn't use it, as it changes only some of the fields.
void VQNDatabaseManager::copyVQDocument(const VQDocument& d, ManagedObject& core)
{
    core.setValueForKey(d.createDisplayTime(), "createDisplayTime");
    core.setValueForKey(number(d.createTime()), "createTime");
    core.setValueForKey(d.datasetId(), "datasetId");
    core.setValueForKey(d.datasetName(), "datasetName");
    core.setValueForKey(d.deleteDisplayTime(), "deleteDisplayTime");
    core.setValueForKey(number(d.deleteTime()), "deleteTime");
    core.setValueForKey(fw::Value(d.deviceId()), "deviceId");
    core.setValueForKey(d.deviceName(), "deviceName");
    core.setValueForKey(d.entryName(), "entryName");
    core.setValueForKey(d.entryType(), "entryType");
    core.setValueForKey(d.fileName(), "fileName");
    core.setValueForKey(urlText(d.fileRemoteUrl()), "fileRemoteUrl");
    core.setValueForKey(number(d.fileType()), "fileType");
    core.setValueForKey(d.mimeType(), "mimeType");
    core.setValueForKey(d.modifyDisplayTime(), "modifyDisplayTime");
    core.setValueForKey(number(d.modifyTime()), "modifyTime");
    core.setValueForKey(d.objectId(), "objectId");
    core.setValueForKey(d.recordId(), "recordId");
    core.setValueForKey(d.recordLocation(), "recordLocation");
    core.setValueForKey(number(d.size()), "size");
    core.setValueForKey(urlText(d.thumbRemoteUrl()), "thumbRemoteUrl");
    // compId is signed in the document but unsigned in the record; copyCore casts it back, so the
    // two casts must be changed together.
    core.setValueForKey(d.compId() ? fw::Value(uint64_t(*d.compId())) : fw::Value(), "compId");
    core.setValueForKey(number(d.numOfRevisions()), "numOfRevisions");
    core.setValueForKey(number(d.revision()), "revision");
    core.setValueForKey(number(d.updateDevice()), "updateDevice");
    // The document's number is reduced to a flag: a value of 5 is stored as true and comes back
    // from copyCore as 1.
    core.setValueForKey(fw::Value(d.isConflict() != 0), "isConflict");
    core.setValueForKey(number(d.version()), "version");
}

// The reverse of copyVQDocument. It sets every mapped field, so a document that is reused keeps no
// old values in them; a missing deviceId reads as 0 and a missing isConflict as 0.
void VQNDatabaseManager::copyCore(const ManagedObject& core, VQDocument& d)
{
    d.setCreateDisplayTime(textOf(core, "createDisplayTime"));
    d.setCreateTime(numberOf(core, "createTime"));
    d.setDatasetId(textOf(core, "datasetId"));
    d.setDatasetName(textOf(core, "datasetName"));
    d.setDeleteDisplayTime(textOf(core, "deleteDisplayTime"));
    d.setDeleteTime(numberOf(core, "deleteTime"));
    d.setDeviceId(core.valueForKey("deviceId").asUInt64().value_or(0));
    d.setDeviceName(textOf(core, "deviceName"));
    d.setEntryName(textOf(core, "entryName"));
    d.setEntryType(textOf(core, "entryType"));
    d.setFileName(textOf(core, "fileName"));
    d.setFileRemoteUrl(urlOf(core, "fileRemoteUrl"));
    d.setFileType(numberOf(core, "fileType"));
    d.setMimeType(textOf(core, "mimeType"));
    d.setModifyDisplayTime(textOf(core, "modifyDisplayTime"));
    d.setModifyTime(numberOf(core, "modifyTime"));
    d.setObjectId(textOf(core, "objectId"));
    d.setRecordId(textOf(core, "recordId"));
    d.setRecordLocation(textOf(core, "recordLocation"));
    d.setSize(numberOf(core, "size"));
    d.setThumbRemoteUrl(urlOf(core, "thumbRemoteUrl"));
    std::optional<uint64_t> compId = core.valueForKey("compId").asUInt64();
    d.setCompId(compId ? std::optional<int64_t>(int64_t(*compId)) : std::nullopt);
    d.setNumOfRevisions(numberOf(core, "numOfRevisions"));
    d.setRevision(numberOf(core, "revision"));
    d.setUpdateDevice(numberOf(core, "updateDevice"));
    d.setIsConflict(core.valueForKey("isConflict").asBool().value_or(false) ? 1 : 0);
    d.setVersion(numberOf(core, "version"));
}

// Keeps the order of the input, so a sorted fetch gives a sorted result. The pointers must not be
// null, as each is dereferenced unchecked.
std::vector<VQDocument> VQNDatabaseManager::copyCoreArrayToDocArray(const std::vector<ManagedObjectPtr>& objects)
{
    std::vector<VQDocument> documents(objects.size());
    for (size_t i = 0; i < objects.size(); i++) {
        copyCore(*objects[i], documents[i]);
    }
    return documents;
}

// Inserts without looking for a record of the same entryName, so adding a document twice asks for
// two records. That is why the update and remove methods have to cope with duplicates.
bool VQNDatabaseManager::addDocument(const VQDocument& document)
{
    auto context = managedObjectContext();
    ManagedObjectPtr core = context ? context->insertNewObjectForEntityForName(kEntity) : nullptr;
    if (!core) {
        return false;
    }
    copyVQDocument(document, *core);
    fw::ErrorPtr error;
    if (!commit(&error)) {
        fw::SystemLog("addDocument: %s", error ? error->localizedDescription().c_str() : "");
        return false;
    }
    return true;
}

bool VQNDatabaseManager::addDocuments(const std::vector<VQDocument>& documents)
{
    YUBLOG("Adding %zu documents", documents.size());
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    for (const VQDocument& document : documents) {
        ManagedObjectPtr core = context->insertNewObjectForEntityForName(kEntity);
        if (!core) {
            return false;
        }
        copyVQDocument(document, *core);
    }
    // One commit after the loop covers the whole batch, and its result decides the return value
    // for all the documents together.
    fw::ErrorPtr error;
    if (!commit(&error)) {
        YUBLOG("addDocuments failed: %s", error ? error->localizedDescription().c_str() : "");
        return false;
    }
    return true;
}

// Matches by entryName and writes the same values to every record of that name. Fields not listed
// in the loop, such as the dataset, MIME type and creation times, keep their stored values. False
// also means that no record matched, not just that the store failed.
bool VQNDatabaseManager::updateDocument(const VQDocument& d)
{
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    FetchRequest request{kEntity, Predicate::equal("entryName", d.entryName()), {}, 0};
    fw::ErrorPtr fetchError;
    auto found = context->executeFetchRequest(request, &fetchError);
    noteStoreFailure(fetchError);
    if (!found || found->empty()) {
        return false;
    }
    for (const ManagedObjectPtr& core : *found) {
        core->setValueForKey(number(d.numOfRevisions()), "numOfRevisions");
        core->setValueForKey(fw::Value(d.deviceId()), "deviceId");
        core->setValueForKey(d.objectId(), "objectId");
        core->setValueForKey(number(d.revision()), "revision");
        core->setValueForKey(number(d.size()), "size");
        core->setValueForKey(number(d.modifyTime()), "modifyTime");
        core->setValueForKey(urlText(d.thumbRemoteUrl()), "thumbRemoteUrl");
        core->setValueForKey(urlText(d.fileRemoteUrl()), "fileRemoteUrl");
        core->setValueForKey(number(d.updateDevice()), "updateDevice");
        core->setValueForKey(d.deviceName(), "deviceName");
        core->setValueForKey(d.fileName(), "fileName");
        // An unset version leaves the stored one alone, whereas the other optional fields here are
        // cleared when unset.
        if (d.version()) {
            core->setValueForKey(fw::Value(*d.version()), "version");
        }
        core->setValueForKey(fw::Value(d.isConflict() != 0), "isConflict");
    }
    fw::ErrorPtr error;
    if (!commit(&error)) {
        fw::SystemLog("updateDocument: %s", error ? error->localizedDescription().c_str() : "");
        return false;
    }
    return true;
}

// Removes at most one record per call, so duplicates of the name remain. With records whose object
// ids order as 7, 3 and 5, the one with 3 is deleted.
bool VQNDatabaseManager::removeVQDocumentWithEntryName(const std::string& entryName)
{
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    FetchRequest request{kEntity, Predicate::equal("entryName", entryName), {}, 0};
    fw::ErrorPtr fetchError;
    auto found = context->executeFetchRequest(request, &fetchError);
    noteStoreFailure(fetchError);
    if (!found) {
        return false;
    }
    // The first found is the oldest record of that name.
    ManagedObjectPtr first;
    // The request names no sort order, so the lowest object id is searched for here and not taken
    // from the front of the list. The name is compared again so that only an exact match can be
    // chosen.
    for (const ManagedObjectPtr& core : *found) {
        if (textOf(*core, "entryName") == entryName && (!first || core->objectID() < first->objectID())) {
            first = core;
        }
    }
    // Nothing to remove counts as success; false is left for a store that can't be opened, read or
    // committed.
    if (!first) {
        return true;
    }
    context->deleteObject(first);
    return commit();
}

bool VQNDatabaseManager::removeAllObjects()
{
    auto context = managedObjectContext();
    if (!context) {
        return false;
    }
    // The sort column has no effect on the outcome here, since every fetched record is deleted;
    // the deletions then share one commit.
    auto all = fetch(std::nullopt, 9, true, nullptr);
    if (!all) {
        return false;
    }
    for (const ManagedObjectPtr& core : *all) {
        context->deleteObject(core);
    }
    fw::ErrorPtr error;
    const bool committed = commit(&error);
    YUBLOG("removeAllObjects: %s", error ? error->localizedDescription().c_str() : "(null)");
    return committed;
}

// Returns none when the store can't be opened, and an empty list when it was read but nothing
// matched. The caller's error is written only on a failure and is otherwise left as it was, so it
// should start out null. A null error pointer is allowed.
std::optional<std::vector<ManagedObjectPtr>> VQNDatabaseManager::fetch(std::optional<Predicate> filter, int column,
                                                                       bool ascending, fw::ErrorPtr* error)
{
    auto context = managedObjectContext();
    if (!context) {
        if (error) {
            *error = fw::Error::make(fw::kFoundationErrorDomain, fw::coredata::kStoreIOError,
                                     "The store " + databaseName() + " cannot be opened.");
        }
        return std::nullopt;
    }
    FetchRequest request{kEntity, std::move(filter), {{getColumnName(column), ascending}}, 0};
    fw::ErrorPtr failure;
    auto found = context->executeFetchRequest(request, &failure);
    noteStoreFailure(failure);
    if (failure && error) {
        *error = failure;
    }
    return found;
}

// With raw set, the list holds the fetched records themselves, so a change made to one is seen by
// whoever else shares it. Otherwise each entry is a separate VQDocument that can be changed
// without touching the record.
fw::Array VQNDatabaseManager::listOf(const std::vector<ManagedObjectPtr>& objects, bool raw)
{
    fw::Array list;
    list.reserve(objects.size());
    for (const ManagedObjectPtr& core : objects) {
        if (raw) {
            list.push_back(fw::Value::object(core));
        } else {
            auto document = std::make_shared<VQDocument>();
            copyCore(*core, *document);
            list.push_back(fw::Value::object(document));
        }
    }
    return list;
}

// Sorted by entryName, ascending. A failure also gives an empty list, so a caller that needs to
// tell it from an empty store must pass error and look at it.
std::vector<VQDocument> VQNDatabaseManager::getVQDocuments(fw::ErrorPtr* error)
{
    auto found = fetch(std::nullopt, 9, true, error);
    return found ? copyCoreArrayToDocArray(*found) : std::vector<VQDocument>();
}

fw::Array VQNDatabaseManager::getVQDocumentsSortByColumn(int column, bool ascending, bool raw, fw::ErrorPtr* error)
{
    auto found = fetch(std::nullopt, column, ascending, error);
    return found ? listOf(*found, raw) : fw::Array();
}

std::vector<VQDocument> VQNDatabaseManager::getVQDocuments(const Predicate& filter, int column, bool ascending,
                                                           fw::ErrorPtr* error)
{
    auto found = fetch(filter, column, ascending, error);
    return found ? copyCoreArrayToDocArray(*found) : std::vector<VQDocument>();
}

// Unlike the bool of the other queries, ascending is a number here: 0 sorts upwards and any other
// value downwards.
fw::Array VQNDatabaseManager::getDocumentsWithType(int64_t type, int column, int ascending, bool raw,
                                                   fw::ErrorPtr* error)
{
    std::optional<Predicate> filter;
    // For kAllTypes the filter stays unset and fetch returns records of every type, including
    // those without a fileType.
    if (type != kAllTypes) {
        filter = Predicate::equal("fileType", fw::Value(type));
    }
    auto found = fetch(filter, column, ascending == 0, error);
    // The logged count is 0 both for a failed fetch and for one that matched nothing; error tells
    // them apart.
    YUBLOG("type %lld: %zu documents", (long long)type, found ? found->size() : size_t(0));
    return found ? listOf(*found, raw) : fw::Array();
}
