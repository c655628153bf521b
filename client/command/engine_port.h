// The command layer's way into the engine: one call per engine function it
// uses, named as the engine names it. Every call has the same shape,
// `int32_t name(const Input&, Output*)`: a function that takes no input or
// fills no output uses `EngineNone` there (and is passed `{}` / nullptr); an
// engine function without a result answers 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ccdi_rpc.pb.h"

// Stands for "no input" or "no output".
struct EngineNone {
    bool operator==(const EngineNone&) const = default;
};

// ccdStartOrStop's arguments; a text that is none is passed as a null
// pointer, which the engine replaces by its default.
struct EngineStartInput {
    std::string processName;
    std::optional<std::string> localAppDataPath;
    std::optional<std::string> osUserId;
    std::optional<std::string> titleId;
    std::optional<std::string> partnerId;
    int32_t stop = 0;
    bool operator==(const EngineStartInput&) const = default;
};

// LOGInit's arguments (none: a null pointer).
struct EngineLogInitInput {
    std::optional<std::string> appPath;
    std::optional<std::string> rootDir;
    bool operator==(const EngineLogInitInput&) const = default;
};

// LOGEnableLevel's arguments.
struct EngineLogLevelInput {
    int32_t level = 0;
    bool enable = false;
    bool operator==(const EngineLogLevelInput&) const = default;
};

// LOGStartSpecialLog's arguments: the log's name and its file size in bytes.
struct EngineSpecialLogInput {
    std::string name;
    int32_t maxSize = 0;
    bool operator==(const EngineSpecialLogInput&) const = default;
};

