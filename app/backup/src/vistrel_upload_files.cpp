// The backup's upload files: each photo re-written as a JPEG with its
// capture date, in the client layer's upload folder, under a name no other
// file of the folder has.
#include <algorithm>
#include <utility>

#include "app_log.h"
#include "fw_crypto.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_imageio.h"
#include "vpl_error.h"
#include "vpl_fs.h"
#include "vql_vistrel_manager.h"

namespace {

// Enough for every photo of one name in flight at once.
constexpr int kMaxNameTries = 1000;

std::string exifDate(const fw::Date& date)
{
    return fw::DateFormatter("yyyy:MM:dd HH:mm:ss").toString(date);
}

bool hasCaptureDate(const fw::Dictionary& exif)
{
    return exif.count(fw::imageio::kImagePropertyExifDateTimeDigitized) != 0 ||
           exif.count(fw::imageio::kImagePropertyExifDateTimeOriginal) != 0;
}

// The EXIF orientation of an image's (0 up, 1 down, 2 left, 3 right, then
// their mirrors).
int64_t exifOrientation(int imageOrientation)
{
    static constexpr int64_t kExif[] = {1, 3, 8, 6, 2, 4, 5, 7};
    return imageOrientation >= 0 && imageOrientation < 8 ? kExif[imageOrientation] : 1;
}

// The properties written with the image: the given metadata, with the taken
// date added to its EXIF dictionary when that holds no capture date, and the
// image's own orientation unless the metadata gives one.
fw::Dictionary chosenProperties(const std::optional<fw::Dictionary>& metadata, std::optional<fw::Date> takenDate,
                                int imageOrientation)
{
    fw::Dictionary properties = metadata.value_or(fw::Dictionary{});
    if (properties.count(fw::imageio::kImagePropertyOrientation) == 0) {
        properties[fw::imageio::kImagePropertyOrientation] = fw::Value(exifOrientation(imageOrientation));
    }
    fw::Dictionary exif;
    auto found = properties.find(fw::imageio::kImagePropertyExifDictionary);
    if (found != properties.end() && found->second.asDictionary()) {
        exif = *found->second.asDictionary();
    }
    if (!hasCaptureDate(exif) && takenDate) {
        const std::string text = exifDate(*takenDate);
        exif[fw::imageio::kImagePropertyExifDateTimeOriginal] = fw::Value(text);
        exif[fw::imageio::kImagePropertyExifDateTimeDigitized] = fw::Value(text);
    }
    properties[fw::imageio::kImagePropertyExifDictionary] = fw::Value(std::move(exif));
    properties[fw::imageio::kImageDestinationLossyCompressionQuality] = fw::Value(1.0);
    return properties;
}

// The longest file name the file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

// "<dir>/<name>.JPG" as "<dir>/<name>_<n>.JPG" (n 0: "<dir>/<name>.JPG"),
// the name cut before its suffix, at a character's start, to fit a file
// name.
std::string numbered(const std::string& path, int n)
{
    const std::string name = fw::path::lastPathComponent(path);
    const std::string extension = fw::path::pathExtension(name);
    const std::string suffix =
        (n == 0 ? std::string() : fw::format("_%d", n)) + (extension.empty() ? std::string() : "." + extension);
    std::string stem = fw::path::deletingPathExtension(name);
    if (stem.size() + suffix.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        stem.resize(cut);
    }
    return fw::path::deletingLastPathComponent(path) + "/" + stem + suffix;
}

} // namespace

std::string VQLVistrelManager::uploadFolder()
{
    return AppViews::facade()->getVistrelUploadPath();
}

void VQLVistrelManager::removeLeftUploadFiles()
{
    const std::string folder = uploadFolder();
    if (folder.empty()) {
        return;
    }
    auto names = fw::FileManager::defaultManager()->contentsOfDirectory(folder);
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
        deleteFile(folder + "/" + name);
    }
}

std::optional<std::string> VQLVistrelManager::getVistrelUploadPath(const fw::assets::AssetPtr& asset)
{
    if (!asset) {
        return std::nullopt;
    }
    const std::string folder = uploadFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    const std::string name =
        fw::path::deletingPathExtension(fw::path::lastPathComponent(asset->defaultRepresentation().filename()));
    return folder + "/" + name + ".JPG";
}

bool VQLVistrelManager::saveImage(const std::optional<fw::ui::Image>& image, const std::optional<std::string>& path,
                                  const std::optional<fw::Dictionary>& metadata, std::optional<fw::Date> takenDate)
{
    if (!image || !path) {
        return false;
    }
    // The decoded pixels go to the JPEG encoder once, with the chosen
    // properties: a JPEG of the image made first and read back would cost a
    // second encode and decode and lose a generation of quality.
    std::optional<fw::cg::Bitmap> pixels = image->cgImage();
    if (!pixels || pixels->isEmpty()) {
        return false;
    }
    auto destination =
        fw::imageio::ImageDestination::toURL(fw::URL::fileURL(*path), fw::imageio::UniformType::jpeg(), 1);
    if (!destination) {
        return false;
    }
    destination->addImage(*pixels, chosenProperties(metadata, takenDate, image->imageOrientation()));
    return destination->finalize();
}

