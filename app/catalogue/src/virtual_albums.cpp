// The user's virtual albums, kept by the personal-storage PC: each change is
// a command line of the album program there, and the album tables mirror it
// once the PC reported success, so the Albums tab shows it before the next
// refresh brings the PC's own view. Names and ids go into a command line on
// another machine, so each is checked and the line built by the one quoting
// helper; the PC's answer counts as success only when it reads as the code 0.
#include <string_view>

#include "catalogue_internal.h"
#include "fw_crypto.h"
#include "pc_answer.h"
#include "pc_command_line.h"
#include "pc_ids.h"
#include "vql_cloud_photo_manager2.h"
#include "vql_event_reporter.h"

using catalogue_internal::write;
using fw::Value;
using fw::db::Database;
using fw::db::IdList;

namespace {

using catalogue_internal::kLogClass;

constexpr const char* kAlbumProgram = "Merivane.exe";
constexpr const char* kAlbumProgramKey = "photo";
constexpr const char* kAlbumProgramMinimumVersion = "0";

constexpr const char* kCreateCommand =
    "--command create_virtual_album --folder_name %@ --destination %@ --mediatype Photo";
constexpr const char* kAddCommand =
    "--command add_to_old_virtual_album --objectid %@ --destination %@ --mediatype Photo";
constexpr const char* kDeleteCommand = "--command delete_virtual_album --destination %@ --mediatype Photo";
constexpr const char* kRemoveCommand =
    "--command delete_from_virtual_album --objectid %@ --destination %@ --mediatype Photo";
constexpr const char* kRenameCommand =
    "--command rename_virtual_album --source %@ --destination %@ --rename %@ --mediatype Photo";

struct CommandValue {
    std::optional<std::string> text;
    bool isName = false;
};

bool sendable(const CommandValue& value)
{
    if (!value.text) {
        return false;
    }
    const std::string& text = *value.text;
    if (value.isName) {
        // The PC reads its command line as UTF-8.
        return fw::isValidUtf8(text) && isPcSafeAlbumName(text);
    }
    return isPcSafeId(text) && fitsCommandLine(text);
}

enum class CommandOutcome {
    Done,
    // Not sent, or no answer from the PC: delete and remove go on.
    CallFailed,
    // The PC answered with an error code, or with text that is none: every
    // operation stops there.
    PcFailed,
};

CommandOutcome runAlbumCommand(VQLCloudPhotoManager2& catalogue, const char* pattern,
                               const std::vector<CommandValue>& values)
{
    std::vector<PcCommandLine::Value> texts;
    for (const CommandValue& value : values) {
        if (!sendable(value)) {
            VQLLOG("Error! A value cannot be sent on the PC's command line.");
            return CommandOutcome::CallFailed;
        }
        texts.emplace_back(*value.text);
    }
    std::string line;
    if (PcCommandLine::format(pattern, texts, line) != 0) {
        VQLLOG("Error! The PC's command line cannot be built.");
        return CommandOutcome::CallFailed;
    }
    std::optional<fw::Data> result;
    fw::ErrorPtr error;
    if (!catalogue.executeRemoteProcessWithParameters(line, &result, &error)) {
        VQLLOG("error=%@", error ? Value(error->localizedDescription()) : Value());
        return CommandOutcome::CallFailed;
    }
    const std::optional<int32_t> code = pcAnswerCode(result ? std::string_view(result->bytes()) : std::string_view());
    if (!code) {
        VQLLOG("Error! The PC's answer holds no error code.");
        return CommandOutcome::PcFailed;
    }
    VQLLOG("errorCode=%d", *code);
    return *code == 0 ? CommandOutcome::Done : CommandOutcome::PcFailed;
}

// The loop of delete and remove: a failed call passes on to the next item,
// an error from the PC ends the list. The items done, in order.
template <typename Item>
std::vector<Item> eachUntilThePcFails(const std::vector<Item>& items,
                                      const std::function<CommandOutcome(const Item&)>& run)
{
    std::vector<Item> done;
    for (const Item& item : items) {
        const CommandOutcome outcome = run(item);
        if (outcome == CommandOutcome::Done) {
            done.push_back(item);
        } else if (outcome == CommandOutcome::PcFailed) {
            break;
        }
    }
    return done;
}

// Every item, not merely the last one handled: the Albums tab tells the user
// that the whole selection went. An empty list did nothing.
bool everyItemDone(size_t count, size_t done, int32_t* doneCount)
{
    if (doneCount) {
        *doneCount = static_cast<int32_t>(done);
    }
    return count > 0 && done == count;
}

CommandValue idValue(const std::optional<std::string>& text)
{
    return CommandValue{text, false};
}

CommandValue nameValue(const std::string& text)
{
    return CommandValue{text, true};
}

std::optional<std::string> objectIdOf(const VQLPhotoPtr& photo)
{
    return photo ? photo->objectID() : std::nullopt;
}

std::optional<std::string> collectionIdOf(const VQLAlbumPtr& album)
{
    return album ? album->collectionID : std::nullopt;
}

bool insertAlbum(Database& db, const std::string& collectionId, const std::string& albumName)
{
    return write(db,
                 "INSERT INTO VQLPHOTOALBUM(COLLECTION_ID_REF, ALBUM_OBJECT_ID, ALBUM_NAME, IS_WAITUPDATE) "
                 "VALUES(?, ?, ?, ?)",
                 {Value(collectionId), Value(collectionId), Value(albumName), Value(1)});
}

bool insertRelation(Database& db, const std::optional<std::string>& objectId, const std::string& collectionId)
{
    return write(db, "INSERT INTO VQLPHOTOALBUM_RELATION(OBJECT_ID, COLLECTION_ID_REF, IS_WAITUPDATE) VALUES(?, ?, ?)",
                 {catalogue_internal::textOrNull(objectId), Value(collectionId), Value(1)});
}

// The ids of the items, in order.
template <typename Item>
std::vector<std::string> idsOf(const std::vector<Item>& items, std::optional<std::string> (*idOf)(const Item&))
{
    std::vector<std::string> ids;
    for (const Item& item : items) {
        ids.push_back(idOf(item).value_or(""));
    }
    return ids;
}

// One statement over the rows whose key is any of `keys`: `head` ends with
// the key column and "IN ", and `values` fill its other placeholders.
bool writeForIds(Database& db, const fw::db::Sql& head, const std::vector<std::string>& keys,
                 const std::vector<Value>& values)
{
    IdList ids(db, std::vector<Value>(keys.begin(), keys.end()));
    return catalogue_internal::filled(ids, db) && write(db, head + ids.sql(), values);
}

} // namespace

