// The engine's configuration record: built-in defaults, then the files
// <root>/conf/common.conf and <root>/conf/ccd.conf. Filled once at engine
// start on the starting thread; every module then only reads it, unlocked.
#pragma once

#include <cstdint>

// One row per setting: kind, name (the field and its case-blind file key),
// default. Text rows give their array size too.
// clang-format off
#define CCD_CONFIG_FLAGS(X)                                                    \
    X(debugLog, 0)                                                             \
    /* Request logs of the service clients stay off unless asked for: they */ \
    /* can carry account data. */                                              \
    X(debugInfraHttp, 0)                                                       \
    X(debugIasHttp, 0)                                                         \
    X(debugNusHttp, 0)                                                         \
    X(debugVsdsHttp, 0)                                                        \
    X(debugVcsHttp, 0)                                                         \
    X(debugVqrHttp, 0)                                                         \
    X(enableLogFiles, 1)                                                       \
    X(writeToSystemLog, 0)                                                     \
    X(mediaMetadataUploadVirtualSync, 1)                                       \
    X(mediaMetadataSyncDownloadFromArchiveDevice, 1)                           \
    X(mediaMetadataThumbVirtDownload, 1)

#define CCD_CONFIG_INTS(X)                                                     \
    X(vsdsContentPort, 443)                                                    \
    X(iasPort, 443)                                                            \
    X(nusPort, 443)                                                            \
    X(ansPort, 443)                                                            \
    X(pelnaPort, 16960)                                                        \
    X(pelnaMode, 0)                                                            \
    X(pelnaUserServerPort, 0)                                                  \
    X(securePelnaUserServerPort, 0)                                            \
    X(sleepPacketInterval, 0)                                                  \
    X(useThumbnailCache, 1)                                                    \
    X(storageNodeClientPort, 0)                                                \
    X(syncPendingCommitNumberThreshold, 200)                                   \
    X(syncPendingCommitBytesThreshold, 1048576)                                \
    X(testInstanceNum, 0)                                                      \
    X(serveDataKeepAwakeTimeSec, 600)                                          \
    X(tovuProtocolOffloadMode, 7)                                              \
    X(tovuArpOffloadForceOnIntel, 0)                                           \
    X(tovuDontCheckWakeReason, 0)                                              \
    X(maxTotalLogSize, CCD_CONFIG_DEFAULT_MAX_TOTAL_LOG_SIZE)                  \
    X(prxConnIdleTimeout, 300)                                                 \
    X(p2pConnIdleTimeout, 300)                                                 \
    X(dexConnIdleTimeout, 300)                                                 \
    X(dinConnIdleTimeout, 300)                                                 \
    X(enableVssiNewDatasetPath, 0)                                             \
    X(syncUpRetryInterval, 900)                                                \
    X(syncUpRetryMaxAttempts, 5)                                               \
    X(syncUpRetryIntervalBaseSec, 60)                                          \
    X(syncDownRetryInterval, 900)                                              \
    X(discoverymDNSRetryMaxAttempts, 5)                                        \
    X(discoverymDNSRetryIntervalBaseSec, 300)                                  \
    X(uploadThreadPoolSize, 4)                                                 \
    X(downloadAndUploadUsesUploadThreadPool, 0)                                \
    X(downloadThreadPoolSize, 4)                                               \
    X(enableTs, 4)                                                             \
    X(statMgrReportInterval, 86400)                                            \
    X(statMgrMaxEvent, 100)                                                    \
    X(httpSvcOpt, 1)                                                           \
    X(ts2MaxSegmentSize, 16384)                                                \
    X(ts2MaxWindowSize, 131072)                                                \
    X(ts2MaxBufferSize, 8388608)                                               \
    X(ts2SendBufSize, 0)                                                       \
    X(ts2AttemptPrxP2PDelaySec, 4)                                             \
    X(ts2UsePrxDelaySec, 0)                                                    \
    X(ts2RetransmitIntervalMs, 1000)                                           \
    X(ts2MinRetransmitIntervalMs, 100)                                         \
    X(ts2MaxRetransmitRound, 8)                                                \
    X(ts2EventsTimeoutMs, -1000)                                               \
    X(ts2DevAidParam, 0)                                                       \
    X(ts2PktDropParam, 30)                                                     \
    X(ts2TsOpenTimeoutMs, 30000)                                               \
    X(ts2TsReadTimeoutMs, 30000)                                               \
    X(ts2TsWriteTimeoutMs, 30000)                                              \
    X(ts2TsCloseTimeoutMs, 30000)                                              \
    X(ts2FinWaitTimeoutMs, 4000)                                               \
    X(ts2PacketSendTimeoutMs, 18000)                                           \
    X(ts2TestNetworkEnv, 0)                                                    \
    /* 0: a local-network link needs full packet protection too. */        \
    X(ts2AllowDinHeaderOnly, 1)                                                \
    X(quilletSyncConfigErrPollInterval, 0)                                     \
    X(iotEnabled, 1)                                                           \
    X(iotHacksEnabled, 0)                                                      \
    X(iotApiPort, 0)                                                           \
    /* Open connections of the local HTTP service; past them a new one is */  \
    /* answered 503 and closed. */                                             \
    X(httpServiceMaxConnections, 256)                                          \
    /* Of them, how many may not have shown the credential yet; past it */   \
    /* the oldest such connection is answered 503 and closed. */              \
    X(httpServiceMaxUntrustedConnections, 32)                                  \
    /* How long a new connection has for its first request header. */        \
    X(httpServiceFirstHeaderTimeoutMs, 1000)                                   \
    X(enableTsAnalysis, 1)                                                     \
    X(TsAnalysisDBCacheInterval, 1200)

