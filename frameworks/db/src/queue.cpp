// The serial queue over one connection.
#include <sqlite3.h>

#include "fw_db.h"
#include "fw_log.h"
#include "registry.h"

namespace fw::db {

std::shared_ptr<DatabaseQueue> DatabaseQueue::create(const std::string& path, int* openError)
{
    std::shared_ptr<DatabaseQueue> queue(new DatabaseQueue(path));
    queue->db_ = Database::databaseWithPath(path);
    queue->db_->ownedByQueue_ = true;
    bool opened = queue->db_->open();
    if (openError != nullptr) {
        *openError = queue->db_->lastErrorCode();
    }
    return opened ? queue : nullptr;
}

DatabaseQueue::~DatabaseQueue()
{
    // Result sets may still hold the connection object: they fail from now.
    db_->close();
}

bool DatabaseQueue::enter(const char* what)
{
    if (runner_.load() == std::this_thread::get_id()) {
        SystemLog("Database queue %s: %s called from inside one of its own blocks; not run (it would wait for "
                  "itself)",
                  path_.c_str(), what);
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t ticket = nextTicket_++;
    released_.wait(lock, [&] { return serving_ == ticket; });
    runner_.store(std::this_thread::get_id());
    return true;
}

void DatabaseQueue::leave()
{
    if (db_->registration_) {
        db_->registration_->boundThread.store(std::thread::id());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    runner_.store(std::thread::id());
    ++serving_;
    released_.notify_all();
}

bool DatabaseQueue::ensureOpen()
{
    if (!db_->isOpen() && !db_->open()) {
        SystemLog("Database queue %s: the file cannot be opened again; block not run", path_.c_str());
        return false;
    }
    // While a block runs, only this thread can close the connection.
    db_->registration_->boundThread.store(std::this_thread::get_id());
    return true;
}

namespace {

// Leaves the queue however the block ends.
struct Leave {
    std::function<void()> leave;
    ~Leave() { leave(); }
};

} // namespace

bool DatabaseQueue::inDatabase(const std::function<void(Database&)>& block)
{
    // A holder may drop the queue inside the block: it stays until the end.
    auto self = shared_from_this();
    if (!enter("inDatabase")) {
        return false;
    }
    Leave leaving{[this] { leave(); }};
    if (!ensureOpen()) {
        return false;
    }
    block(*db_);
    return true;
}

bool DatabaseQueue::inTransaction(const std::function<void(Database&, bool* rollback)>& block)
{
    auto self = shared_from_this();
    if (!enter("inTransaction")) {
        return false;
    }
    Leave leaving{[this] { leave(); }};
    if (!ensureOpen() || !db_->beginTransaction()) {
        return false;
    }
    bool rollback = false;
    try {
        block(*db_, &rollback);
    } catch (...) {
        if (db_->inTransaction()) {
            db_->rollback();
        }
        throw;
    }
    if (!db_->isOpen()) {
        SystemLog("Database queue %s: the block closed the connection; nothing to commit", path_.c_str());
        return false;
    }
    if (rollback) {
        if (db_->inTransaction()) {
            db_->rollback();
        }
        return false;
    }
    if (db_->commit()) {
        return true;
    }
    // The commit's error is the one the caller wants, not the roll-back's.
    int code = db_->lastExtendedErrorCode();
    std::string message = db_->lastErrorMessage();
    if (db_->inTransaction()) {
        db_->rollback();
    }
    db_->recordFailure(code, message);
    return false;
}

size_t DatabaseQueue::callersForTesting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(nextTicket_ - serving_);
}

void DatabaseQueue::close()
{
    if (runner_.load() == std::this_thread::get_id()) {
        db_->close(); // from its own block: nothing to wait for
        return;
    }
    auto self = shared_from_this();
    if (enter("close")) {
        Leave leaving{[this] { leave(); }};
        db_->close();
    }
}

} // namespace fw::db