std::optional<std::string> VQLCloudPhotoManager2::getNewVirtaulAlbumId()
{
    const std::optional<fw::UUID> uuid = fw::UUID::random();
    if (!uuid) {
        VQLLOG("Error! No random UUID for a new album.");
        return std::nullopt;
    }
    return fw::crypto::md5Hex(uuid->UUIDString());
}

bool VQLCloudPhotoManager2::executeRemoteProcessWithParameters(const std::string& parameters,
                                                               std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    VQLLOG("parameters = %@", parameters);
    const std::shared_ptr<const VQDevice> server = AppViews::facade()->getMediaServer();
    if (!server) {
        VQLLOG("Error! No media server.");
        return false;
    }
    return AppViews::engineManager()->executeRemoteProcessInDevice(
        *server, kAlbumProgram, kAlbumProgramKey, kAlbumProgramMinimumVersion, parameters, result, error);
}

std::optional<std::string> VQLCloudPhotoManager2::createNewVirtualAlbum(const std::string& albumName)
{
    const uint64_t sentAt = resets();
    if (!sendable(nameValue(albumName))) {
        VQLLOG("Error! The album name cannot be sent to the PC.");
        return std::nullopt;
    }
    VQLEventReporter::sendReport("album_create", std::nullopt);
    const std::optional<std::string> collectionId = getNewVirtaulAlbumId();
    if (!collectionId) {
        return std::nullopt;
    }
    if (runAlbumCommand(*this, kCreateCommand, {nameValue(albumName), idValue(collectionId)}) != CommandOutcome::Done) {
        return std::nullopt;
    }
    // The PC has the album now: its id is answered whether or not the row
    // could be written, and the next refresh brings the row.
    writeDbWhenCreateNewVirtualAlbum(albumName, *collectionId, sentAt);
    return collectionId;
}

