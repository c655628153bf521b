// Object graph persistence over one SQLite file per store: a model read from
// a JSON ".momd" file, a coordinator that owns the store's connection, and
// contexts that track inserted, changed and deleted objects until they are
// saved in one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fw_bundle.h"
#include "fw_db.h"
#include "fw_error.h"
#include "fw_notification.h"
#include "fw_value.h"

struct sqlite3;

namespace fw::coredata {

// Error codes, in fw::kFoundationErrorDomain. A store error carries the
// SQLite result code under kSQLiteErrorKey.
inline constexpr int64_t kValidationError = 1570;        // a mandatory property is missing
inline constexpr int64_t kMergeConflictError = 133020;   // a changed row vanished (no merge policy)
inline constexpr int64_t kFetchRequestError = 134060;    // the request names what the model lacks
inline constexpr int64_t kIncompatibleStoreError = 134100; // another schema, or not a store at all
inline constexpr int64_t kStoreIOError = 134180;         // the store could not be read or written
inline constexpr const char* kSQLiteErrorKey = "NSSQLiteErrorCode";

inline constexpr const char* ContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
// User info of ContextDidSaveNotification: each a dictionary of entity name
// to the array of that entity's object ids.
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";

enum class AttributeType { String, Int64, UInt64, Double, Bool, Date, Data };

struct Attribute {
    std::string name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    std::optional<Value> defaultValue;
    bool indexed = false;
    std::string column; // "Z" + upper-case name
};

struct Entity {
    std::string name;
    std::vector<Attribute> attributes;
    std::string table; // "Z" + upper-case name

    // Index into attributes, or -1.
    int attributeIndex(const std::string& key) const;
};

class ManagedObjectModel {
public:
    // <name>.momd from the bundle; none when missing or refused (logged).
    static std::shared_ptr<const ManagedObjectModel> modelNamed(const Bundle& bundle, const std::string& name);
    // The model a file's text describes, or none (error set).
    static std::shared_ptr<const ManagedObjectModel> fromJSON(std::string_view text, ErrorPtr* error = nullptr);

