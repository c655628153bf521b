// The download queue: requests, the three operation queues, the in-memory
// tables, the operations' notifications, cancelling and deleting.
#include <algorithm>
#include <set>
#include <typeinfo>

#include "app_log.h"
#include "download_folders.h"
#include "fw_dispatch.h"
#include "fw_file.h"
#include "qx_download_manager.h"

namespace {

using fw::db::Sql;

std::mutex& sharedMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<QXDownloadManager>& sharedSlot()
{
    static std::shared_ptr<QXDownloadManager>* slot = new std::shared_ptr<QXDownloadManager>();
    return *slot;
}

std::string textOf(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it != info.end() ? it->second.stringValue() : std::string();
}

int64_t integerOf(const fw::Dictionary& info, const char* key)
{
    auto it = info.find(key);
    return it != info.end() ? it->second.longLongValue() : 0;
}

fw::ErrorPtr errorOf(const fw::Dictionary& info)
{
    auto it = info.find("error");
    return it != info.end() ? it->second.asObject<fw::Error>() : nullptr;
}

// The insert of `rows` rows of a bulk request, made once per count.
const Sql& bulkInsert(size_t rows)
{
    static std::mutex mutex;
    static std::map<size_t, Sql>* made = new std::map<size_t, Sql>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made->find(rows);
    if (it == made->end()) {
        Sql sql = "INSERT INTO ZDOWNLOAD (ZOBJECTID, ZSTATUS, ZURL, ZOFFLINE, ZFILEPATH, ZPRIORITY, ZCONTENTSIZE) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)";
        for (size_t i = 1; i < rows; ++i) {
            sql = sql + ", (?, ?, ?, ?, ?, ?, ?)";
        }
        it = made->emplace(rows, sql).first;
    }
    return it->second;
}

// The read-back of the keys of `ids` ids of a bulk request, made once per
// count.
const Sql& bulkReadBack(size_t ids)
{
    static std::mutex mutex;
    static std::map<size_t, Sql>* made = new std::map<size_t, Sql>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made->find(ids);
    if (it == made->end()) {
        Sql sql = "SELECT Z_PK, ZOBJECTID, ZPRIORITY FROM ZDOWNLOAD WHERE ZOBJECTID IN (?";
        for (size_t i = 1; i < ids; ++i) {
            sql = sql + ", ?";
        }
        it = made->emplace(ids, sql + ")").first;
    }
    return it->second;
}

} // namespace

// ---- Start-up -----------------------------------------------------------------

std::shared_ptr<QXDownloadManager> QXDownloadManager::sharedQXDownloadManager()
{
    std::lock_guard<std::mutex> lock(sharedMutex());
    if (!sharedSlot()) {
        std::shared_ptr<QXDownloadManager> manager(new QXDownloadManager());
        manager->startUp();
        sharedSlot() = manager;
    }
    return sharedSlot();
}

void QXDownloadManager::installAppView()
{
    AppViews::installDownloadManager(sharedQXDownloadManager());
}

std::vector<std::string> QXDownloadManager::resetForTesting()
{
    std::shared_ptr<QXDownloadManager> manager;
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        manager = std::move(sharedSlot());
    }
    std::vector<std::string> running;
    if (!manager) {
        return running;
    }
    for (const auto& center : {fw::NotificationCenter::defaultCenter()}) {
        for (fw::ObserverToken token : manager->observers_) {
            center->removeObserver(token);
        }
    }
    for (const auto& queue : {manager->highQ_, manager->normalQ_, manager->lowQ_}) {
        for (const auto& op : downloads(queue)) {
            cancelAndClose(op);
        }
        queue->setSuspended(false);
        if (!queue->waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(kResetWaitSeconds))) {
            for (const auto& op : downloads(queue)) {
                running.push_back(op->getObjectId());
            }
        }
    }
    if (manager->databaseQueue_) {
        manager->databaseQueue_->close();
    }
    return running;
}

QXDownloadManager::QXDownloadManager()
    : lowQ_(std::make_shared<fw::OperationQueue>()),
      normalQ_(std::make_shared<fw::OperationQueue>()),
      highQ_(std::make_shared<fw::OperationQueue>())
{
    lowQ_->setMaxConcurrentOperationCount(1);
    normalQ_->setMaxConcurrentOperationCount(5);
    highQ_->setMaxConcurrentOperationCount(1);
}

QXDownloadManager::~QXDownloadManager()
{
    for (fw::ObserverToken token : observers_) {
        fw::NotificationCenter::defaultCenter()->removeObserver(token);
    }
}

void QXDownloadManager::startUp()
{
    auto center = fw::NotificationCenter::defaultCenter();
    std::weak_ptr<QXDownloadManager> weak = weak_from_this();
    auto observe = [&](const char* name, void (QXDownloadManager::*handler)(const fw::Notification&)) {
        observers_.push_back(center->addObserverForName(name, nullptr, [weak, handler](const fw::Notification& n) {
            if (auto self = weak.lock()) {
                ((*self).*handler)(n);
            }
        }));
    };
    observe(QXNotificationPreError, &QXDownloadManager::preDownloadError);
    observe(QXNotificationPreComplete, &QXDownloadManager::preDownloadComplete);
    observe(QXNotificationPreProgressUpdate, &QXDownloadManager::preProgressUpdate);
    observe(kQXPowerModeChangeNotification, &QXDownloadManager::handlePowerModeChange);
    observe(kQXDeviceChangeNotification, &QXDownloadManager::handleDeviceChange);

    const std::string path = fw::path::appendingPathComponent(documentDir(), "Download.sqlite");
    const bool existed = fw::FileManager::defaultManager()->fileExists(path);
    databaseQueue_ = fw::db::DatabaseQueue::create(path);
    if (!databaseQueue_) {
        VQLLOG("cannot open the download store");
        // An empty store in memory keeps every later statement harmless.
        databaseQueue_ = fw::db::DatabaseQueue::create(":memory:");
    }
    // The table is made whenever it is missing, also in a file that exists
    // without it; the upgrade of old rows follows.
    databaseQueue_->inDatabase([](fw::db::Database& db) {
        db.executeUpdate("CREATE TABLE IF NOT EXISTS ZDOWNLOAD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                         "ZCONTENTSIZE INTEGER, ZOFFLINE INTEGER, ZPRIORITY INTEGER, ZSTATUS INTEGER, ZFILEPATH "
                         "VARCHAR, ZOBJECTID VARCHAR, ZURL VARCHAR)");
    });
    if (existed && AppViews::engineManager()->serviceType() == 1) {
        upgradeDBForPhoto();
    }
    loadTables();
    timeoutInterval_ = 60.0;
}