bool VQLCloudPhotoManager2::addPhotos(const Photos& photos, const std::string& collectionId)
{
    const uint64_t sentAt = resets();
    Photos added;
    for (const auto& photo : photos) {
        if (runAlbumCommand(*this, kAddCommand, {idValue(objectIdOf(photo)), idValue(collectionId)}) !=
            CommandOutcome::Done) {
            break;
        }
        added.push_back(photo);
    }
    writeDBWhenAddPhotos(added, collectionId, sentAt);
    return everyItemDone(photos.size(), added.size(), nullptr);
}

bool VQLCloudPhotoManager2::deleteVirtualAlbum(const Albums& albums, int32_t* doneCount)
{
    const uint64_t sentAt = resets();
    const Albums deleted = eachUntilThePcFails<VQLAlbumPtr>(albums, [&](const VQLAlbumPtr& album) {
        return runAlbumCommand(*this, kDeleteCommand, {idValue(collectionIdOf(album))});
    });
    writeDBWhemDeleteVirtualAlbum(deleted, sentAt);
    return everyItemDone(albums.size(), deleted.size(), doneCount);
}

bool VQLCloudPhotoManager2::removePhoto(const Photos& photos, const std::string& collectionId, int32_t* doneCount)
{
    const uint64_t sentAt = resets();
    const Photos removed = eachUntilThePcFails<VQLPhotoPtr>(photos, [&](const VQLPhotoPtr& photo) {
        return runAlbumCommand(*this, kRemoveCommand, {idValue(objectIdOf(photo)), idValue(collectionId)});
    });
    writeDbWhenRemovePhoto(removed, collectionId, sentAt);
    return everyItemDone(photos.size(), removed.size(), doneCount);
}

bool VQLCloudPhotoManager2::renameVirtualAlbum(const std::string& collectionId, const std::string& newName)
{
    const uint64_t sentAt = resets();
    const std::optional<std::string> newCollectionId = getNewVirtaulAlbumId();
    if (!newCollectionId) {
        return false;
    }
    if (runAlbumCommand(*this, kRenameCommand, {idValue(collectionId), idValue(newCollectionId), nameValue(newName)}) !=
        CommandOutcome::Done) {
        return false;
    }
    writeDbWhenRenameVirtualAlbum(collectionId, newName, *newCollectionId, sentAt);
    return true;
}

void VQLCloudPhotoManager2::writeAlbums(const std::function<bool(Database&)>& statements, AlbumWriteEnd end,
                                        uint64_t sentAt)
{
    bool committed = false;
    {
        std::lock_guard<std::mutex> lock(metadataLock_);
        if (resets() != sentAt) {
            // Signed out while the PC worked: the album is the previous
            // account's, and its row would stay in this one's catalogue.
            VQLLOG("the catalogue was reset since the command was sent: nothing written");
            return;
        }
        committed = transaction([&](Database& db, bool* rollback) {
            if (!statements(db)) {
                *rollback = true;
            }
        });
        if ((committed && end == AlbumWriteEnd::StampAndPostOnCommit) || end == AlbumWriteEnd::StampAndPostAlways) {
            updateRefreshTimeForFeature(VQLSyncFeatureMetadata);
        }
        rebuildIfDue();
    }
    if (committed || end == AlbumWriteEnd::StampAndPostAlways) {
        postRefreshcompleteForFeature(VQLSyncFeatureMetadata);
    }
}

