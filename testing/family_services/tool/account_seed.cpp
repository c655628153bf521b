#include "account_seed.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image_fixtures.h"

namespace familysvc {

namespace {

struct PhotoPlan {
    const char* album;
    const char* title;
    const char* takenAt;
    uint8_t tint; // what tells the pictures apart
};

// Two albums of two photos each, taken on two summer days and one winter day.
const PhotoPlan kPlan[] = {
    {"summer", "beach.jpg", "2024:07:14 10:21:05", 40},
    {"summer", "dunes.jpg", "2024:07:15 18:02:44", 90},
    {"winter", "snow.jpg", "2024:12:24 09:30:00", 150},
    {"winter", "lights.jpg", "2024:12:24 17:45:12", 210},
};

zaz::test::Picture Painted(uint32_t width, uint32_t height, uint8_t tint)
{
    zaz::test::Picture p = zaz::test::Quarters(width, height);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i + 2] = (uint8_t)((p.rgba[i + 2] + tint) / 2);
    }
    return p;
}

std::string Hex16(uint64_t id)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)id);
    return text;
}

bool WritePrivate(const std::string& path, const std::string& content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size();
    return close(fd) == 0 && ok;
}

uint64_t DatasetId(const IdentityDirectory& identity, uint64_t userId, const std::string& name)
{
    for (const Dataset& d : identity.datasets(userId)) {
        if (d.name == name) {
            return d.datasetId;
        }
    }
    return 0;
}

// The media-metadata folders the engine syncs, made even when empty, so that
// its sync finds each of them.
const char* const kMetadataFolders[] = {"ph/i", "ph/t", "mu/i", "mu/t", "vi/i", "vi/t", "playlists"};

} // namespace

std::vector<SeedPhoto> SeedPhotos()
{
    std::vector<SeedPhoto> photos;
    int n = 0;
    for (const PhotoPlan& plan : kPlan) {
        SeedPhoto p;
        p.album = plan.album;
        p.title = plan.title;
        p.objectId = "photo-" + std::to_string(++n);
        p.takenAt = plan.takenAt;
        zaz::test::ExifTags tags;
        tags.dateTime = plan.takenAt;
        tags.dateTimeOriginal = plan.takenAt;
        tags.dateTimeDigitized = plan.takenAt;
        const std::string exif = zaz::test::ExifBlock(tags);
        p.photo = zaz::test::EncodeJpeg(Painted(kPhotoWidth, kPhotoHeight, plan.tint), 85, exif);
        p.thumbnail = zaz::test::EncodeJpeg(Painted(kThumbnailWidth, kThumbnailHeight, plan.tint), 80, exif);
        photos.push_back(p);
    }
    return photos;
}

