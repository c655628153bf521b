// updateDevicesWithCache(true) of the engine manager for 100 linked devices
// (10 of them storage nodes, one a version 2 media server), beside the bare
// CCDIListLinkedDevices and CCDIListUserStorage calls it makes, through the
// same engine port answering the same cached listings. The manager's share
// is the rest: the device records, the storage flags, the media-server pick,
// the archive of the list into the user defaults and its one flush, and the
// log lines of the command layer.
#include <stdio.h>

#include <memory>
#include <string>

#include "client_log.h"
#include "client_settings.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "recording_ccdi.h"
#include "recording_web_services.h"
#include "test_support.h"
#include "vq_ccd_manager.h"
#include "vq_file_path_manager.h"
#include "yub_ccdi_commander.h"
#include "zaz_bench_compare.h"

namespace {

constexpr int kDevices = 100;
constexpr int kStorageEvery = 10;
constexpr uint64_t kUser = 42;
constexpr uint64_t kFirstDevice = 0x1000;
// The one storage node of protocol version 2 that serves media.
constexpr uint64_t kMediaServer = kFirstDevice + 50;

// Every call answers 0 with an empty output.
class SilentEngine : public EnginePort {
public:
#define BENCH_SILENT_CALL(name, In, Out) \
    int32_t name(const In&, Out*) override { return 0; }
    YUB_ENGINE_CALLS(BENCH_SILENT_CALL)
#undef BENCH_SILENT_CALL
};

// The engine's cache as the two listings read it: the same answer each time.
class CachedListings final : public SilentEngine {
public:
    CachedListings()
    {
        for (int i = 0; i < kDevices; i++) {
            const uint64_t id = kFirstDevice + i;
            const bool storage = i % kStorageEvery == 0;
            auto* info = linked_.add_linked_devices();
            info->set_device_id(id);
            info->set_device_name("device " + std::to_string(i));
            info->set_device_class(storage ? "Orbe" : "Phone");
            info->set_protocol_version(id == kMediaServer ? "2" : storage ? "1" : "");
            info->set_is_storage_node(storage);
            info->set_is_orvo(storage);
            info->set_has_camera(!storage);
            info->set_feature_media_server_capable(id == kMediaServer);
            if (storage) {
                auto* one = storage_.add_storage();
                one->set_storageclusterid(id);
                one->set_storagename("storage " + std::to_string(i));
                one->set_usagelimit(uint64_t(1) << 40);
                one->set_featureremotefileaccessenabled(true);
                one->set_featuremediaserverenabled(id == kMediaServer);
            }
        }
    }
    int32_t CCDIListLinkedDevices(const ccd::ListLinkedDevicesInput& input,
                                  ccd::ListLinkedDevicesOutput* output) override
    {
        if (input.user_id() != kUser || !input.only_use_cache()) {
            return -14101;
        }
        *output = linked_;
        return 0;
    }
    int32_t CCDIListUserStorage(const ccd::ListUserStorageInput& input, ccd::ListUserStorageOutput* output) override
    {
        if (input.user_id() != kUser || !input.only_use_cache()) {
            return -14101;
        }
        *output = storage_;
        return 0;
    }

private:
    ccd::ListLinkedDevicesOutput linked_;
    ccd::ListUserStorageOutput storage_;
};

} // namespace

int main()
{
    fw::testing::Screen screen;
    fw::testing::TempAppRoot root;
    fw::testing::MainLoop mainLoop;
    zaz_bench::Require(zaz::test::WriteFile(root.bundlePath() + "/Info.json",
                                            R"({"CFBundleShortVersionString": "3.10.1"})"),
                       "bundle written");
    VQFilePathManager::resetForTesting();
    ClientSettings::resetForTesting();
    client_log::resetForTesting();

    // The recorder passes both listings to the cache; the port is the one
    // the manager holds, so both sides pay the same for reaching it.
    auto ccdi = std::make_shared<RecordingCcdi>(std::make_shared<CachedListings>());
    ccdi->passThrough("CCDIListLinkedDevices");
    ccdi->passThrough("CCDIListUserStorage");
    VQCCDManager::resetForTesting({ccdi, std::make_shared<RecordingOPSCommander>(),
                                   std::make_shared<RecordingDocsCommander>(),
                                   std::make_shared<RecordingVQLCommander>()});
    const auto manager = VQCCDManager::sharedCCDManager();
    manager->setServiceType(1);
    zaz_bench::Require(manager->startCCD() == 0, "engine started");
    manager->userAccount()->setUserId(kUser);
    manager->ccdiCommander()->updateAccount(manager->userAccount());

    ccd::ListLinkedDevicesInput linkedInput;
    linkedInput.set_user_id(kUser);
    linkedInput.set_only_use_cache(true);
    linkedInput.set_storage_nodes_only(false);
    ccd::ListUserStorageInput storageInput;
    storageInput.set_user_id(kUser);
    storageInput.set_only_use_cache(true);
    auto bare = [&](ccd::ListLinkedDevicesOutput* linked, ccd::ListUserStorageOutput* storage) {
        linked->Clear();
        storage->Clear();
        return ccdi->CCDIListLinkedDevices(linkedInput, linked) == 0 &&
               ccdi->CCDIListUserStorage(storageInput, storage) == 0;
    };

    // Both sides see the same devices and the same media server.
    zaz_bench::Require(manager->updateDevicesWithCache(true) == 0, "refresh answers 0");
    ccd::ListLinkedDevicesOutput linked;
    ccd::ListUserStorageOutput storage;
    zaz_bench::Require(bare(&linked, &storage), "bare calls answer 0");
    const auto devices = manager->devices();
    zaz_bench::Require(devices && devices->size() == size_t(linked.linked_devices_size()), "device count");
    for (int i = 0; i < linked.linked_devices_size(); i++) {
        zaz_bench::Require((*devices)[size_t(i)]->deviceId() == linked.linked_devices(i).device_id(), "device ids");
    }
    uint64_t bareServer = 0;
    for (const auto& one : storage.storage()) {
        if (one.featuremediaserverenabled()) {
            bareServer = one.storageclusterid();
        }
    }
    zaz_bench::Require(manager->mediaServer() && manager->mediaServer()->deviceId() == bareServer &&
                           bareServer == kMediaServer,
                       "media server");

    zaz_bench::Options options;
    options.unit = "refresh";
    bool ok = true;
    const double ratio = zaz_bench::Compare(
        "client/manager updateDevicesWithCache(100) vs bare CCDI calls",
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                ok = manager->updateDevicesWithCache(true) == 0 && ok;
            }
        },
        [&](int64_t n) {
            for (int64_t i = 0; i < n; i++) {
                ok = bare(&linked, &storage) && ok;
            }
        },
        options);
    zaz_bench::Require(ok, "every call answered 0");
    if (ratio > 0) {
        // ours = bare + share, ratio = bare / ours.
        printf("manager's share: %.1f times the bare calls\n", 1 / ratio - 1);
    }
    manager->stopCCD();
    VQCCDManager::resetForTesting();
    ClientSettings::resetForTesting();
    VQFilePathManager::resetForTesting();
    client_log::resetForTesting();
    return 0;
}