std::optional<std::string> VQLVistrelManager::saveImageToFreePath(const std::optional<fw::ui::Image>& image,
                                                                  const std::optional<std::string>& path,
                                                                  const std::optional<fw::Dictionary>& metadata,
                                                                  std::optional<fw::Date> takenDate)
{
    if (!path) {
        return std::nullopt;
    }
    // Written whole under a private name, then moved to the first free name
    // in one step that never replaces a file, so two photos of one name (or
    // of one minute) keep a file each. The private name is short, in the
    // same folder: one made from a long photo name would pass the file
    // system's limit, and that photo would never be backed up.
    std::optional<fw::UUID> uuid = fw::UUID::random();
    if (!uuid) {
        return std::nullopt;
    }
    const std::string part = fw::path::deletingLastPathComponent(*path) + "/.part-" + uuid->UUIDString();
    if (!saveImage(image, part, metadata, takenDate)) {
        deleteFile(part);
        return std::nullopt;
    }
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::string candidate = numbered(*path, n);
        const int rc = VPLFile_RenameNoReplace(part.c_str(), candidate.c_str());
        if (rc == VPL_OK) {
            return candidate;
        }
        if (rc != VPL_ERR_EXIST) {
            VQLLOG("cannot name the upload file %@: %d", candidate, rc);
            break;
        }
    }
    deleteFile(part);
    return std::nullopt;
}

std::optional<std::string>
VQLVistrelManager::saveAssetToVistrelUploadPath(const fw::assets::AssetPtr& asset,
                                                const std::optional<fw::ui::Image>& editedImage)
{
    if (!asset) {
        return std::nullopt;
    }
    std::optional<std::string> written = saveImageToFreePath(editedImage, getVistrelUploadPath(asset),
                                                             asset->defaultRepresentation().metadata(), asset->date());
    auto names = fw::FileManager::defaultManager()->contentsOfDirectory(uploadFolder());
    VQLLOG("upload folder holds %lld files", static_cast<long long>(names ? names->size() : 0));
    return written;
}

std::optional<std::string> VQLVistrelManager::saveAssetImageAndSendFileToVistrel(const fw::assets::AssetPtr& asset)
{
    if (!asset) {
        return std::nullopt;
    }
    const fw::assets::Representation representation = asset->defaultRepresentation();
    std::optional<std::string> path = saveImageToFreePath(
        representation.fullResolutionImage(), getVistrelUploadPath(asset), representation.metadata(), asset->date());
    VQLLOG("write jpeg to upload path, result=%@", path ? "YES" : "NO");
    if (!path) {
        return std::nullopt;
    }
    fw::ErrorPtr error = AppViews::facade()->sendFileToVistrel(*path);
    deleteFile(*path);
    if (error) {
        VQLLOG("sendFileToVistrel fail, error=%@", error->localizedDescription());
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> VQLVistrelManager::saveImageToVistrelUploadPath(const std::optional<fw::ui::Image>& image)
{
    const std::string folder = uploadFolder();
    std::optional<std::string> path =
        folder.empty()
            ? std::nullopt
            : saveImageToFreePath(image, folder + "/" + getCurrentDateString() + ".jpg", std::nullopt, fw::Date::now());
    VQLLOG("write jpeg to upload path, result=%@", path ? "YES" : "NO");
    return path;
}

void VQLVistrelManager::deleteFile(const std::string& path)
{
    fw::ErrorPtr error;
    if (!fw::FileManager::defaultManager()->removeItem(path, &error)) {
        VQLLOG("Could not delete file -:%@ ", error ? error->localizedDescription() : std::string());
    }
}

std::string VQLVistrelManager::getCurrentDateString()
{
    return fw::DateFormatter("yyyyMMddHHmm").toString(fw::Date::now());
}

bool VQLVistrelManager::saveVideos(const fw::assets::AssetPtr& asset)
{
    const std::string folder = uploadFolder();
    if (!asset || folder.empty()) {
        return false;
    }
    const fw::assets::Representation representation = asset->defaultRepresentation();
    const std::string path =
        folder + "/" + fw::path::deletingPathExtension(fw::path::lastPathComponent(representation.filename())) + ".MOV";
    // Copied in pieces into a private file that takes the name only whole,
    // so a video never sits in memory at once.
    const std::string part = path + ".part";
    if (!fw::writeFileAtomically(part, fw::Data())) {
        return false;
    }
    std::shared_ptr<fw::FileHandle> handle = fw::FileHandle::forWriting(part);
    bool ok = handle != nullptr;
    constexpr size_t kPiece = 1 << 20;
    std::string buffer(kPiece, '\0');
    const uint64_t size = representation.size();
    for (uint64_t offset = 0; ok && offset < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, size - offset));
        fw::ErrorPtr error;
        const size_t got = representation.getBytes(reinterpret_cast<uint8_t*>(buffer.data()), offset, want, &error);
        ok = got == want && handle->write(fw::Data(buffer.data(), got));
        offset += got;
    }
    ok = ok && handle->synchronize() && handle->close();
    ok = ok && fw::FileManager::defaultManager()->replaceItem(path, part);
    if (!ok) {
        deleteFile(part);
    }
    return ok;
}