// ---- Tables ---------------------------------------------------------------------

int32_t QXDownloadManager::normalised(int32_t priority)
{
    return priority == kQXPriorityNormal ? kQXPriorityNormal
           : priority == kQXPriorityHigh ? kQXPriorityHigh
                                         : kQXPriorityLow;
}

QXDownloadManager::Table& QXDownloadManager::table(int32_t priority)
{
    const int32_t p = normalised(priority);
    return p == kQXPriorityNormal ? normal_ : p == kQXPriorityHigh ? high_ : low_;
}

const QXDownloadManager::Table& QXDownloadManager::table(int32_t priority) const
{
    return const_cast<QXDownloadManager*>(this)->table(priority);
}

const VQDownloadItem* QXDownloadManager::Table::find(const std::string& objectId) const
{
    auto it = items_.find(objectId);
    return it != items_.end() ? &it->second : nullptr;
}

void QXDownloadManager::Table::index(const Entry& entry)
{
    if (!entry.second.filePath) {
        return;
    }
    auto [bucket, made] = holders_.try_emplace(std::string_view(*entry.second.filePath));
    if (made) {
        bucket->second.first = &entry;
    } else {
        bucket->second.more.push_back(&entry);
    }
}

void QXDownloadManager::Table::unindex(const Entry& entry)
{
    if (!entry.second.filePath) {
        return;
    }
    auto bucket = holders_.find(*entry.second.filePath);
    if (bucket == holders_.end()) {
        return;
    }
    Holders& held = bucket->second;
    if (held.first != &entry) {
        held.more.erase(std::remove(held.more.begin(), held.more.end(), &entry), held.more.end());
        return;
    }
    if (held.more.empty()) {
        holders_.erase(bucket);
        return;
    }
    // The key views the leaving item's path: it moves to the next holder's.
    auto node = holders_.extract(bucket);
    node.mapped().first = node.mapped().more.front();
    node.mapped().more.erase(node.mapped().more.begin());
    node.key() = *node.mapped().first->second.filePath;
    holders_.insert(std::move(node));
}

void QXDownloadManager::Table::put(VQDownloadItem item)
{
    auto [it, inserted] = items_.try_emplace(item.objectId);
    if (!inserted) {
        unindex(*it);
    }
    it->second = std::move(item);
    index(*it);
}

bool QXDownloadManager::Table::update(const std::string& objectId, const std::function<void(VQDownloadItem&)>& change)
{
    auto it = items_.find(objectId);
    if (it == items_.end()) {
        return false;
    }
    // Out of the index while `change` may move its path.
    unindex(*it);
    change(it->second);
    index(*it);
    return true;
}

void QXDownloadManager::Table::erase(const std::string& objectId)
{
    auto it = items_.find(objectId);
    if (it != items_.end()) {
        unindex(*it);
        items_.erase(it);
    }
}