// X(name, input type, output type): every engine call of the command layer.
#define YUB_ENGINE_CALLS(X)                                                                                           \
    X(CCDIEventsCreateQueue, ccd::EventsCreateQueueInput, ccd::EventsCreateQueueOutput)                              \
    X(CCDIEventsDestroyQueue, ccd::EventsDestroyQueueInput, EngineNone)                                              \
    X(CCDIEventsDequeue, ccd::EventsDequeueInput, ccd::EventsDequeueOutput)                                          \
    X(CCDIUpdateAppState, ccd::UpdateAppStateInput, ccd::UpdateAppStateOutput)                                       \
    X(CCDIGetPersonalCloudState, ccd::GetPersonalCloudStateInput, ccd::GetPersonalCloudStateOutput)                  \
    X(CCDIGetSystemState, ccd::GetSystemStateInput, ccd::GetSystemStateOutput)                                       \
    X(CCDIGetSystemInfo, ccd::GetSystemInfoInput, ccd::GetSystemInfoOutput)                                          \
    X(CCDILogin, ccd::LoginInput, ccd::LoginOutput)                                                                  \
    X(CCDILogout, ccd::LogoutInput, EngineNone)                                                                      \
    X(CCDIExternalLogin, ccd::ExternalLoginInput, ccd::ExternalLoginOutput)                                          \
    X(CCDICreateUserAndAccount, ccd::CreateUserAndAccountInput, ccd::CreateUserAndAccountOutput)                     \
    X(CCDICreateAcceptedPairingToken, ccd::CreateAcceptedPairingTokenInput, ccd::CreateAcceptedPairingTokenOutput)   \
    X(CCDIGetInfraHttpInfo, ccd::GetInfraHttpInfoInput, ccd::GetInfraHttpInfoOutput)                                 \
    X(CCDIGetLocalHttpInfo, ccd::GetLocalHttpInfoInput, ccd::GetLocalHttpInfoOutput)                                 \
    X(CCDILinkDevice, ccd::LinkDeviceInput, EngineNone)                                                              \
    X(CCDIUnlinkDevice, ccd::UnlinkDeviceInput, EngineNone)                                                          \
    X(CCDIListLinkedDevices, ccd::ListLinkedDevicesInput, ccd::ListLinkedDevicesOutput)                              \
    X(CCDIListOwnedDatasets, ccd::ListOwnedDatasetsInput, ccd::ListOwnedDatasetsOutput)                              \
    X(CCDIAddDataset, ccd::AddDatasetInput, ccd::AddDatasetOutput)                                                   \
    X(CCDIDeleteDataset, ccd::DeleteDatasetInput, EngineNone)                                                        \
    X(CCDIListUserStorage, ccd::ListUserStorageInput, ccd::ListUserStorageOutput)                                    \
    X(CCDIUpdateSystemState, ccd::UpdateSystemStateInput, ccd::UpdateSystemStateOutput)                              \
    X(CCDIOwnershipSync, EngineNone, EngineNone)                                                                     \
    X(CCDISyncOnce, ccd::SyncOnceInput, ccd::SyncOnceOutput)                                                         \
    X(CCDIGetSyncState, ccd::GetSyncStateInput, ccd::GetSyncStateOutput)                                             \
    X(CCDIMCAQueryMetadataObjects, ccd::MCAQueryMetadataObjectsInput, ccd::MCAQueryMetadataObjectsOutput)            \
    X(CCDISWUpdateCheck, ccd::SWUpdateCheckInput, ccd::SWUpdateCheckOutput)                                          \
    X(CCDISWUpdateBeginDownload, ccd::SWUpdateBeginDownloadInput, ccd::SWUpdateBeginDownloadOutput)                  \
    X(CCDISWUpdateGetDownloadProgress, ccd::SWUpdateGetDownloadProgressInput, ccd::SWUpdateGetDownloadProgressOutput)\
    X(CCDISWUpdateEndDownload, ccd::SWUpdateEndDownloadInput, EngineNone)                                            \
    X(CCDISWUpdateCancelDownload, ccd::SWUpdateCancelDownloadInput, EngineNone)                                      \
    X(CCDISWUpdateSetCcdVersion, ccd::SWUpdateSetCcdVersionInput, EngineNone)                                        \
    X(CCDIUpdateSyncSettings, ccd::UpdateSyncSettingsInput, ccd::UpdateSyncSettingsOutput)                           \
    X(CCDIQueryVistrelObjects, ccd::CCDIQueryVistrelObjectsInput, ccd::CCDIQueryVistrelObjectsOutput)                \
    X(CCDIRemoteWakeup, ccd::RemoteWakeupInput, EngineNone)                                                          \
    X(CCDIInfraHttpRequest, ccd::InfraHttpRequestInput, ccd::InfraHttpRequestOutput)                                 \
    X(CCDISharedFilesStoreFile, ccd::SharedFilesStoreFileInput, ccd::SharedFilesStoreFileOutput)                     \
    X(CCDISharedFilesShareFile, ccd::SharedFilesShareFileInput, EngineNone)                                          \
    X(CCDISharedFilesUnshareFile, ccd::SharedFilesUnshareFileInput, EngineNone)                                      \
    X(CCDISharedFilesDeleteSharedFile, ccd::SharedFilesDeleteSharedFileInput, EngineNone)                            \
    X(CCDISharedFilesQuery, ccd::SharedFilesQueryInput, ccd::SharedFilesQueryOutput)                                 \
    X(ccdStartOrStop, EngineStartInput, EngineNone)                                                                  \
    X(CCDShutdown, EngineNone, EngineNone)                                                                           \
    X(CCDWaitForExit, EngineNone, EngineNone)                                                                        \
    X(CCDGetTitleId, EngineNone, std::string)                                                                        \
    X(LOGInit, EngineLogInitInput, EngineNone)                                                                       \
    X(LOGEnableLevel, EngineLogLevelInput, EngineNone)                                                               \
    X(LOGStartSpecialLog, EngineSpecialLogInput, EngineNone)                                                         \
    X(LOGStopSpecialLogs, EngineNone, EngineNone)

// The engine as the command layer sees it. Implementations: EngineCcdi (the
// engine in this process) and the tests' recorder.
class EnginePort {
public:
    virtual ~EnginePort() = default;

#define YUB_ENGINE_PORT_DECLARE(name, In, Out) virtual int32_t name(const In& input, Out* output) = 0;
    YUB_ENGINE_CALLS(YUB_ENGINE_PORT_DECLARE)
#undef YUB_ENGINE_PORT_DECLARE
};
