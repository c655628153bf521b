// The document store: cloud-document records (VQDocument) kept as objects of
// the entity "VQDocumentEntity" in the store "VQDocument". Every operation
// works on the calling thread's context and ends a write with a commit.
// Remote URLs are kept without their session parameters ("serviceTicket",
// "sessionHandle"); whoever opens one adds them at that time.
#pragma once

#include <string>
#include <vector>

#include "fw_coredata.h"
#include "fw_value.h"
#include "vq_thread_safe_database_manager.h"
#include "yub_data_classes.h"

class VQNDatabaseManager : public VQThreadSafeDatabaseManager {
public:
    static constexpr const char* kLogClass = "VQNDatabaseManager";
    static constexpr const char* kEntity = "VQDocumentEntity";
    // The file-type number that selects every type.
    static constexpr int kAllTypes = 4;

    // The process's store, made once (also under concurrent first calls).
    static VQNDatabaseManager& defaultManager();

    bool addDocument(const VQDocument& document);
    // One commit for the whole list.
    bool addDocuments(const std::vector<VQDocument>& documents);
    // Every record of the document's entry name takes its changing fields;
    // false when none matched or the fetch or the commit failed.
    bool updateDocument(const VQDocument& document);
    // Removes the first record of that name (the oldest); true when none
    // matched, false when the fetch or the commit failed.
    bool removeVQDocumentWithEntryName(const std::string& entryName);
    // True for an empty store; false when the fetch or the commit failed.
    bool removeAllObjects();

    // Queries. A failed fetch gives an empty list and fills the error when
    // one is asked for. Lists hold VQDocument records, or with raw the
    // store's own objects (fw::coredata::ManagedObject, for the calling
    // thread only), each as a Value::object.
    std::vector<VQDocument> getVQDocuments(fw::ErrorPtr* error = nullptr);
    fw::Array getVQDocumentsSortByColumn(int column, bool ascending, bool raw, fw::ErrorPtr* error = nullptr);
    std::vector<VQDocument> getVQDocuments(const fw::coredata::Predicate& filter, int column, bool ascending,
                                           fw::ErrorPtr* error = nullptr);
    // Ascending when ascending is 0, descending otherwise.
    fw::Array getDocumentsWithType(int64_t type, int column, int ascending, bool raw, fw::ErrorPtr* error = nullptr);

    static void copyVQDocument(const VQDocument& document, fw::coredata::ManagedObject& toCore);
    static void copyCore(const fw::coredata::ManagedObject& core, VQDocument& toVQDocument);
    static std::vector<VQDocument> copyCoreArrayToDocArray(const std::vector<fw::coredata::ManagedObjectPtr>& objects);
    // The attribute a sort column names; "fileRemoteUrl" outside 0 to 26.
    static std::string getColumnName(int column);
    // The URL's text without its "serviceTicket" and "sessionHandle" query
    // parameters.
    static std::string storedUrlText(const fw::URL& url);

private:
    std::optional<std::vector<fw::coredata::ManagedObjectPtr>> fetch(std::optional<fw::coredata::Predicate> filter,
                                                                     int column, bool ascending, fw::ErrorPtr* error);
    static fw::Array listOf(const std::vector<fw::coredata::ManagedObjectPtr>& objects, bool raw);
};