std::vector<VQDownloadItem> QXDownloadManager::Table::extract(const std::function<bool(const VQDownloadItem&)>& pick)
{
    std::vector<VQDownloadItem> taken;
    for (auto it = items_.begin(); it != items_.end();) {
        if (pick(it->second)) {
            unindex(*it);
            taken.push_back(std::move(it->second));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void QXDownloadManager::Table::take(Table& other)
{
    // Moved, the nodes of both maps stay where they are, and the index with
    // them.
    items_ = std::move(other.items_);
    holders_ = std::move(other.holders_);
    other.items_.clear();
    other.holders_.clear();
}

void QXDownloadManager::Table::clear()
{
    holders_.clear();
    items_.clear();
}

bool QXDownloadManager::Table::forEachHolder(std::string_view path,
                                             const std::function<bool(const Entry&)>& visit) const
{
    auto bucket = holders_.find(path);
    if (bucket == holders_.end()) {
        return true;
    }
    if (!visit(*bucket->second.first)) {
        return false;
    }
    for (const Entry* entry : bucket->second.more) {
        if (!visit(*entry)) {
            return false;
        }
    }
    return true;
}

void QXDownloadManager::Table::forEachFile(
    const std::function<void(std::string_view path, size_t holders)>& visit) const
{
    for (const auto& [path, held] : holders_) {
        visit(path, 1 + held.more.size());
    }
}

bool QXDownloadManager::Table::anyHolds(std::string_view path, const std::function<bool(const Entry&)>& test) const
{
    return !forEachHolder(path, [&](const Entry& entry) { return !test(entry); });
}

const VQDownloadItem* QXDownloadManager::Table::firstHolder(std::string_view path) const
{
    const Entry* first = nullptr;
    forEachHolder(path, [&](const Entry& entry) {
        const int64_t key = entry.second.primaryKey.value_or(INT64_MAX);
        const int64_t firstKey = first != nullptr ? first->second.primaryKey.value_or(INT64_MAX) : 0;
        if (first == nullptr || key < firstKey || (key == firstKey && entry.first < first->first)) {
            first = &entry;
        }
        return true;
    });
    return first != nullptr ? &first->second : nullptr;
}

bool QXDownloadManager::updateItem(int32_t priority, const std::string& objectId,
                                   const std::function<void(VQDownloadItem&)>& change)
{
    Table& t = table(priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.update(objectId, change);
}

void QXDownloadManager::putItem(const VQDownloadItem& item)
{
    Table& t = table(item.priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    t.put(item);
}

std::shared_ptr<const VQDownloadItem> QXDownloadManager::getVQDownloadItemByObjectId(const std::string& objectId,
                                                                                     int32_t priority)
{
    const Table& t = table(priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    const VQDownloadItem* item = t.find(objectId);
    return item != nullptr ? std::make_shared<const VQDownloadItem>(*item) : nullptr;
}

std::shared_ptr<const VQDownloadItem> QXDownloadManager::getVQDownloadItemByObjectID(const std::string& objectId)
{
    for (int32_t priority : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
        if (auto item = getVQDownloadItemByObjectId(objectId, priority)) {
            return item;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<const VQDownloadItem>> QXDownloadManager::getVQDownloadItemsByPriority(int32_t priority)
{
    std::vector<std::shared_ptr<const VQDownloadItem>> out;
    {
        const Table& t = table(priority);
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const auto& [id, item] : t.items()) {
            out.push_back(std::make_shared<const VQDownloadItem>(item));
        }
    }
    // Items without a row come last, in object-id order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const int64_t ka = a->primaryKey.value_or(INT64_MAX);
        const int64_t kb = b->primaryKey.value_or(INT64_MAX);
        return ka < kb;
    });
    return out;
}

std::shared_ptr<const VQDownloadItem> QXDownloadManager::getVQDownloadItemByFilePath(const std::string& path,
                                                                                     int32_t priority)
{
    const Table& t = table(priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    const VQDownloadItem* item = t.firstHolder(path);
    return item != nullptr ? std::make_shared<const VQDownloadItem>(*item) : nullptr;
}

void QXDownloadManager::removeVQDownloadItemFromCacheByObjectID(const std::string& objectId, int32_t priority)
{
    Table& t = table(priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    t.erase(objectId);
}

std::optional<fw::URL> QXDownloadManager::isFileDownloadedByObjectId(const std::string& objectId)
{
    return isFileDownloadedByVQDownloadItem(getVQDownloadItemByObjectID(objectId));
}

std::optional<fw::URL> QXDownloadManager::isFileDownloadedByVQDownloadItem(
    const std::shared_ptr<const VQDownloadItem>& item)
{
    if (!item || item->status != 1 || !item->filePath) {
        return std::nullopt;
    }
    if (holdsItsFile(*item)) {
        return fw::URL::fileURL(*item->filePath);
    }
    updateItem(item->priority, item->objectId, [](VQDownloadItem& it) { it.status = -1; });
    return std::nullopt;
}

std::shared_ptr<QXDownloadOperation> QXDownloadManager::runningOperation(const std::string& objectId)
{
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        if (auto op = findDownload(queue, [&](const QXDownloadOperation& download) {
                return download.getObjectId() == objectId && !download.isCancelled();
            })) {
            return op;
        }
    }
    return nullptr;
}

bool QXDownloadManager::pathHeld(const std::string& path, const std::string& objectId, std::optional<int32_t> priority,
                                 bool completeOnly)
{
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        if (findDownload(queue, [&](const QXDownloadOperation& download) {
                return !download.isCancelled() && download.getObjectId() != objectId &&
                       download.getDownloadFilePath() == path;
            })) {
            return true;
        }
    }
    for (int32_t p : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
        const bool ownTable = priority && normalised(*priority) == p;
        const Table& t = table(p);
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.anyHolds(path, [&](const Table::Entry& entry) {
                return (entry.first != objectId || (priority && !ownTable)) &&
                       (!completeOnly || entry.second.status == 1);
            })) {
            return true;
        }
    }
    return false;
}

bool QXDownloadManager::holdsItsFile(const VQDownloadItem& item)
{
    if (!item.filePath) {
        return false;
    }
    std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(*item.filePath);
    if (!attributes || attributes->type != fw::FileType::regular ||
        (item.contentSize > 0 && static_cast<int64_t>(attributes->size) != item.contentSize)) {
        return false;
    }
    return isNameOfObject(fw::path::lastPathComponent(*item.filePath), item.objectId) ||
           !pathHeld(*item.filePath, item.objectId, std::nullopt, true);
}

int32_t QXDownloadManager::getStatusByObjectId(const std::string& objectId)
{
    if (auto item = getVQDownloadItemByObjectID(objectId)) {
        return item->status;
    }
    std::vector<VQDownloadItem> rows = queryDownloadItemsByObjectID(objectId);
    return rows.empty() ? -1 : rows.front().status;
}

int32_t QXDownloadManager::getStatusByObjectId(const std::string& objectId, int32_t priority)
{
    auto item = getVQDownloadItemByObjectId(objectId, priority);
    return item ? item->status : -1;
}

int32_t QXDownloadManager::getStatusByObjectId(const std::string& objectId,
                                               const std::shared_ptr<fw::OperationQueue>& queue)
{
    auto op = getOperationByObjectId(objectId, queue);
    return op ? op->getDownloadStatus() : -1;
}

uint32_t QXDownloadManager::getActiveCountWithPriority(int32_t priority)
{
    const Table& t = table(priority);
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<uint32_t>(
        std::count_if(t.items().begin(), t.items().end(), [](const auto& entry) { return entry.second.status != 1; }));
}

uint32_t QXDownloadManager::getActiveCount(const std::shared_ptr<fw::OperationQueue>& queue)
{
    auto ops = queue->operations();
    return static_cast<uint32_t>(
        std::count_if(ops.begin(), ops.end(), [](const auto& op) { return !op->isCancelled(); }));
}

fw::ErrorPtr QXDownloadManager::operatorError() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return operatorError_;
}

void QXDownloadManager::setOperatorError(fw::ErrorPtr error)
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    operatorError_ = std::move(error);
}

// ---- Queues -----------------------------------------------------------------------

std::shared_ptr<fw::OperationQueue> QXDownloadManager::getOperationQ(int32_t priority) const
{
    const int32_t p = normalised(priority);
    return p == kQXPriorityNormal ? normalQ_ : p == kQXPriorityHigh ? highQ_ : lowQ_;
}

int32_t QXDownloadManager::getDownloadPriority(const std::shared_ptr<fw::OperationQueue>& queue) const
{
    return queue == highQ_ ? kQXPriorityHigh : queue == normalQ_ ? kQXPriorityNormal : kQXPriorityLow;
}

std::vector<std::shared_ptr<QXDownloadOperation>> QXDownloadManager::downloads(
    const std::shared_ptr<fw::OperationQueue>& queue)
{
    std::vector<std::shared_ptr<QXDownloadOperation>> out;
    for (const auto& op : queue->operations()) {
        if (auto download = std::dynamic_pointer_cast<QXDownloadOperation>(op)) {
            out.push_back(std::move(download));
        }
    }
    return out;
}

std::shared_ptr<QXDownloadOperation>
QXDownloadManager::findDownload(const std::shared_ptr<fw::OperationQueue>& queue,
                                const std::function<bool(const QXDownloadOperation&)>& test)
{
    // Looked at in place: a request asks this of every queue, and a full
    // queue holds 64 operations.
    // The class is final: its own type is the whole test.
    for (const auto& op : queue->operations()) {
        const fw::Operation* base = op.get();
        if (base != nullptr && typeid(*base) == typeid(QXDownloadOperation) &&
            test(static_cast<const QXDownloadOperation&>(*base))) {
            return std::static_pointer_cast<QXDownloadOperation>(op);
        }
    }
    return nullptr;
}

std::shared_ptr<QXDownloadOperation>
QXDownloadManager::getOperationByObjectId(const std::string& objectId, const std::shared_ptr<fw::OperationQueue>& queue)
{
    return findDownload(queue, [&](const QXDownloadOperation& download) { return download.getObjectId() == objectId; });
}

bool QXDownloadManager::waitUntilAllOperationsAreFinished()
{
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        queue->waitUntilAllOperationsAreFinished(fw::Date::now().dateByAddingTimeInterval(365.0 * 24 * 3600));
    }
    return operatorError() == nullptr;
}

std::optional<std::string> QXDownloadManager::fullURL(const std::string& text)
{
    std::optional<fw::URL> service = AppViews::engineManager()->getLocalHostUrl();
    std::optional<uint16_t> port = service ? service->port() : std::nullopt;
    if (text.find("http") != std::string::npos) {
        std::optional<fw::URL> url = fw::URL::fromString(text);
        if (!url) {
            return std::nullopt;
        }
        if (port && url->port() == port) {
            return text;
        }
        if (url->host() == "127.0.0.1") {
            if (!port) {
                return std::nullopt;
            }
            return url->scheme() + "://" + url->host() + ":" + std::to_string(*port) + modifyURL(*url);
        }
        return text;
    }
    if (!port) {
        return std::nullopt;
    }
    return "http://127.0.0.1:" + std::to_string(*port) + text;
}

std::shared_ptr<QXDownloadOperation> QXDownloadManager::addOperationWithObjectId(
    const std::string& objectId, const std::string& url, const std::string& filePath, bool offline,
    const std::optional<std::string>& requestCode, int64_t contentSize,
    const std::optional<fw::HTTPHeaderFields>& extraHeader, int32_t priority)
{
    auto op = makeOperation(objectId, url, filePath, offline, requestCode, contentSize, extraHeader, priority);
    if (op) {
        addOperationQueue(op, priority);
    }
    return op;
}

std::shared_ptr<QXDownloadOperation> QXDownloadManager::makeOperation(
    const std::string& objectId, const std::string& url, const std::string& filePath, bool offline,
    const std::optional<std::string>& requestCode, int64_t contentSize,
    const std::optional<fw::HTTPHeaderFields>& extraHeader, int32_t priority)
{
    if (url.empty()) {
        return nullptr;
    }
    // A full queue answers before the URL is built or its operations are
    // looked at: a bulk request meets it for every item past the 64th.
    std::shared_ptr<fw::OperationQueue> queue = getOperationQ(priority);
    if (queue->operationCount() >= kMaxOperationsPerQueue) {
        return nullptr;
    }
    std::optional<std::string> full = fullURL(url);
    std::optional<fw::URL> remote = full ? fw::URL::fromString(*full) : std::nullopt;
    if (!remote) {
        VQLLOG("no URL to download %@ from", objectId);
        return nullptr;
    }
    const int32_t status = getStatusByObjectId(objectId, queue);
    if (status != -1 && status != 4) {
        return nullptr;
    }
    const std::string name = checkFileNameLength(fw::path::lastPathComponent(filePath));
    const std::string path = fw::path::appendingPathComponent(folderFor(offline), name);
    // A name without the object's key comes from a store of an older
    // version, where two objects could be given one file: it is not
    // written while another object runs or holds it.
    if (!isNameOfObject(name, objectId) && pathHeld(path, objectId, std::nullopt)) {
        VQLLOG("the file of %@ belongs to another download: not started", objectId);
        return nullptr;
    }
    // A resume after the folders were cleared makes them again.
    ensureFolder(offline);
    auto op = QXDownloadOperation::initWithURL(*remote, objectId, path, contentSize, extraHeader, requestCode, offline,
                                               priority);
    op->setTimeout(timeoutInterval_.load());
    return op;
}

bool QXDownloadManager::addOperationQueue(const std::shared_ptr<QXDownloadOperation>& operation, int32_t priority)
{
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        auto other = getOperationByObjectId(operation->getObjectId(), queue);
        if (other && !other->isCancelled()) {
            return false;
        }
    }
    const int32_t p = normalised(priority);
    operation->setThreadPriority(p == kQXPriorityHigh ? 0.65 : p == kQXPriorityNormal ? 0.5 : 0.35);
    std::shared_ptr<fw::OperationQueue> queue = getOperationQ(priority);
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        currentQ_ = queue;
    }
    return queue->addOperation(operation);
}

