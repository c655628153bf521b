// The commander's readers and writer of remote-file JSON: the answer reader
// with each call's repair, the entry reader and the body writer.
#include <cinttypes>
#include <cstdio>

#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "fw_url.h"
#include "vq_media_records.h"
#include "vq_records.h"
#include "yub_ccdlh_commander.h"

namespace {

// Every non-overlapping occurrence of `from`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (true) {
        const size_t found = text.find(from, start);
        if (found == std::string::npos) {
            break;
        }
        out.append(text, start, found - start);
        out.append(to);
        start = found + from.size();
    }
    if (start == 0) {
        return;
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

std::optional<std::string> textMember(const fw::Value& object, const char* key)
{
    const fw::Value* value = object.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const std::string* text = value->stringPtr()) {
        return *text;
    }
    // What is not text reads as its text form ("" for null, lists and maps).
    return value->isNull() ? std::nullopt : std::optional<std::string>(value->stringValue());
}

} // namespace

void YUBCCDLHCommander::fixIncorrectJSONString(std::string& text)
{
    replaceAll(text, "\\\\", "\\");
    replaceAll(text, "\\", "\\\\");
    replaceAll(text, "\\\"", "\"");
}

std::optional<fw::Value> YUBCCDLHCommander::readAnswer(std::string_view text, AnswerRepair repair, bool* repaired)
{
    if (repaired != nullptr) {
        *repaired = false;
    }
    if (std::optional<fw::Value> value = fw::JSON::parse(text)) {
        return value;
    }
    std::string fixed(text);
    switch (repair) {
    case AnswerRepair::none:
        return std::nullopt;
    case AnswerRepair::fixEscapes:
        fixIncorrectJSONString(fixed);
        break;
    case AnswerRepair::doubleBackslashes:
        replaceAll(fixed, "\\", "\\\\");
        break;
    case AnswerRepair::doubleBackslashesTwice:
        replaceAll(fixed, "\\", "\\\\\\\\");
        break;
    }
    std::optional<fw::Value> value = fw::JSON::parse(fixed);
    if (value && repaired != nullptr) {
        *repaired = true;
    }
    return value;
}

VQFile YUBCCDLHCommander::parseRemoteFilefromJson(const fw::Value& entry, const std::optional<std::string>& parentPath,
                                                  const VQDevice& device) const
{
    std::optional<std::string> entryName;
    if (parentPath) {
        entryName = textMember(entry, "name");
    } else if (std::optional<std::string> path = textMember(entry, "path")) {
        entryName = fw::path::lastPathComponent(*path);
    }
    const fw::Value* lastChanged = entry.find("lastChanged");
    const fw::Value* size = entry.find("size");
    const std::optional<std::string> type = textMember(entry, "type");

    VQFile file;
    file.entryName = entryName;
    file.fileName = entry.find("displayName") != nullptr ? textMember(entry, "displayName") : entryName;
    file.size = size != nullptr ? size->unsignedLongLongValue() : 0;
    if (type == "dir") {
        file.fileType = VQFile::kFolder;
    } else if (type == "shortcut") {
        file.shortcutTargetPath = textMember(entry, "target_path");
        const std::optional<std::string> targetType = textMember(entry, "target_type");
        if (targetType == "dir") {
            file.fileType = VQFile::kFolderShortcut;
        } else {
            file.fileType = VQFile::kFileShortcut;
            if (targetType != "file") {
                file.shortcutTargetPath.reset();
            }
        }
    }
    // Seconds or milliseconds: more than 10 digits in unsigned form are
    // milliseconds (a negative time has 20).
    int64_t time = lastChanged != nullptr ? lastChanged->longLongValue() : 0;
    if (std::to_string(static_cast<uint64_t>(time)).size() > 10) {
        time /= 1000;
    }
    file.updatedTime = time;
    if (parentPath) {
        const std::string name = entryName.value_or("");
        file.path = parentPath->empty() && file.fileType == VQFile::kFolder ? name + "/" : *parentPath + "/" + name;
    } else {
        file.path = textMember(entry, "path");
    }
    file.objectId = std::to_string(device.deviceId()) + "/" + std::to_string(time) + "/" + file.path.value_or("");
    if (std::optional<uint64_t> dataset = device.rfDatasetId()) {
        file.remoteUrl = manager_.getRemoteURL(file.path.value_or(""), *dataset);
    }
    return file;
}

std::optional<std::string> YUBCCDLHCommander::createJSONString(const std::map<std::string, std::string>& values)
{
    std::string body = "{";
    for (const auto& [key, value] : values) {
        std::optional<std::string> writtenKey = fw::JSON::write(fw::Value(key));
        if (!writtenKey || !fw::JSON::parse(value, fw::JSONReadOptions{.allowFragments = true})) {
            return std::nullopt;
        }
        if (body.size() > 1) {
            body += ",";
        }
        body += *writtenKey + ":" + value;
    }
    body += "}";
    YUBLOG("body of %zu bytes", body.size());
    return body;
}