void VQLCloudPhotoManager2::writeDbWhenCreateNewVirtualAlbum(const std::string& albumName,
                                                             const std::string& collectionId, uint64_t sentAt)
{
    writeAlbums([&](Database& db) { return insertAlbum(db, collectionId, albumName); },
                AlbumWriteEnd::StampAndPostOnCommit, sentAt);
}

void VQLCloudPhotoManager2::writeDBWhenAddPhotos(const Photos& photos, const std::string& collectionId, uint64_t sentAt)
{
    if (photos.empty()) {
        return;
    }
    // Posted after a failure too: the PC has the photos whatever the rows,
    // and the screens load again.
    writeAlbums(
        [&](Database& db) {
            for (const auto& photo : photos) {
                if (!insertRelation(db, objectIdOf(photo), collectionId)) {
                    return false;
                }
            }
            return true;
        },
        AlbumWriteEnd::StampAndPostAlways, sentAt);
}

void VQLCloudPhotoManager2::writeDBWhemDeleteVirtualAlbum(const Albums& albums, uint64_t sentAt)
{
    if (albums.empty()) {
        return;
    }
    const std::vector<std::string> collectionIds = idsOf(albums, collectionIdOf);
    writeAlbums(
        [&](Database& db) {
            return writeForIds(db, "UPDATE VQLPHOTOALBUM SET IS_DELETED=1 WHERE COLLECTION_ID_REF IN ", collectionIds,
                               {});
        },
        AlbumWriteEnd::StampAndPostOnCommit, sentAt);
}

void VQLCloudPhotoManager2::writeDbWhenRemovePhoto(const Photos& photos, const std::string& collectionId,
                                                   uint64_t sentAt)
{
    if (photos.empty()) {
        return;
    }
    const std::vector<std::string> objectIds = idsOf(photos, objectIdOf);
    writeAlbums(
        [&](Database& db) {
            return writeForIds(db, "DELETE FROM VQLPHOTOALBUM_RELATION WHERE COLLECTION_ID_REF=? AND OBJECT_ID IN ",
                               objectIds, {Value(collectionId)});
        },
        AlbumWriteEnd::PostOnCommit, sentAt);
}

void VQLCloudPhotoManager2::writeDbWhenRenameVirtualAlbum(const std::string& collectionId, const std::string& newName,
                                                          const std::string& newCollectionId, uint64_t sentAt)
{
    VQLLOG("albumID = %@, newName = %@, new album id = %@", collectionId, newName, newCollectionId);
    // The old row stays, marked deleted, with its relations: the new row
    // gets relations of its own until the next refresh brings the PC's view.
    writeAlbums(
        [&](Database& db) {
            if (!write(db, "UPDATE VQLPHOTOALBUM SET IS_DELETED=1 WHERE COLLECTION_ID_REF=?", {Value(collectionId)}) ||
                !insertAlbum(db, newCollectionId, newName)) {
                return false;
            }
            std::vector<std::optional<std::string>> objectIds;
            {
                auto rs = catalogue_internal::read(
                    db, "SELECT OBJECT_ID FROM VQLPHOTOALBUM_RELATION WHERE COLLECTION_ID_REF=?",
                    {Value(collectionId)});
                if (!rs) {
                    return false;
                }
                while (rs->next()) {
                    objectIds.push_back(rs->stringForColumnIndex(0));
                }
                if (!catalogue_internal::readToEnd(db)) {
                    return false;
                }
            }
            for (const auto& objectId : objectIds) {
                if (!insertRelation(db, objectId, newCollectionId)) {
                    return false;
                }
            }
            return true;
        },
        AlbumWriteEnd::PostOnCommit, sentAt);
}