// ---- Requests -------------------------------------------------------------------------

bool QXDownloadManager::downloadURLWithBlocks(const std::optional<fw::URL>& url,
                                              const std::optional<std::string>& objectId,
                                              const std::optional<std::string>& fileName, bool offline,
                                              int64_t contentSize, int32_t priority,
                                              const std::optional<std::string>& requestCode, QXProgressBlock progress,
                                              QXCompletionBlock completion)
{
    return requestDownload(url, objectId, fileName, offline, contentSize, priority, std::nullopt, requestCode, true,
                           true, std::move(progress), std::move(completion));
}

bool QXDownloadManager::downloadURL(const VQDownloadRequestItem& request, DownloadCompletion completion)
{
    std::optional<fw::URL> url = request.url ? fw::URL::fromString(*request.url) : std::nullopt;
    return downloadURLWithBlocks(url, request.objectId, request.fileName, request.offline,
                                 static_cast<int64_t>(request.contentSize), request.priority, request.requestCode,
                                 nullptr, std::move(completion));
}

bool QXDownloadManager::downloadURL(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                                    const std::optional<std::string>& fileName, bool offline, int64_t contentSize,
                                    int32_t priority, const std::optional<fw::HTTPHeaderFields>& extraHeader,
                                    const std::optional<std::string>& requestCode, bool bySavingData)
{
    return requestDownload(url, objectId, fileName, offline, contentSize, priority, extraHeader, requestCode,
                           bySavingData, false, nullptr, nullptr);
}

