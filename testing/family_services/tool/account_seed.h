// What a fresh test account holds when the stand-in runs as a program, so
// that an engine signed in to it has something to sync and show: a photo
// library on a second device (the user's PC, played by the tunnel's test
// peer) whose thumbnails lie in the account's media-metadata dataset in the
// cloud, a cloud document, an "IoT Files" dataset for the files resource and
// a recordings dataset whose file may be deleted.
//
// The content is made the same way at every start (same pictures, same
// order, so the same component ids and revisions): an engine that synced it
// in an earlier run finds nothing new after a restart of the stand-in.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "identity_directory.h"
#include "storage_proxy_services.h"
#include "storage_services.h"

namespace familysvc {

// What the second device's library holds: the engine's sample (four photos
// in two albums, which scripts/run shows) or the application's demo (a
// library a person browses: several albums over several months, the PC its
// media server, its catalogue in the metadata dataset and shared albums).
enum class Library { Sample, Demo };

// One photo of the second device's library.
struct SeedPhoto {
    std::string album;     // the catalogue collection it belongs to
    std::string albumName; // the album's name as the catalogue shows it
    std::string title;     // its file name
    std::string objectId;  // the catalogue's object id
    std::string takenAt;   // EXIF DateTimeOriginal, "YYYY:MM:DD HH:MM:SS"
    int orientation = 0;   // EXIF orientation (0: none given)
    uint32_t width = 0;    // as the picture is stored
    uint32_t height = 0;
    std::string photo;     // the JPEG the PC serves
    std::string thumbnail; // the JPEG thumbnail in the cloud
};

constexpr uint64_t kSecondDeviceId = 0x7100000001ULL;
// The instance the engine opens its tunnels to (and finds through the
// rendezvous service).
constexpr uint32_t kSecondDeviceInstance = 0;
constexpr uint32_t kThumbnailWidth = 160;
constexpr uint32_t kThumbnailHeight = 120;
constexpr uint32_t kPhotoWidth = 640;
constexpr uint32_t kPhotoHeight = 480;
// The file of the recordings dataset that the delete example removes.
constexpr const char* kRecordingPath = "2024/06/garden.txt";
constexpr const char* kDocumentPath = "Notes/welcome.txt";

// The pictures of the demo phone's camera roll (file name, JPEG bytes), all
// taken at takenAt ("YYYY:MM:DD HH:MM:SS"): not on the PC, they are what the
// phone's backup sends up.
std::vector<std::pair<std::string, std::string>> CameraRollPictures(const std::string& takenAt);

// The photos of a library (the same bytes every time).
const std::vector<SeedPhoto>& SeedPhotos(Library library = Library::Sample);

// URL-safe Base64 with padding, as the local service's media URLs carry ids.
std::string UrlBase64(const std::string& bytes);

// Where a photo's thumbnail lies in the media-metadata dataset (no leading
// "/"), and the local service's URLs of the thumbnail and of the photo.
std::string ThumbnailPath(const SeedPhoto& p);
// Where an album's collection file (its photos' catalogue entries) lies in
// the media-metadata dataset.
std::string CollectionPath(const std::string& album);
// The catalogue's collection file of one album of a library.
std::string CollectionFile(Library library, const std::string& album);
std::string ThumbnailUrl(const SeedPhoto& p);
std::string PhotoUrl(const SeedPhoto& p);

// The demo's shared albums: "Family reunion", which another account
// ("Grandma") shared with the demo account, and the PC's "Winter holidays",
// which the demo account shared with kSharedByMeRecipient.
constexpr const char* kSharedWithMeDataset = "Shared with Me";
constexpr const char* kSharedByMeDataset = "Shared by Me";
constexpr const char* kSharedWithMeAlbumName = "Family reunion";
constexpr const char* kSharedWithMeSharer = "Grandma";
constexpr const char* kSharedByMeAlbumName = "Winter holidays";
constexpr const char* kSharedByMeRecipient = "grandma@family.test";

// The photos of the album shared with the demo account (not on its PC).
const std::vector<SeedPhoto>& SharedWithMePhotos();

// The metadata a sharing phone stores with a shared photo: one JSON object
// of texts (sharer, file and album names, share album id, the photo's ids,
// format, date, resolution, size, orientation, duration).
std::string ShareMetadataText(const SeedPhoto& p, const std::string& sharer, const std::string& shareAlbumId);

// Gives the account its shared-with-me and shared-by-me datasets and puts
// the demo's shared albums into them at the storage cluster (the proxy),
// where the engine's share sync reads their changes, metadata and
// previews: each photo a shared file whose content is the full-size photo
// and whose preview is its thumbnail.
void SeedSharedAlbums(IdentityDirectory& identity, StorageProxyServices& proxy, const Account& account);

// Gives the account its datasets (in the identity service) and their
// content (in the storage and its proxy), and links the second device with
// its server key. Datasets already known (kept state) keep their ids. The
// demo library also gives the catalogue's collection files, makes the
// device the user's media server and seeds the shared albums.
void SeedAccount(IdentityDirectory& identity, StorageServices& storage, StorageProxyServices& proxy,
                 const Account& account, const std::string& secondDeviceKey, Library library = Library::Sample);

// The second device's files, written into dir for the test peer: "ids"
// (0600: the user, the device, its instance and server key, and the user's
// other linked devices, which may open tunnels to it) and "replies/NNN",
// raw HTTP replies carrying the first photo, one a request; for the demo
// library also "replies/path-NNN", each the reply to every request of one
// photo's or thumbnail's URL path. relayLines (ids-file lines of the
// device's rendezvous and notification logins) go at the end of its ids.
bool WriteSecondDeviceFiles(const std::string& dir, const IdentityDirectory& identity, uint64_t userId,
                            const std::string& serverKey, const std::string& relayLines = "",
                            Library library = Library::Sample);

// The second device's server key kept in dir/ids, or a new random one when
// there is none yet.
std::string SecondDeviceKey(const std::string& dir);

// The second device's storage record, with a direct route to the test
// peer's port on loopback (none while port is 0), beside the user's cloud
// storage node; in the demo library the device is the media server.
void RouteSecondDevice(IdentityDirectory& identity, const Account& account, int port,
                       Library library = Library::Sample);

// Notifications as the directory service sends them (the sync-agent type
// byte and its message): a user's storage changed, a dataset's content
// changed.
std::string StorageChangedNotification(uint64_t userId);
std::string ContentChangedNotification(uint64_t userId, uint64_t datasetId);

} // namespace familysvc
