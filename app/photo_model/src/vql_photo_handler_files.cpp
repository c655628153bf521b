// The photo utilities' temporary files. Names come from other accounts'
// texts (a shared photo's title), so each is one plain path component, and
// the files live in private folders of the application's own 0700
// temporary directory, never in a shared one under a guessable name.
#include <mutex>
#include <set>

#include "app_log.h"
#include "file_utils_safe.h"
#include "fw_file.h"
#include "vql_photo_handler.h"

namespace {

constexpr const char* kShareFolder = "share";
constexpr const char* kUploadFolder = "upload";

std::mutex gPreparedMutex;
// Folders emptied of an earlier run's leftovers in this process.
std::set<std::string> gPrepared; // guarded by gPreparedMutex

std::string folderPath(const char* name)
{
    return fw::FileManager::temporaryDirectory() + "/" + name;
}

// The folder, 0700, made when missing; its earlier contents go at its first
// use in a process. A link in its place is removed, never followed.
std::optional<std::string> preparedFolder(const char* name)
{
    auto manager = fw::FileManager::defaultManager();
    std::string folder = folderPath(name);
    bool isDirectory = false;
    if (manager->fileExists(folder, &isDirectory) && !isDirectory) {
        manager->removeItem(folder);
    }
    if (!manager->createDirectory(folder, true, 0700)) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(gPreparedMutex);
    if (gPrepared.insert(folder).second) {
        for (const std::string& entry : manager->contentsOfDirectory(folder).value_or(std::vector<std::string>())) {
            manager->removeItem(folder + "/" + entry);
        }
    }
    return folder;
}

// What is written: the data as it is, or a photo decoded and drawn upright at
// its own size, as PNG for the extension "PNG", else as JPEG.
std::optional<fw::Data> fileContents(const fw::Data& data, const std::string& name, bool isPhoto)
{
    if (!isPhoto) {
        return data;
    }
    std::optional<fw::ui::Image> image = fw::ui::Image::fromData(data);
    if (!image) {
        return std::nullopt;
    }
    fw::ui::Size own{double(image->pixelWidth()), double(image->pixelHeight())};
    std::optional<fw::ui::Image> upright =
        VQLPhotoHandler::scaleAndRotateImage(*image, own, image->imageOrientation());
    if (!upright) {
        return std::nullopt;
    }
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    fw::Data encoded = extension == "PNG" ? upright->pngRepresentation() : upright->jpegRepresentation(1.0);
    if (encoded.empty()) {
        return std::nullopt;
    }
    return encoded;
}

VQLPhotoHandler::Text saveInto(const char* folderName, const fw::Data& data, const VQLPhotoHandler::Text& fileName,
                               bool isPhoto)
{
    static constexpr const char* kLogClass = "VQLPhotoHandler";
    if (!fileName || !Util_IsSafePathComponent(*fileName)) {
        VQLLOG("refused a file name that is not a plain name");
        return std::nullopt;
    }
    std::optional<fw::Data> contents = fileContents(data, *fileName, isPhoto);
    if (!contents) {
        return std::nullopt;
    }
    std::optional<std::string> folder = preparedFolder(folderName);
    if (!folder) {
        return std::nullopt;
    }
    std::string path = *folder + "/" + *fileName;
    if (!fw::writeFileAtomically(path, *contents, 0600)) {
        return std::nullopt;
    }
    return path;
}

} // namespace

VQLPhotoHandler::Text VQLPhotoHandler::saveTmpImageFile(const fw::Data& data, const Text& fileName, bool isPhoto)
{
    return saveInto(kShareFolder, data, fileName, isPhoto);
}

VQLPhotoHandler::Text VQLPhotoHandler::saveTmpImageFileForUpload(const fw::Data& data, const Text& fileName,
                                                                 bool isPhoto)
{
    return saveInto(kUploadFolder, data, fileName, isPhoto);
}

void VQLPhotoHandler::removeTmpUploadFolderWithError(fw::ErrorPtr*)
{
    fw::ErrorPtr error;
    if (!fw::FileManager::defaultManager()->removeItem(folderPath(kUploadFolder), &error)) {
        VQLLOG("removeTmpFolderForTitle:%@", error ? error->localizedDescription() : std::string());
    }
}

void VQLPhotoHandler::resetForTesting()
{
    {
        std::lock_guard<std::mutex> lock(gPreparedMutex);
        gPrepared.clear();
    }
    setIsTouchWelcomePage(false);
}