bool QXDownloadManager::requestDownload(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                                        const std::optional<std::string>& fileName, bool offline, int64_t contentSize,
                                        int32_t priority, const std::optional<fw::HTTPHeaderFields>& extraHeader,
                                        const std::optional<std::string>& requestCode, bool bySavingData,
                                        bool withBlocks, QXProgressBlock progress, QXCompletionBlock completion,
                                        qx_download::OpenFolders* folders)
{
    std::optional<std::optional<fw::URL>> answerNow;
    bool made = false;
    {
        std::unique_lock<std::recursive_mutex> lock(requestMutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            ++requestsWaiting_;
            lock.lock();
            --requestsWaiting_;
        }
        made = queueRequest(url, objectId, fileName, offline, contentSize, priority, extraHeader, requestCode,
                            bySavingData, withBlocks, progress, completion, folders, &answerNow);
    }
    if (answerNow && completion) {
        completion(*answerNow);
    }
    return made;
}

bool QXDownloadManager::queueRequest(const std::optional<fw::URL>& url, const std::optional<std::string>& objectId,
                                     const std::optional<std::string>& fileName, bool offline, int64_t contentSize,
                                     int32_t priority, const std::optional<fw::HTTPHeaderFields>& extraHeader,
                                     const std::optional<std::string>& requestCode, bool bySavingData, bool withBlocks,
                                     QXProgressBlock& progress, QXCompletionBlock& completion,
                                     qx_download::OpenFolders* folders,
                                     std::optional<std::optional<fw::URL>>* answerNow)
{
    // Joins the object's running download; true when the caller's request
    // is settled by it (answered now or later, or there is nothing to
    // answer), false when that download was cancelled meanwhile.
    const auto joinRunning = [&](const std::shared_ptr<QXDownloadOperation>& running) {
        if (!withBlocks || !completion) {
            return true;
        }
        std::optional<fw::URL> outcome;
        switch (running->join(completion, &outcome)) {
        case QXDownloadOperation::Join::waiting:
            return true;
        case QXDownloadOperation::Join::ended:
            *answerNow = outcome;
            return true;
        case QXDownloadOperation::Join::refused:
            break;
        }
        return false;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!url) {
            return false;
        }
        if (priority == kQXPriorityLow && lowQ_->isSuspended() && getActiveCountWithPriority(kQXPriorityLow) == 0) {
            lowQ_->setSuspended(false);
            for (const auto& op : downloads(lowQ_)) {
                if (op->isExecuting()) {
                    op->setPause(false);
                }
            }
        }
        const std::string id = objectId && !objectId->empty() ? *objectId : url->absoluteString();
        std::shared_ptr<const VQDownloadItem> existing = getVQDownloadItemByObjectId(id, priority);
        const bool complete = existing && existing->status == 1;
        // The object runs already (in this queue or another): its file and
        // its items are that download's, and this request changes nothing
        // but hears that download's outcome.
        if (std::shared_ptr<QXDownloadOperation> running = complete ? nullptr : runningOperation(id)) {
            // A download whose file was deleted since it started (the kept
            // copy removed while it came down) ends with no file: joined, this
            // request would hear of a file that is not there and its row
            // would be marked complete for nothing. It goes, and the request
            // gets a download of its own.
            if (running->fileRemoved()) {
                cancelAndClose(running);
                continue;
            }
            if (joinRunning(running)) {
                return false;
            }
            continue; // cancelled meanwhile: asked again
        }
        const std::string stored = modifyURL(*url);
        // A bulk request (the one caller with open folders) hands the local
        // name its row was written with: made again, a name whose key reads
        // as its extension ("photo." gives "photo.-<key>") would get a
        // second key and the file would not be the row's.
        const std::string name = folders && fileName
                                     ? *fileName
                                     : localFileName(id, checkFileNameLength(fileName && !fileName->empty()
                                                                                 ? *fileName
                                                                                 : generateLocalFileNameForURL(*url)));
        const std::string directory = folderFor(offline);
        const std::string path = fw::path::appendingPathComponent(directory, name);
        auto files = fw::FileManager::defaultManager();
        const auto exists = [&] { return folders ? folders->contains(offline, name) : files->fileExists(path); };

        if (exists()) {
            bool matches = false;
            if (contentSize != 0) {
                auto owner = getVQDownloadItemByFilePath(path, priority);
                matches = owner && owner->contentSize == contentSize;
            } else {
                matches = existing && existing->url == stored;
            }
            // A file that another download or item holds is never taken
            // from under it.
            if (!matches && !pathHeld(path, id, priority)) {
                files->removeItem(path);
            }
        }
        if (complete) {
            // The item's own file answers, also one named by an older
            // version; one that was replaced or is gone is fetched again.
            if (holdsItsFile(*existing)) {
                const std::string held = *existing->filePath;
                if (withBlocks) {
                    *answerNow = fw::URL::fileURL(held);
                } else {
                    fw::Dictionary info;
                    info["objectId"] = fw::Value(id);
                    info["remoteURL"] = fw::Value(*url);
                    info["filePath"] = fw::Value(fw::URL::fileURL(held));
                    info["requestCode"] = requestCode ? fw::Value(*requestCode) : fw::Value();
                    fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnComplete,
                                                                                  shared_from_this(), info);
                }
                return false;
            }
            updateItem(priority, id, [](VQDownloadItem& item) { item.status = -1; });
            if (!withBlocks) {
                bySavingData = true;
            }
            continue; // asked again, now for a missing file
        }
        bool made = false;
        if (existing) {
            updateItem(priority, id, [&](VQDownloadItem& item) { item.filePath = path; });
        } else {
            VQDownloadItem item;
            item.objectId = id;
            item.status = 3;
            item.url = stored;
            item.offline = offline;
            item.filePath = path;
            item.priority = normalised(priority);
            item.contentSize = contentSize;
            item.progress = 0;
            putItem(item);
            made = true;
            if (priority == kQXPriorityLow && bySavingData) {
                saveDataURL(url->absoluteString(), id, 3, contentSize, name, offline, priority);
            }
        }
        auto op = makeOperation(id, stored, name, offline, requestCode, contentSize,
                                withBlocks ? std::nullopt : extraHeader, priority);
        if (!op) {
            return false;
        }
        if (withBlocks) {
            // Copies: a refused operation never runs, and its caller's completion
            // joins the holder instead.
            op->setBlockMethod(progress, completion);
        }
        // An operation refused because another queue holds the object id
        // never runs: the caller hears NO, the item made for it goes again,
        // and a completion hears the holder's outcome.
        if (!addOperationQueue(op, priority)) {
            if (made) {
                removeVQDownloadItemFromCacheByObjectID(id, priority);
            }
            std::shared_ptr<QXDownloadOperation> holder = runningOperation(id);
            if (!holder || joinRunning(holder)) {
                return false;
            }
            continue;
        }
        return true;
    }
    return false;
}

