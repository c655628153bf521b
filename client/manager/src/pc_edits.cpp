// Edits of the media server's catalogue and virtual albums: one command line
// for the album and metadata program on the PC each.
#include <cctype>
#include <charconv>
#include <climits>

#include "client_log.h"
#include "pc_command_line.h"
#include "vq_ccd_manager.h"
#include "yub_ops_commander.h"

namespace {

constexpr const char* kProgram = "Merivane.exe";
constexpr const char* kAlbumKey = "photo";

// The answer's leading integer (blanks skipped, an optional sign); none when
// the text holds no number that fits.
std::optional<int32_t> leadingInteger(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
    }
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + at) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int32_t VQCCDManager::runMediaServerCommand(const std::string& key, std::string_view pattern,
                                            const std::vector<PcCommandLine::Value>& values)
{
    std::string line;
    if (PcCommandLine::format(pattern, values, line) != 0) {
        YUBLOG("Error! A value cannot be sent on the PC's command line.");
        return -1;
    }
    const auto server = mediaServer();
    if (!server) {
        YUBLOG("Error! No media server.");
        return -1;
    }
    std::optional<fw::Data> result;
    if (!executeRemoteProcessInDevice(*server, kProgram, key, "0", line, &result, nullptr)) {
        return -1;
    }
    const auto code = leadingInteger(result ? std::string_view(result->bytes()) : std::string_view());
    if (!code) {
        YUBLOG("Error! The program's answer holds no number.");
        return -1;
    }
    return *code;
}

int32_t VQCCDManager::deleteMedia(const std::string& mediaType, const std::string& objectId)
{
    return runMediaServerCommand(mediaType, "--command delete --mediatype %@ --objectid %@", {mediaType, objectId});
}

int32_t VQCCDManager::deleteFolder(const std::string& mediaType, const std::string& collection, const std::string&)
{
    return runMediaServerCommand(mediaType, "--command delete_folder --mediatype %@ --destination %@",
                                 {mediaType, collection});
}

int32_t VQCCDManager::rotateImage(const std::string& mediaType, const std::string& objectId, int64_t orientation,
                                  const std::string& format)
{
    return runMediaServerCommand(mediaType,
                                 "--command metadata_edit --mediatype %@ --objectid %@ --orientation %li --type %@",
                                 {mediaType, objectId, orientation, format});
}

int32_t VQCCDManager::removePhoto(const std::string& objectId, const std::string& album)
{
    return runMediaServerCommand(kAlbumKey,
                                 "--command delete_from_virtual_album --objectid %@ --destination %@ --mediatype Photo",
                                 {objectId, album});
}

int32_t VQCCDManager::addPhoto(const std::string& objectId, const std::string& newAlbum, const std::string& albumName)
{
    return runMediaServerCommand(
        kAlbumKey,
        "--command add_to_new_virtual_album --objectid %@ --folder_name %@ --destination %@ --mediatype Photo",
        {objectId, albumName, newAlbum});
}

int32_t VQCCDManager::addPhoto(const std::string& objectId, const std::string& album)
{
    return runMediaServerCommand(kAlbumKey,
                                 "--command add_to_old_virtual_album --objectid %@ --destination %@ --mediatype Photo",
                                 {objectId, album});
}

int32_t VQCCDManager::createNewVirtualAlbum(const std::string& album, const std::string& albumName)
{
    return runMediaServerCommand(kAlbumKey,
                                 "--command create_virtual_album --folder_name %@ --destination %@ --mediatype Photo",
                                 {albumName, album});
}

int32_t VQCCDManager::deleteVirtualAlbum(const std::string& album)
{
    return runMediaServerCommand(kAlbumKey, "--command delete_virtual_album --destination %@ --mediatype Photo",
                                 {album});
}

std::string VQCCDManager::httpErrorParser(int32_t status)
{
    // The operations client's table: the document listing compares its texts.
    return YUBOPSCommander::httpErrorParser(status);
}