#define CCD_CONFIG_TEXTS(X)                                                    \
    X(serverServicePortRange, 32, "17000-17100")                               \
    X(infraDomain, 256, CCD_CONFIG_DEFAULT_INFRA_DOMAIN)                       \
    X(pelnaUserServerName, 256, "0.0.0.0")                                     \
    X(merivanePath, 256, "Merivane.exe")                                       \
    X(userGroup, 256, "")                                                      \
    /* The security core's provisioned master key and configuration */       \
    /* record; the engine does not start without them. */                     \
    X(esMasterKeyFile, 256, "")                                               \
    X(esConfigRecordFile, 256, "")                                            \
    /* CA certificates the service hosts' chains must lead to (PEM); */       \
    /* empty: the system's bundle. */                                          \
    X(caFile, 256, "")                                                        \
    /* host:port=address:port[,...]: where to connect for a service host, */  \
    /* the certificate still checked against the host name. */                \
    X(connectTo, 256, "")                                                     \
    /* Folders (":" between them) whose files a caller of the local HTTP */  \
    /* service may name; "$HOME" stands for the home folder. */               \
    X(localFileRoots, 1024, "$HOME")
// clang-format on

// The log files' total size when the setting gives none, or one below 0.
#define CCD_CONFIG_DEFAULT_MAX_TOTAL_LOG_SIZE 10485760

// The domain the infrastructure services' host names are built from.
#define CCD_CONFIG_DEFAULT_INFRA_DOMAIN "cloud.orvo.example"

struct CCDConfig {
#define CCD_CONFIG_FLAG_FIELD(name, def) uint8_t name;
#define CCD_CONFIG_INT_FIELD(name, def) int32_t name;
#define CCD_CONFIG_TEXT_FIELD(name, size, def) char name[size];
    CCD_CONFIG_FLAGS(CCD_CONFIG_FLAG_FIELD)
    CCD_CONFIG_INTS(CCD_CONFIG_INT_FIELD)
    CCD_CONFIG_TEXTS(CCD_CONFIG_TEXT_FIELD)
#undef CCD_CONFIG_FLAG_FIELD
#undef CCD_CONFIG_INT_FIELD
#undef CCD_CONFIG_TEXT_FIELD
};

// The process-wide record.
extern CCDConfig ccdConfig;

// The partner whose keychain template refreshes ccd.conf; null keeps "orvo".
void CCDConfig_SetPartnerId(const char* partnerId);
// Defaults, then the keychain template (unless $IGNORE_VQTOOL_KEYCHAIN is
// set), then common.conf and ccd.conf below localAppDataPath (null:
// the default root). 0, or the code of the configuration reader's start.
int CCDConfig_Init(const char* localAppDataPath);
void CCDConfig_Print(void);
// Writes the developer tool's ccd.conf template of the partner to
// <localAppDataPath>/conf/ccd.conf, or deletes that file when the keychain
// holds none.
void IOS_CCDConfig_CheckCcdConf(const char* localAppDataPath, const char* partnerId);