void QXDownloadManager::downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>& requests)
{
    struct Entry {
        std::optional<fw::URL> url;
        std::string objectId;
        std::string fileName;
    };
    std::vector<Entry> entries;
    entries.reserve(requests.size());
    for (const VQDownloadRequestItem& request : requests) {
        Entry entry;
        entry.url = request.url ? fw::URL::fromString(*request.url) : std::nullopt;
        entry.objectId = !request.objectId.empty() ? request.objectId : request.url.value_or("");
        // The row, the item and every later request use one checked name.
        entry.fileName = localFileName(
            entry.objectId, checkFileNameLength(request.fileName && !request.fileName->empty()
                                                    ? *request.fileName
                                                    : (entry.url ? generateLocalFileNameForURL(*entry.url) : "")));
        entries.push_back(std::move(entry));
    }
    // The whole bulk is one request: no other caller makes an item or an
    // operation for one of its objects between its rows and its requests.
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    databaseQueue_->inTransaction([&](fw::db::Database& db, bool*) {
        for (size_t start = 0; start < requests.size(); start += kBulkBatch) {
            const size_t end = std::min(requests.size(), start + kBulkBatch);
            std::vector<fw::Value> values;
            size_t rows = 0;
            for (size_t i = start; i < end; ++i) {
                if (!entries[i].url || getVQDownloadItemByObjectID(entries[i].objectId)) {
                    continue;
                }
                const VQDownloadRequestItem& r = requests[i];
                values.insert(values.end(), {fw::Value(entries[i].objectId), fw::Value(3),
                                             fw::Value(modifyURL(*entries[i].url)), fw::Value(r.offline),
                                             fw::Value(entries[i].fileName), fw::Value(r.priority),
                                             fw::Value(static_cast<long long>(r.contentSize))});
                ++rows;
            }
            if (rows > 0) {
                db.executeUpdate(bulkInsert(rows), values);
            }
        }
        qx_download::OpenFolders folders(cachePath(), offlinePath());
        for (size_t i = 0; i < requests.size(); ++i) {
            const VQDownloadRequestItem& r = requests[i];
            std::optional<fw::HTTPHeaderFields> headers;
            if (r.extraHeader) {
                headers.emplace();
                for (const auto& [field, value] : *r.extraHeader) {
                    (*headers)[field] = value;
                }
            }
            requestDownload(entries[i].url, entries[i].objectId, entries[i].fileName, r.offline,
                            static_cast<int64_t>(r.contentSize), r.priority, headers, r.requestCode, false, false,
                            nullptr, nullptr, &folders);
        }
        // The ids bound in batches like the rows instead of filling a
        // temporary table: a batch that reads an id reads all its rows, in
        // key order, so its last row still wins.
        for (size_t start = 0; start < entries.size(); start += kBulkBatch) {
            const size_t end = std::min(entries.size(), start + kBulkBatch);
            std::vector<fw::Value> ids;
            ids.reserve(end - start);
            for (size_t i = start; i < end; ++i) {
                ids.emplace_back(entries[i].objectId);
            }
            auto rows = db.executeQuery(bulkReadBack(ids.size()), ids);
            while (rows && rows->next()) {
                const int64_t key = rows->int64ForColumnIndex(0);
                updateItem(rows->intForColumnIndex(2), rows->stringForColumnIndex(1).value_or(""),
                           [key](VQDownloadItem& item) { item.primaryKey = key; });
            }
        }
    });
}

size_t QXDownloadManager::resumeRows(std::optional<int32_t> priority, bool includeErrors)
{
    size_t queued = 0;
    std::set<int32_t> full;
    std::vector<std::pair<std::string, int32_t>> finished;
    // Rows of any priority fill up to three queues, rows of one priority one.
    const size_t queues = priority ? 1 : 3;
    std::function<void(const VQDownloadItem&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        hook = resumeRowHook_;
    }
    // A request between reading a row and queueing it would find nothing
    // running, make an item, a row and an operation of its own and then be
    // refused, unanswered, its item taken from the pass's operation.
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    forEachUnfinishedRow(priority, includeErrors, [&](const VQDownloadItem& row) {
        if (hook) {
            hook(row);
        }
        const int32_t p = normalised(row.priority);
        if (full.count(p) != 0) {
            return true;
        }
        if (getOperationQ(p)->operationCount() >= kMaxOperationsPerQueue) {
            full.insert(p); // only a full queue ends the pass for its priority
            return full.size() < queues;
        }
        // A row behind a complete download (stores of older versions left a
        // bulk row of the normal or high queue unfinished beside the row its
        // completion added) asks for nothing: it is marked complete instead
        // of being fetched again at every resume.
        std::shared_ptr<const VQDownloadItem> item = getVQDownloadItemByObjectId(row.objectId, p);
        if (item && item->status == 1 && holdsItsFile(*item)) {
            finished.emplace_back(row.objectId, row.priority);
            return true;
        }
        // A row that cannot start (its object id already runs) is skipped.
        auto op = makeOperation(row.objectId, row.url, row.filePath.value_or(""), row.offline, std::nullopt,
                                row.contentSize, std::nullopt, row.priority);
        if (!op) {
            return true;
        }
        // A row stored since the start (a bulk row whose request joined
        // another download) or one whose item went with a cancel of its
        // queue gets the item a start would load from it, before its
        // download can end: the download is listed, its completion marks it
        // and its file is held.
        if (!item) {
            putItem(row);
        }
        if (addOperationQueue(op, row.priority)) {
            ++queued;
        } else if (!item) {
            removeVQDownloadItemFromCacheByObjectID(row.objectId, p);
        }
        return true;
    });
    for (const auto& [objectId, rowPriority] : finished) {
        setStatusOfRows(objectId, 1, rowPriority);
    }
    return queued;
}

void QXDownloadManager::setResumeRowHookForTesting(std::function<void(const VQDownloadItem&)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex_);
    resumeRowHook_ = std::move(hook);
}

bool QXDownloadManager::resumeDownloadIncludingErrorStatusItem(bool includeErrors)
{
    resumeRows(std::nullopt, includeErrors);
    return true;
}

bool QXDownloadManager::resumeDownloadWithPriority(int32_t priority, bool includeErrors)
{
    resumeRows(priority, includeErrors);
    return true;
}

// ---- The operations' notifications ------------------------------------------------

