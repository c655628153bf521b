// The PC's remote-file answers: any bytes, read with each repair, either give
// no value or one whose entries all become well-formed file records, and a
// repaired answer is only ever one that did not parse as received.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_engine_manager_view.h"
#include "fw_json.h"
#include "vq_media_records.h"
#include "yub_ccdlh_commander.h"
#include "zaz_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FakeEngineManagerView* view = new FakeEngineManagerView();
    static YUBCCDLHCommander* commander = new YUBCCDLHCommander(*view, "/nonexistent");
    static VQDevice* device = [] {
        auto* d = new VQDevice();
        d->setDeviceId(12);
        d->setRfDatasetId(18446744073709551557ull);
        return d;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool parsesAsReceived = fw::JSON::parse(text).has_value();

    std::string fixed = text;
    YUBCCDLHCommander::fixIncorrectJSONString(fixed);
    ZazFuzz_Require(fixed.size() <= 2 * text.size());

    using Repair = YUBCCDLHCommander::AnswerRepair;
    for (Repair repair : {Repair::none, Repair::fixEscapes, Repair::doubleBackslashes, Repair::doubleBackslashesTwice}) {
        bool repaired = false;
        const std::optional<fw::Value> answer = YUBCCDLHCommander::readAnswer(text, repair, &repaired);
        ZazFuzz_Require(!repaired || (!parsesAsReceived && answer));
        ZazFuzz_Require(!parsesAsReceived || (answer && !repaired));
        if (!answer) {
            continue;
        }
        const fw::Value* list = answer->find("fileList");
        if (list == nullptr || list->asArray() == nullptr) {
            continue;
        }
        for (const fw::Value& entry : *list->asArray()) {
            for (const std::optional<std::string>& parent : {std::optional<std::string>("P"), std::optional<std::string>()}) {
                const VQFile file = commander->parseRemoteFilefromJson(entry, parent, *device);
                ZazFuzz_Require(file.fileType >= VQFile::kFile && file.fileType <= VQFile::kFolderShortcut);
                ZazFuzz_Require(file.objectId && file.objectId->starts_with("12/"));
                ZazFuzz_Require(!file.shortcutTargetPath || file.fileType >= VQFile::kFileShortcut);
                ZazFuzz_Require(!parent || (file.path && file.path->starts_with("P/")));
            }
        }
    }
    // The answer as one value of a body: kept only when it is one JSON value,
    // and the body is then an object.
    if (const std::optional<std::string> body = YUBCCDLHCommander::createJSONString({{"k", text}})) {
        const std::optional<fw::Value> object = fw::JSON::parse(*body);
        ZazFuzz_Require(object && object->asDictionary() != nullptr);
    }
    return 0;
}