    const std::vector<Entity>& entities() const { return entities_; }
    const Entity* entityNamed(const std::string& name) const;
    // Entities and attributes in name order, keys sorted, as compact JSON.
    const std::string& canonicalText() const { return canonical_; }
    // SHA-256 of canonicalText(), lower-case hex.
    const std::string& versionHash() const { return hash_; }

private:
    std::vector<Entity> entities_;
    std::string canonical_;
    std::string hash_;
};
using ManagedObjectModelPtr = std::shared_ptr<const ManagedObjectModel>;

namespace detail {
struct ContextState;
class RowBuffer;
}

// The store a coordinator opened: its file.
class PersistentStore {
public:
    explicit PersistentStore(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
using PersistentStorePtr = std::shared_ptr<PersistentStore>;

class PersistentStoreCoordinator {
public:
    struct Options {
        bool migrateAutomatically = false;
        bool inferMapping = false;
    };

    explicit PersistentStoreCoordinator(ManagedObjectModelPtr model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    // Opens (creating or migrating) the store at path. One store per
    // coordinator; a second call fails. Waits while the path's files are
    // being removed (fw::db::removeDatabaseFiles), which in turn waits for
    // this store to be removed or its coordinator to go.
    bool addSQLiteStore(const std::string& path, Options options, ErrorPtr* error = nullptr);
    const ManagedObjectModelPtr& managedObjectModel() const { return model_; }
    bool hasStore() const;
    std::vector<PersistentStorePtr> persistentStores() const;
    // Closes the store's connection; the contexts on it then fail their
    // fetches and saves with kStoreIOError. False (error set) for a store
    // this coordinator does not hold.
    bool removePersistentStore(const PersistentStorePtr& store, ErrorPtr* error = nullptr);

    // The lock every statement on the store runs under. Recursive, so the
    // holder may still fetch and save; other threads wait until it is let go.
    void lock() const { mutex_.lock(); }
    void unlock() const { mutex_.unlock(); }
    using Guard = std::lock_guard<const PersistentStoreCoordinator>;

private:
    friend class ManagedObjectContext;
    void closeLocked();

    ManagedObjectModelPtr model_;
    mutable std::recursive_mutex mutex_; // every statement on db_ runs under it
    sqlite3* db_ = nullptr;
    PersistentStorePtr store_;
    std::unique_ptr<fw::db::ConnectionRegistration> registration_;
};
using PersistentStoreCoordinatorPtr = std::shared_ptr<PersistentStoreCoordinator>;

class ManagedObjectContext;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
    // Only a context makes objects; the key lets it make them in one
    // allocation with their shared count.
    struct Made {
        explicit Made() = default;
    };

public:
    ManagedObject(Made, const Entity* entity, std::shared_ptr<detail::ContextState> state)
        : entity_(entity), state_(std::move(state))
    {
    }
    const std::string& entityName() const { return entity_->name; }
    // The store's row id: 0 until the object's first save, stable after.
    int64_t objectID() const;
    // Null for an absent value or an unknown key (logged).
    Value valueForKey(const std::string& key) const;
    // Refused (logged) for an unknown key or a value of the wrong kind.
    bool setValueForKey(const Value& value, const std::string& key);
    bool isDeleted() const;
    bool isInserted() const;

private:
    friend class ManagedObjectContext;

    // values_, made from the fetched row on first use; under the context's lock.
    const std::vector<Value>& valuesLocked() const;

    const Entity* entity_;
    std::shared_ptr<detail::ContextState> state_; // the context's lock and changed objects
    int64_t id_ = 0;
    uint64_t order_ = 0;                // insertion order of an unsaved object
    mutable std::vector<Value> values_; // what the context sees
    // While set, values_ is empty and the values are the row at rowAt_ in
    // the buffer of the fetch that read it.
    mutable std::shared_ptr<const detail::RowBuffer> row_;
    const char* rowAt_ = nullptr;
    // The store's values when last read, and which properties were changed
    // in memory since; both empty while nothing was (values_ is then what
    // the store holds), so a fetched row is held once.
    std::vector<Value> stored_;
    std::vector<bool> changed_;
    bool inserted_ = false;
    bool deleted_ = false;
};
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// A condition on one entity's attributes, built from parts, never parsed.
class Predicate {
public:
    enum class Op { Equal, NotEqual, Less, Greater, In, BeginsWith, Contains, And, Or, Not };

    static Predicate equal(std::string key, Value value);
    static Predicate notEqual(std::string key, Value value);
    static Predicate less(std::string key, Value value);
    static Predicate greater(std::string key, Value value);
    static Predicate in(std::string key, std::vector<Value> values);
    static Predicate beginsWith(std::string key, std::string text);
    static Predicate contains(std::string key, std::string text, bool caseInsensitive = false);
    static Predicate andAll(std::vector<Predicate> parts);
    static Predicate anyOf(std::vector<Predicate> parts);
    static Predicate negate(Predicate part);

    Op op() const { return op_; }
    const std::string& key() const { return key_; }
    const std::vector<Value>& values() const { return values_; }
    bool caseInsensitive() const { return caseInsensitive_; }
    const std::vector<Predicate>& parts() const { return parts_; }

private:
    Op op_ = Op::And;
    std::string key_;
    std::vector<Value> values_;
    bool caseInsensitive_ = false;
    std::vector<Predicate> parts_;
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchRequest {
    std::string entity;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    size_t fetchLimit = 0; // 0: no limit
};

enum class MergePolicy { Error, ObjectTrump };

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    explicit ManagedObjectContext(PersistentStoreCoordinatorPtr coordinator);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    const PersistentStoreCoordinatorPtr& persistentStoreCoordinator() const { return coordinator_; }

    // The coordinator's lock, for work that must see the store hold still.
    // Every call of the context takes it before the context's own lock, so
    // holding it across them is safe from any thread.
    void lock() const { coordinator_->lock(); }
    void unlock() const { coordinator_->unlock(); }
    using Guard = std::lock_guard<const ManagedObjectContext>;

    // None (logged) for an entity the model lacks.
    ManagedObjectPtr insertNewObjectForEntityForName(const std::string& entity);
    std::optional<std::vector<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request,
                                                                     ErrorPtr* error = nullptr);
    void deleteObject(const ManagedObjectPtr& object);
    bool hasChanges() const;
    // One transaction. On failure nothing is written and the changes stay.
    bool save(ErrorPtr* error = nullptr);
    void rollback();
    void setMergePolicy(MergePolicy policy);
    // Brings the saved values of another context's save into this one's
    // registered objects; properties changed here keep their values.
    void mergeChangesFromContextDidSave(const Notification& notification);

private:
    const Entity* entityOrLog(const std::string& name) const;
    ManagedObjectPtr registerRowLocked(const Entity& e, int64_t id,
                                       const std::shared_ptr<const detail::RowBuffer>& rows, const char* at);

    PersistentStoreCoordinatorPtr coordinator_;
    std::shared_ptr<detail::ContextState> state_;
};
using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

} // namespace fw::coredata