void QXDownloadManager::preProgressUpdate(const fw::Notification& notification)
{
    const fw::Dictionary& info = notification.userInfo;
    const std::string objectId = textOf(info, "objectId");
    const int32_t progress = static_cast<int32_t>(integerOf(info, "progress"));
    const int32_t priority = static_cast<int32_t>(integerOf(info, "priority"));
    updateItem(priority, objectId, [progress](VQDownloadItem& item) { item.progress = progress; });
    if (priority == kQXPriorityLow) {
        std::vector<VQDownloadItem> rows = queryDownloadItemsByObjectID(objectId);
        if (!rows.empty()) {
            std::shared_ptr<fw::OperationQueue> current;
            {
                std::lock_guard<std::mutex> lock(currentMutex_);
                current = currentQ_;
            }
            auto op = current ? getOperationByObjectId(objectId, current) : nullptr;
            if (rows.front().contentSize <= 0 && op) {
                const int64_t size = op->getContentSize();
                databaseQueue_->inDatabase([&](fw::db::Database& db) {
                    db.executeUpdate("UPDATE ZDOWNLOAD SET ZCONTENTSIZE = ? WHERE ZOBJECTID = ?",
                                     {static_cast<long long>(size), objectId});
                });
                updateItem(priority, objectId, [size](VQDownloadItem& item) { item.contentSize = size; });
            }
            updateItem(priority, objectId, [](VQDownloadItem& item) { item.status = 0; });
        }
    }
    fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnProgressUpdate, shared_from_this(),
                                                                  info);
}

void QXDownloadManager::preDownloadError(const fw::Notification& notification)
{
    setOperatorError(errorOf(notification.userInfo));
    VQLLOG("download error for %@", textOf(notification.userInfo, "filePath"));
    fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnError, shared_from_this(),
                                                                  notification.userInfo);
}

void QXDownloadManager::preDownloadComplete(const fw::Notification& notification)
{
    const fw::Dictionary& info = notification.userInfo;
    fw::ErrorPtr error = errorOf(info);
    setOperatorError(error);
    const std::string objectId = textOf(info, "objectId");
    const int32_t priority = static_cast<int32_t>(integerOf(info, "priority"));
    // A download whose file was deleted while it ran took its item and rows
    // with it: the item and rows there now belong to a later request, whose
    // own download marks them, and no complete row is stored for a file that
    // is gone. Cancelled by that request as it ended, nobody hears of it.
    // (The sender is posted as the operation's base.)
    const auto operation =
        std::dynamic_pointer_cast<QXDownloadOperation>(std::static_pointer_cast<fw::Operation>(notification.object));
    const bool fileLost = operation && operation->fileRemoved();
    if (fileLost) {
        // nothing of the store or the tables is its own any more
    } else if (error) {
        VQLLOG("download of %@ failed: %lld %@", objectId, static_cast<long long>(error->code()), error->domain());
        if (priority == kQXPriorityLow) {
            setStatusOfRows(objectId, 5);
        }
        updateItem(priority, objectId, [](VQDownloadItem& item) { item.status = 5; });
    } else {
        const int64_t size = integerOf(info, "contentSize");
        auto file = info.find("filePath");
        const std::string written = file != info.end() && file->second.asURL()
                                        ? fw::path::lastPathComponent(file->second.asURL()->path())
                                        : std::string();
        if (priority == kQXPriorityLow) {
            setStatusOfRows(objectId, 1);
            // The row names the file as written and its true size, so the
            // next start neither takes another file for it nor a whole one
            // for cut.
            databaseQueue_->inDatabase([&](fw::db::Database& db) {
                db.executeUpdate(
                    "UPDATE ZDOWNLOAD SET ZFILEPATH = ?, ZCONTENTSIZE = CASE WHEN ? > 0 THEN ? ELSE "
                    "ZCONTENTSIZE END WHERE ZOBJECTID = ? AND ZPRIORITY = ?",
                    {written, static_cast<long long>(size), static_cast<long long>(size), objectId, kQXPriorityLow});
            });
        } else {
            // The row a bulk request wrote for the object is complete too: a
            // resume reads every unfinished row and would fetch it again.
            setStatusOfRows(objectId, 1, priority);
            auto remote = info.find("remoteURL");
            const std::string url = remote != info.end() && remote->second.asURL()
                                        ? remote->second.asURL()->absoluteString()
                                        : std::string();
            saveDataURL(url, objectId, 1, size, written, info.count("offline") != 0 && info.at("offline").boolValue(),
                        priority);
        }
        updateItem(priority, objectId, [size](VQDownloadItem& item) {
            item.status = 1;
            if (size > 0) {
                item.contentSize = size;
            }
        });
    }
    if (!fileLost || !operation->isCancelled()) {
        fw::NotificationCenter::defaultCenter()->postNotificationName(QXNotificationOnComplete, shared_from_this(),
                                                                      info);
    }
    if (highQ_->operationCount() == 10 || normalQ_->operationCount() == 10 || lowQ_->operationCount() == 10) {
        resumeDownloadIncludingErrorStatusItem(false);
    }
    for (int32_t p : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
        if (getOperationQ(p)->operationCount() == 1) {
            std::weak_ptr<QXDownloadManager> weak = weak_from_this();
            fw::dispatch::async(fw::dispatch::mainQueue(), [weak, p] {
                if (auto self = weak.lock()) {
                    self->resumeDownloadByDownloadPolicyAfterDelay(p);
                }
            });
        }
    }
}

// ---- Cancelling and deleting --------------------------------------------------------

void QXDownloadManager::cancelAndClose(const std::shared_ptr<QXDownloadOperation>& operation)
{
    operation->cancelDownload();
}

bool QXDownloadManager::cancelDownloadForObjectId(const std::string& objectId,
                                                  const std::shared_ptr<fw::OperationQueue>& queue)
{
    for (const auto& op : downloads(queue)) {
        if (op->getObjectId() == objectId && !op->isCancelled()) {
            cancelAndClose(op);
            return true;
        }
    }
    return false;
}

bool QXDownloadManager::cancelDownloadForObjectId(const std::string& objectId)
{
    // The operation first: its file is deleted once it closed it.
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        if (cancelDownloadForObjectId(objectId, queue)) {
            break;
        }
    }
    deleteFileByObjectId(objectId);
    return true;
}