std::string UrlBase64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = ((uint8_t)bytes[i] << 16) | ((uint8_t)bytes[i + 1] << 8) | (uint8_t)bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = (uint8_t)bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = ((uint8_t)bytes[i] << 16) | ((uint8_t)bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

std::string ThumbnailPath(const SeedPhoto& p)
{
    return "ph/t/ca" + Hex16(kSecondDeviceId) + "/co" + p.album + "/" + UrlBase64(p.objectId) + ".jpg";
}

std::string ThumbnailUrl(const SeedPhoto& p)
{
    return "/mm/" + Hex16(kSecondDeviceId) + "/t/" + UrlBase64(p.objectId) + "/" + UrlBase64(p.album) + "/jpg";
}

std::string PhotoUrl(const SeedPhoto& p)
{
    return "/mm/" + Hex16(kSecondDeviceId) + "/c/" + UrlBase64(p.objectId) + "/" + p.title;
}

void SeedAccount(IdentityDirectory& identity, StorageServices& storage, StorageProxyServices& proxy,
                 const Account& account, const std::string& secondDeviceKey)
{
    const uint64_t user = account.userId;
    identity.GiveDataset(user, "Cloud Doc", "CACHE");
    identity.GiveDataset(user, "Media MetaData VCS", "USER_CONTENT_METADATA");
    identity.GiveDataset(user, "Camera Recordings", "CVR");

    // The seeded content first, always in this order, so that its component
    // ids are those of every earlier start.
    const uint64_t metadata = DatasetId(identity, user, "Media MetaData VCS");
    storage.AddDataset(metadata);
    for (const char* folder : kMetadataFolders) {
        storage.MakeFolder(folder, metadata);
    }
    for (const SeedPhoto& p : SeedPhotos()) {
        storage.PutFile(ThumbnailPath(p), p.thumbnail, 1720000000000000ULL, metadata);
    }
    const uint64_t recordings = DatasetId(identity, user, "Camera Recordings");
    storage.AddDataset(recordings);
    storage.PutFile(kRecordingPath, "a recording's notes, to be deleted\n", 1720000000000000ULL, recordings);
    // Then every other dataset the service knows (the engine makes the
    // account's "IoT Files" itself at its first sign-in), empty.
    for (const Dataset& d : identity.datasets(user)) {
        storage.AddDataset(d.datasetId);
    }

    proxy.AddFile(DatasetId(identity, user, "Cloud Doc"), kDocumentPath,
                  "Welcome! This document came down from the cloud.\n");

    LinkedDevice pc;
    pc.deviceId = kSecondDeviceId;
    pc.deviceClass = "Linux";
    pc.deviceName = "second device";
    pc.protocolVersion = "5";
    identity.PutDevice(user, pc);
    identity.SetTunnelServer(kSecondDeviceId, kSecondDeviceInstance, secondDeviceKey);
}

std::string SecondDeviceKey(const std::string& dir)
{
    std::ifstream in;
    if (!dir.empty()) {
        in.open(dir + "/ids");
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (words >> name >> value && name == "serverKey" && value.size() % 2 == 0) {
            std::string key;
            for (size_t i = 0; i < value.size(); i += 2) {
                key.push_back((char)strtol(value.substr(i, 2).c_str(), nullptr, 16));
            }
            return key;
        }
    }
    unsigned char fresh[32];
    RAND_bytes(fresh, sizeof(fresh));
    return std::string((const char*)fresh, sizeof(fresh));
}

bool WriteSecondDeviceFiles(const std::string& dir, const IdentityDirectory& identity, uint64_t userId,
                            const std::string& serverKey, const std::string& relayLines)
{
    std::error_code ec;
    std::filesystem::create_directories(dir + "/replies", ec);
    if (ec) {
        return false;
    }
    std::string ids = "userId " + std::to_string(userId) + "\ndeviceId " + std::to_string(kSecondDeviceId) +
                      "\ninstanceId " + std::to_string(kSecondDeviceInstance) + "\nserverKey " + LowerHex(serverKey) +
                      "\n";
    for (const LinkedDevice& d : identity.devices(userId)) {
        if (d.deviceId != kSecondDeviceId) {
            ids += "device " + std::to_string(d.deviceId) + "\n";
        }
    }
    ids += relayLines;
    if (!WritePrivate(dir + "/ids", ids)) {
        return false;
    }
    // The PC answers every media request with the first photo: one reply
    // for each request the peer may take in a run.
    const SeedPhoto first = SeedPhotos().front();
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(first.photo.size()) +
        "\r\n\r\n" + first.photo;
    constexpr int kReplies = 64;
    for (int i = 1; i <= kReplies; i++) {
        char name[16];
        snprintf(name, sizeof(name), "/%03d", i);
        if (!WritePrivate(dir + "/replies" + name, reply)) {
            return false;
        }
    }
    return true;
}

void RouteSecondDevice(IdentityDirectory& identity, const Account& account, int port)
{
    StorageRecord cloud;
    cloud.storageId = (uint64_t)account.clusterId;
    cloud.name = "cloud";
    cloud.storageType = 0;
    cloud.accessHandle = 1;
    StorageRecord pc;
    pc.storageId = kSecondDeviceId;
    pc.name = "second device";
    pc.storageType = 1;
    pc.routes = {{"DIRECT_INTERNAL", "127.0.0.1", {{"PORT_PELNA", port}}}};
    identity.SetStorage(account.userId, {cloud, pc});
}

namespace {

// One record of a SyncAgentNotification list: fixed64 fields 1, 2, ... in
// the list's field of the message, after the sync-agent type byte.
std::string SyncAgentNotification(int listField, const std::vector<uint64_t>& values)
{
    std::string record;
    for (size_t f = 0; f < values.size(); f++) {
        record.push_back((char)(((f + 1) << 3) | 1)); // fixed64
        for (int i = 0; i < 8; i++) {
            record.push_back((char)(values[f] >> (8 * i)));
        }
    }
    const char kSyncAgent = 2;
    return std::string(1, kSyncAgent) + (char)((listField << 3) | 2) + (char)record.size() + record;
}

} // namespace

std::string StorageChangedNotification(uint64_t userId)
{
    return SyncAgentNotification(1, {userId}); // UserStorageUpdate
}

std::string ContentChangedNotification(uint64_t userId, uint64_t datasetId)
{
    return SyncAgentNotification(3, {userId, datasetId}); // DatasetContentUpdate
}

} // namespace familysvc