void QXDownloadManager::cancelDownloadForObjectIds(const std::vector<std::string>& objectIds,
                                                   const std::shared_ptr<fw::OperationQueue>& queue)
{
    const std::set<std::string> wanted(objectIds.begin(), objectIds.end());
    for (const auto& op : downloads(queue)) {
        if (wanted.count(op->getObjectId()) != 0 && !op->isCancelled()) {
            cancelAndClose(op);
        }
    }
}

void QXDownloadManager::cancelDownloadForObjectIds(const std::vector<std::string>& objectIds)
{
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        cancelDownloadForObjectIds(objectIds, queue);
    }
    deleteFileByObjectIds(objectIds);
}

void QXDownloadManager::cancelAllDownloadsWithoutClean(int32_t priority)
{
    for (const auto& op : downloads(getOperationQ(priority))) {
        cancelAndClose(op);
    }
    std::lock_guard<std::mutex> lock(currentMutex_);
    if (priority == kQXPriorityNormal) {
        currentQ_ = lowQ_;
    } else if (priority == kQXPriorityHigh) {
        currentQ_ = normalQ_->operationCount() > 0 ? normalQ_ : lowQ_;
    }
}

void QXDownloadManager::cancelAllDownloadsWithPriority(int32_t priority)
{
    cancelAllDownloadsWithoutClean(priority);
    auto files = fw::FileManager::defaultManager();
    if (priority == kQXPriorityLow) {
        std::vector<VQDownloadItem> rows;
        for (VQDownloadItem& item : queryDownloadItemsByPriority(kQXPriorityLow)) {
            if (item.status != 1) {
                rows.push_back(std::move(item));
            }
        }
        for (const VQDownloadItem& row : rows) {
            removeVQDownloadItemFromCacheByObjectID(row.objectId, row.priority);
            // A file that another table's item still holds (the same photo
            // complete at another priority) stays.
            if (row.filePath && !pathHeld(*row.filePath, row.objectId, row.priority)) {
                files->removeItem(*row.filePath);
            }
        }
        databaseQueue_->inDatabase([](fw::db::Database& db) {
            db.executeUpdate("DELETE FROM ZDOWNLOAD WHERE ZPRIORITY = ? AND ZSTATUS <> ?", {kQXPriorityLow, 1});
        });
        return;
    }
    if (priority != kQXPriorityNormal && priority != kQXPriorityHigh) {
        return;
    }
    std::vector<VQDownloadItem> removed;
    {
        Table& t = table(priority);
        std::lock_guard<std::mutex> lock(t.mutex);
        removed = t.extract([](const VQDownloadItem& item) { return item.status != 1; });
    }
    for (const VQDownloadItem& item : removed) {
        if (item.filePath && !pathHeld(*item.filePath, item.objectId, priority)) {
            files->removeItem(*item.filePath);
        }
    }
}

void QXDownloadManager::cancelAllDownloads()
{
    for (int32_t priority : {kQXPriorityLow, kQXPriorityNormal, kQXPriorityHigh}) {
        cancelAllDownloadsWithPriority(priority);
    }
}

bool QXDownloadManager::deleteFileByVQDownloadItem(const std::shared_ptr<const VQDownloadItem>& item)
{
    if (!item) {
        return true;
    }
    removeFileOf(*item);
    deleteRowsOf({item->objectId});
    removeVQDownloadItemFromCacheByObjectID(item->objectId, item->priority);
    return true;
}

void QXDownloadManager::removeFileOf(const VQDownloadItem& item)
{
    if (!item.filePath) {
        return;
    }
    if (std::shared_ptr<QXDownloadOperation> running = runningOperation(item.objectId)) {
        if (running->getDownloadFilePath() == *item.filePath) {
            running->markFileRemoved();
        }
    }
    fw::FileManager::defaultManager()->removeItem(*item.filePath);
}

void QXDownloadManager::deleteFileByObjectId(const std::string& objectId)
{
    deleteFileByVQDownloadItem(getVQDownloadItemByObjectID(objectId));
}

void QXDownloadManager::deleteFileByVQDownloadItems(const std::vector<std::shared_ptr<const VQDownloadItem>>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) {
        removeFileOf(*item);
        removeVQDownloadItemFromCacheByObjectID(item->objectId, item->priority);
        ids.push_back(item->objectId);
    }
    deleteRowsOf(ids);
}

void QXDownloadManager::deleteFileByObjectIds(const std::vector<std::string>& objectIds)
{
    std::vector<std::shared_ptr<const VQDownloadItem>> items;
    for (const std::string& id : objectIds) {
        if (auto item = getVQDownloadItemByObjectID(id)) {
            items.push_back(std::move(item));
        }
    }
    deleteFileByVQDownloadItems(items);
}

void QXDownloadManager::deleteFileByObjectIdsExcept(const std::vector<std::string>& objectIds, int32_t priority)
{
    const std::set<std::string> kept(objectIds.begin(), objectIds.end());
    std::vector<std::string> others;
    {
        const Table& t = table(priority);
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const auto& [id, item] : t.items()) {
            if (kept.count(id) == 0) {
                others.push_back(id);
            }
        }
    }
    deleteFileByObjectIds(others);
}

void QXDownloadManager::deleteFileByObjectIdsExcept(const std::vector<std::string>& objectIds)
{
    for (int32_t priority : {kQXPriorityHigh, kQXPriorityNormal, kQXPriorityLow}) {
        deleteFileByObjectIdsExcept(objectIds, priority);
    }
}

void QXDownloadManager::removeAllCache(bool offline)
{
    // Every queue's downloads into the folder end (their files closed)
    // before it goes: one left running would write into a deleted folder
    // and report a file that is not there.
    for (const auto& queue : {highQ_, normalQ_, lowQ_}) {
        for (const auto& op : downloads(queue)) {
            if (op->getOffline() == offline) {
                cancelAndClose(op);
            }
        }
    }
    std::vector<VQDownloadItem> rows = queryDownloadItemsByOffline(offline);
    databaseQueue_->inDatabase([offline](fw::db::Database& db) {
        db.executeUpdate("DELETE FROM ZDOWNLOAD WHERE ZOFFLINE = ?", {offline});
    });
    for (const VQDownloadItem& row : rows) {
        removeVQDownloadItemFromCacheByObjectID(row.objectId, row.priority);
    }
    fw::FileManager::defaultManager()->removeItem(folderFor(offline));
}

void QXDownloadManager::cleanAllData()
{
    cancelAllDownloads();
    removeAllCache(true);
    removeAllCache(false);
    for (Table* t : {&low_, &normal_, &high_}) {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->clear();
    }
}
