// The update check: one update-service query per partner and hour, the
// comparison of dotted versions, and the sweep of the update folder.
#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "cache.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "rudiz_nus_client.h"
#include "swupdate.h"
#include "swupdate_internal.h"
#include "virtual_device.h"
#include "vpl_fs.h"
#include "vpl_time.h"

namespace {

// Until the device's own id is known, update requests carry this one.
const uint64_t kPlaceholderDeviceId = 6ull << 32;
// A partner's answer serves checks for this long. The age test in checkSwUpdate is strict, so an
// answer exactly 3600 seconds old is still used and one of 3601 seconds is asked for again.
const int64_t kQueryLifetimeSeconds = 3600;
const int32_t kRunTimeTypeMask = 256;

// Lets one of the CCDStorage path builders fill a local buffer and takes the returned length as
// the string's size. A negative result or a path that does not fit gives an empty string, which
// SWUpdate_Init turns into an error for the update folder.
std::string storagePath(int (*build)(int, char*))
{
    char buf[1024];
    int n = build(sizeof(buf), buf);
    if (n < 0 || n >= (int)sizeof(buf)) {
        return std::string();
    }
    return std::string(buf, (size_t)n);
}

// Compares two dotted versions of up to five numbers; older and newer tell
// how a stands to b.
int relCompare(const std::string& a, const std::string& b, bool& older, bool& newer)
{
    // Both flags are cleared first because checkSwUpdate passes the same pair to several
    // comparisons; equal versions and error returns leave both false.
    older = false;
    newer = false;
    int na[6] = {0};
    int nb[6] = {0};
    // The sixth number is read only to notice versions that are too long. Reading stops at the
    // first text that does not fit, so "1.2b" counts as the two numbers 1 and 2.
    int ca = sscanf(a.c_str(), "%d.%d.%d.%d.%d.%d", &na[0], &na[1], &na[2], &na[3], &na[4], &na[5]);
    int cb = sscanf(b.c_str(), "%d.%d.%d.%d.%d.%d", &nb[0], &nb[1], &nb[2], &nb[3], &nb[4], &nb[5]);
    // Versions must have the same number of parts: "1.2" against "1.2.0" is an error here, not a
    // match.
    if (ca != cb) {
        LOG_ERROR("SWU: Incompatible version strings %s:%s", a.c_str(), b.c_str());
        return CCD_ERROR_SWU_DIR;
    }
    // Two empty strings both give -1 and so pass the test above; two texts without a leading
    // number both give 0. Neither pair may reach the loop, which would call them equal.
    if (ca <= 0) {
        LOG_ERROR("SWU: Failed parsing version strings %s:%s", a.c_str(), b.c_str());
        return CCD_ERROR_SWU_DIR;
    }
    if (ca == 6) {
        LOG_ERROR("SWU: Too many comp's in version string %s:%s", a.c_str(), b.c_str());
        return CCD_ERROR_SWU_DIR;
    }
    // The leftmost difference decides, compared as numbers: for 1.10.0 against 1.9.5 the second
    // part gives 10 > 9, so the first is newer and the third part is not looked at.
    for (int i = 0; i < ca; i++) {
        if (na[i] < nb[i]) {
            older = true;
            break;
        }
        if (na[i] > nb[i]) {
            newer = true;
            break;
        }
    }
    return 0;
}

// Takes the ids of the first player in the system state. It runs while SWUpdateCheck holds the
// module lock, and getSwState treats a failure as ids it has to do without.
int getAccountAndUserId(std::string& accountId, uint64_t& userId)
{
    ccd::GetSystemStateInput request;
    request.set_get_players(true);
    ccd::GetSystemStateOutput response;
    int rv = CCDIGetSystemState(request, &response);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "CCDIGetSystemState", rv);
        return rv;
    }
    // player(0) on an empty list would be out of range, so no player at all is an error.
    if (response.players().player_size() == 0) {
        LOG_ERROR("Unexpected response");
        return CCD_ERROR_SWU_DIR;
    }
    accountId = response.players().player(0).account_id();
    userId = response.players().player(0).user_id();
    return 0;
}

// Accepts 1 to 16 hex digits, the width of a 64-bit number, so the later strtoull cannot overflow.
// A "0x" prefix is refused because x is not a hex digit.
bool isTitleId(const std::string& text)
{
    if (text.empty() || text.size() > 16) {
        return false;
    }
    for (char c : text) {
        // The cast keeps bytes above 127 from reaching isxdigit as negative values, for which its
        // result is undefined.
        if (!isxdigit((unsigned char)c)) {
            return false;
        }
    }
    return true;
}

// The update-service query for one partner; replaces the partner's records
// only when it succeeds.
int getSwState(const char* group, const std::string& partnerId, const std::string& partnerPassword)
{
    SWUpdateModule& m = SWUpdate_Module();
    if (!m.initialised) {
        LOG_ERROR("SWU: Not initialized!");
        return CCD_ERROR_SWU_NOT_INIT;
    }
    // The device id is asked for on each query until a real one is known and is then kept. An id
    // of 0 means not known yet, and the request goes out with the placeholder.
    if (m.deviceId == kPlaceholderDeviceId) {
        uint64_t id = VirtualDevice_GetDeviceId();
        if (id != 0) {
            m.deviceId = id;
        }
        LOG_INFO("SWU: device id =%" PRIx64, m.deviceId);
    }

    rudiz::nus::GetSystemUpdateRequestType request;
    rudiz::nus::AbstractRequestType* header = request.mutable_base();
    Query_InitNusAbstractRequest(*header);
    header->set_deviceid(m.deviceId);
    header->set_partnerid(partnerId);
    // A partner with a password sends a version 2.0 request; for the others the header keeps the
    // version that Query_InitNusAbstractRequest left in it.
    if (!partnerPassword.empty()) {
        header->set_version("2.0");
        header->set_partnerpassword(partnerPassword);
    }
    // Account and user are sent only together with a real device id. Failing to get them does not
    // stop the query; an empty account or a user id of 0 leaves its field unset.
    if (m.deviceId != kPlaceholderDeviceId) {
        std::string accountId;
        uint64_t userId = 0;
        int rv = getAccountAndUserId(accountId, userId);
        if (rv != 0) {
            LOG_ERROR("Failed pulling out the account and user id: %d", rv);
        } else {
            if (!accountId.empty()) {
                header->set_accountid(accountId);
            }
            if (userId != 0) {
                header->set_userid(userId);
            }
        }
    }
    request.set_runtimetypemask(kRunTimeTypeMask);
    if (group != nullptr && group[0] != '\0') {
        request.set_group(group);
    }

    rudiz::nus::GetSystemUpdateResponseType response;
    // The module lock is held during this network call, so other calls that need the lock wait
    // until the answer or the failure is in.
    int rv = Query_Nus("VPLNus_GetSystemUpdate", VPLNus_GetSystemUpdate, request, response);
    if (rv != 0) {
        LOG_ERROR("SWU: Failed NUS query: %d", rv);
        return rv;
    }

    // Module state changes only from here on. After a failed query the partner's old records and
    // query time stand, so the next check that finds them too old asks again.
    m.contentPrefixByPartner[partnerId] = response.contentprefixurl();
    m.isQA = response.isqa();
    m.autoUpdateDisabled = response.isautoupdatedisabled();
    m.infraDownload = response.infradownload();
    std::map<std::string, SWUpdateRecord>& records = m.recordsByPartner[partnerId];
    // Emptied before the refill so that titles missing from the new answer disappear. A running
    // download is not touched by this, as it works on its own copy of its record.
    records.clear();
    for (const rudiz::nus::TitleVersionType& t : response.titleversion()) {
        const char* title = t.titleid().c_str();
        // A title lacking one of these five fields gets no record, and a check for its guid then
        // ends in CCD_ERROR_SWU_UNKNOWN unless another title in the answer carries the same guid.
        if (!t.has_appguid()) {
            LOG_INFO("SWU: Skipping %s - no app guid", title);
            continue;
        }
        if (!t.has_appversion()) {
            LOG_INFO("SWU: Skipping %s - no app version", title);
            continue;
        }
        if (!t.has_appminversion()) {
            LOG_INFO("SWU: Skipping %s - no app min version", title);
            continue;
        }
        if (!t.has_ccdminversion()) {
            LOG_INFO("SWU: Skipping %s - no ccd min version", title);
            continue;
        }
        if (!t.has_appmessage()) {
            LOG_INFO("SWU: Skipping %s - no app message", title);
            continue;
        }
        // The title id names the content in the download's URL path: hex
        // digits only, so that the answer cannot steer the request elsewhere.
        if (!isTitleId(t.titleid())) {
            LOG_INFO("SWU: Skipping %s - bad title id", title);
            continue;
        }
        SWUpdateRecord r;
        r.appGuid = t.appguid();
        r.appVersion = t.appversion();
        r.appMinVersion = t.appminversion();
        r.ccdMinVersion = t.ccdminversion();
        r.appMessage = t.appmessage();
        // The id is kept both as text and as a number: the text goes into the download URL as the
        // service wrote it, while the number names the local file and is matched by the sweep.
        r.titleIdText = t.titleid();
        r.titleId = strtoull(title, nullptr, 16);
        r.titleVersion = t.version();
        // A plain cast would turn a size of -1 into an enormous one. It becomes 0 instead, which
        // SWUpdateDownload::init refuses.
        r.fsSize = t.fssize() < 0 ? 0 : (uint64_t)t.fssize();
        LOG_INFO("SWU: GUID %s title %" PRIx64 ": version %d, %s, %s, %s", r.appGuid.c_str(), r.titleId, r.titleVersion,
                 r.appVersion.c_str(), r.appMinVersion.c_str(), r.ccdMinVersion.c_str());
        // Records are keyed by app guid, so of two titles with the same guid the later one in the
        // answer stays.
        records[r.appGuid] = r;
    }
    // Stamped only once the records are in place, so the hour starts with a complete answer.
    m.lastQueryByPartner[partnerId] = SWUpdate_NowSeconds();
    return 0;
}

// Reads "<title id>_<title version>" with an optional ".part" ending (a
// download on its way); anything else is not ours.
bool parseDownloadFileName(const char* name, uint64_t& titleId, uint32_t& titleVersion, bool& partial)
{
    unsigned long long id = 0;
    unsigned int version = 0;
    int used = 0;
    // %n stores how many characters were read and does not count as a conversion, hence the 2.
    // "1a_00000003.part" gives title id 0x1a, version 3 and a rest of ".part".
    if (sscanf(name, "%llx_%08x%n", &id, &version, &used) != 2) {
        return false;
    }
    const char* rest = name + used;
    // %08x reads at most eight digits, so in "1a_000000031" the last "1" is left over as the rest
    // and the name is refused.
    partial = strcmp(rest, ".part") == 0;
    if (*rest != '\0' && !partial) {
        return false;
    }
    titleId = id;
    titleVersion = version;
    return true;
}

// Removes the files of versions that are no longer published for the
// partner's titles. The published version's file is kept: it may be a
// download on its way or a finished one waiting for its installation. Files
// of titles the partner has no record of may belong to another partner and
// stay too.
void clearStaleUpdates(const std::string& partnerId)
{
    // Works in two passes, first gathering names and then removing them. It relies on the module
    // lock its caller holds and on records fresh from a successful query, since staleness is
    // judged against them.
    SWUpdateModule& m = SWUpdate_Module();
    LOG_INFO("SWU: Looking for stale updates");
    VPLFS_dir__t dir = nullptr;
    int rv = VPLFS_Opendir(m.updateDir.c_str(), &dir);
    if (rv != 0) {
        LOG_ERROR("SWU: Failed opening update path %s: %d", m.updateDir.c_str(), rv);
        return;
    }
    // Names are gathered first and removed after the folder is closed, so that the folder does not
    // change while it is being read.
    std::vector<std::string> stale;
    const std::map<std::string, SWUpdateRecord>& records = m.recordsByPartner[partnerId];
    VPLFS_dirent__t entry;
    while (VPLFS_Readdir(&dir, &entry) == 0) {
        if (entry.type != VPLFS_TYPE_FILE) {
            continue;
        }
        uint64_t titleId = 0;
        uint32_t titleVersion = 0;
        bool partial = false;
        if (!parseDownloadFileName(entry.filename, titleId, titleVersion, partial)) {
            LOG_WARN("SWU: Unexpected file %s", entry.filename);
            continue;
        }
        const SWUpdateRecord* record = nullptr;
        // Records are keyed by app guid, so finding one by title id means looking through them.
        for (const auto& r : records) {
            if (r.second.titleId == titleId) {
                record = &r.second;
                break;
            }
        }
        // File names hold the version as an unsigned number, so the record's is cast the same way:
        // a version of -1 matches a name ending in ffffffff.
        if (record == nullptr || (uint32_t)record->titleVersion == titleVersion) {
            continue;
        }
        stale.push_back(entry.filename);
    }
    VPLFS_Closedir(&dir);

    for (const std::string& name : stale) {
        // No separator is added, just as in SWUpdateDownload::init. Both places must build the
        // path alike, because the owner of a file is found by comparing these strings.
        std::string path = m.updateDir + name;
        std::string finalPath = path;
        // A download's downloadPath has no ".part", so the ending is cut off before the search:
        // "1a_00000003.part" and "1a_00000003" lead to the same owner.
        if (finalPath.size() > 5 && finalPath.compare(finalPath.size() - 5, 5, ".part") == 0) {
            finalPath.resize(finalPath.size() - 5);
        }
        SWUpdateDownload* owner = nullptr;
        for (const auto& d : m.downloadsByKey) {
            if (d.second->downloadPath == finalPath) {
                owner = d.second;
                break;
            }
        }
        if (owner != nullptr) {
            // A running thread needs the module lock to finish, and that lock is held here;
            // destroying its download would wait for it forever. Its file stays until a later
            // sweep.
            if (owner->inProgress.load()) {
                LOG_INFO("SWU: sparing active download %s", path.c_str());
                continue;
            }
            // The download goes before its file, so that no entry in the maps points to content
            // that is gone. A later begin then creates a new one.
            SWUpdate_DestroyDownload(owner);
        }
        LOG_INFO("SWU: Removing stale file %s", path.c_str());
        rv = Util_rmRecursive(path, m.spareDir);
        if (rv != 0) {
            LOG_ERROR("SWU: Failed removing stale file %s: %d", path.c_str(), rv);
        }
    }
}

// Refreshes the partner's records when forced or too old, then builds the mask in two halves: the
// app against its minimum and published versions, then the engine against its own. Versions that
// cannot be compared do not fail the call but set a critical bit. The caller holds the module
// lock.
int checkSwUpdate(const std::string& appGuid, const std::string& localVersion, bool forceQuery, uint64_t& mask,
                  uint64_t& appSize, std::string& latestAppVersion, std::string& changeLog,
                  std::string& latestEngineVersion, bool& autoUpdateDisabled, bool& isQA, bool& infraDownload,
                  const char* group, const std::string& partnerId, const std::string& partnerPassword,
                  const std::string& sdkVersion)
{
    SWUpdateModule& m = SWUpdate_Module();
    // A partner not seen before gets an entry of 0 here, which counts as too old once the clock
    // stands above 3600.
    int64_t last = m.lastQueryByPartner[partnerId];
    if (forceQuery || SWUpdate_NowSeconds() - last > kQueryLifetimeSeconds) {
        LOG_INFO("SWU: SW State for %s needs an update, update_cache = %s, partnerID = %s", appGuid.c_str(),
                 forceQuery ? "true" : "false", partnerId.c_str());
        int rv = getSwState(group, partnerId, partnerPassword);
        if (rv != 0) {
            LOG_ERROR("SWU: Failed _get_sw_state(%s): %d", group != nullptr ? group : "", rv);
            return rv;
        }
        clearStaleUpdates(partnerId);
    }

    const std::map<std::string, SWUpdateRecord>& records = m.recordsByPartner[partnerId];
    auto app = records.find(appGuid);
    // Nothing has been written to the output arguments yet, so they keep the caller's values.
    if (app == records.end()) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    const SWUpdateRecord& record = app->second;
    mask = 0;
    isQA = m.isQA;
    autoUpdateDisabled = m.autoUpdateDisabled;
    infraDownload = m.infraDownload;

    bool problem = false;
    bool older = false;
    bool newer = false;
    // With minimum 1.2.0 and published version 1.5.0, a local 1.0.0 is critical, 1.3.0 goes on to
    // the second comparison and is marked as needed, and 1.5.0 sets no app bit.
    int rv = relCompare(localVersion, record.appMinVersion, older, newer);
    if (rv != 0) {
        LOG_WARN("SWU: Failed app version string min comparison = %d", rv);
        mask |= SW_UPDATE_BIT_APP_CRITICAL;
        problem = true;
    } else if (older) {
        mask |= SW_UPDATE_BIT_APP_CRITICAL;
    } else {
        rv = relCompare(localVersion, record.appVersion, older, newer);
        if (rv != 0) {
            LOG_WARN("SWU: Failed app version string comparison = %d", rv);
            mask |= SW_UPDATE_BIT_APP_CRITICAL;
            // The flag carries over to the engine half, where it makes the engine critical even if
            // the engine meets its minimum.
            problem = true;
        } else if (newer) {
            LOG_INFO("SWU: guid %s server(%s) is downrev from local(%s)", appGuid.c_str(), record.appVersion.c_str(),
                     localVersion.c_str());
            mask |= SW_UPDATE_BIT_APP_CRITICAL;
            problem = true;
        } else if (older) {
            mask |= SW_UPDATE_BIT_APP_NEEDED;
        }
    }

    const bool withPassword = !partnerPassword.empty();
    // SWUpdateCheck lets a password through only together with an SDK version, so with a password
    // it is the SDK version that is compared.
    const std::string& engineVersion = !sdkVersion.empty() ? sdkVersion : m.ccdVersion;
    std::string latestEngine;
    if (withPassword) {
        LOG_INFO("SWU: use v2 query, ignore ccd_latest_version(NUS app version) compare.No SW_UPDATE_BIT_CCD_NEEDED "
                 "state");
        // With a password the required minimum is reported as the latest engine version, and no
        // engine record has to exist.
        latestEngine = record.ccdMinVersion;
    } else {
        // The engine is looked up like an app among the partner's records, by the guid given to
        // SWUpdateSetCcdVersion. If it is missing the call fails with mask and flags already
        // written, so callers must go by the return value.
        auto engine = records.find(m.ccdGuid);
        if (engine == records.end()) {
            return CCD_ERROR_SWU_UNKNOWN;
        }
        latestEngine = engine->second.appVersion;
        LOG_INFO("SWU: Latest CCD version = %s - %s = %s", m.ccdGuid.c_str(), engineVersion.c_str(),
                 latestEngine.c_str());
    }

    rv = relCompare(engineVersion, record.ccdMinVersion, older, newer);
    if (rv != 0) {
        LOG_WARN("SWU: Failed ccd version string comparison = %d", rv);
        mask |= SW_UPDATE_BIT_CCD_CRITICAL;
    } else if (older || problem) {
        mask |= SW_UPDATE_BIT_CCD_CRITICAL;
    } else if (!withPassword) {
        // Reached only when the engine meets its minimum and the app half had no problem. With
        // latest 2.2.0, an engine at 2.1.0 is marked as needed, one at 2.3.0 as critical, and
        // 2.2.0 sets no bit.
        rv = relCompare(engineVersion, latestEngine, older, newer);
        if (rv != 0) {
            LOG_WARN("SWU: Failed ccd vs latest version comparisons = %d", rv);
            mask |= SW_UPDATE_BIT_CCD_CRITICAL;
        } else if (newer) {
            mask |= SW_UPDATE_BIT_CCD_CRITICAL;
        } else if (older) {
            mask |= SW_UPDATE_BIT_CCD_NEEDED;
        }
    }

    latestAppVersion = record.appVersion;
    changeLog = record.appMessage;
    appSize = record.fsSize;
    latestEngineVersion = latestEngine;
    return 0;
}

} // namespace

// Title id 0x1a with version 3 gives "1a_00000003"; the longest name has 16 + 1 + 8 = 25
// characters. parseDownloadFileName must be able to read every name made here, or the sweep would
// leave the file as unexpected.
std::string SWUpdate_DownloadFileName(uint64_t titleId, int32_t titleVersion)
{
    char name[64];
    snprintf(name, sizeof(name), "%" PRIx64 "_%08x", titleId, (uint32_t)titleVersion);
    return name;
}

// Creates the mutex before taking the lock, as every entry point here does. A second call after
// success changes nothing and returns 0; after a failure the module stays uninitialised and the
// call can be repeated.
int SWUpdate_Init(void)
{
    if (SWUpdate_InitMutex() != 0) {
        return -1;
    }
    SWUpdateLock lock;
    SWUpdateModule& m = SWUpdate_Module();
    if (m.initialised) {
        LOG_WARN("SWUpdate module already initialized");
        return 0;
    }
    m.deviceId = kPlaceholderDeviceId;
    m.quitting = false;
    m.updateDir = storagePath(CCDStorage_GetUpdateDir);
    m.spareDir = storagePath(CCDStorage_GetToDeleteDir);
    // The start time is mixed into every download handle, so the same title and version usually
    // get another handle after a restart.
    m.handleSalt = (int32_t)SWUpdate_NowSeconds();
    int rv = m.updateDir.empty() ? VPL_ERR_NAMETOOLONG : VPLFS_Mkdir(m.updateDir.c_str());
    if (rv == VPL_ERR_EXIST) {
        // Only a folder will do: a file in its place would fail every
        // download later, far from the cause.
        VPLFS_stat__t st;
        rv = VPLFS_Stat(m.updateDir.c_str(), &st);
        if (rv == 0 && st.type != VPLFS_TYPE_DIR) {
            rv = VPL_ERR_NOTDIR;
        }
    }
    if (rv != 0) {
        LOG_ERROR("SWU: Failed creating update directory %s: %d", m.updateDir.c_str(), rv);
        return CCD_ERROR_SWU_DIR;
    }
    // Set last, because queries, lookups and SWUpdateSetCcdVersion go ahead once they see it and
    // downloads count on the folder being there.
    m.initialised = true;
    LOG_INFO("SWU: tmp update dir %s", m.updateDir.c_str());
    LOG_INFO("SWU: SWUpdate initialized");
    return 0;
}

// Stores what a check without a partner password needs: the guid that finds the engine's record
// and the version compared with it. Until this has succeeded such checks return
// CCD_ERROR_SWU_NO_VERSION.
int SWUpdateSetCcdVersion(const std::string& engineGuid, const std::string& engineVersion)
{
    LOG_INFO("SWU: CCD GUID %s version %s", engineGuid.c_str(), engineVersion.c_str());
    if (SWUpdate_InitMutex() != 0) {
        return -1;
    }
    SWUpdateLock lock;
    SWUpdateModule& m = SWUpdate_Module();
    if (!m.initialised) {
        LOG_ERROR("SWU: Not initialized!");
        LOG_ERROR("SWU: Failed set_ccd_version(): %d", CCD_ERROR_SWU_NOT_INIT);
        return CCD_ERROR_SWU_NOT_INIT;
    }
    m.ccdGuid = engineGuid;
    m.ccdVersion = engineVersion;
    m.ccdVersionSet = true;
    return 0;
}

// Settles the partner, checks the arguments and runs checkSwUpdate under the module lock, which it
// takes itself. SWUpdateBeginDownload therefore calls it before taking the lock.
int SWUpdateCheck(const std::string& appGuid, const std::string& appVersion, bool forceQuery, uint64_t& mask,
                  uint64_t& appSize, std::string& latestAppVersion, std::string& changeLog,
                  std::string& latestEngineVersion, bool& autoUpdateDisabled, bool& isQA, bool& infraDownload,
                  const char* group, std::string partnerId, const std::string& partnerPassword,
                  const std::string& sdkVersion)
{
    if (partnerId.empty()) {
        Cache_GetNamespace(partnerId);
        LOG_INFO("Get PartnerID  from cache: (%s)", partnerId.c_str());
    }
    LOG_INFO("SWU: check %s %s in %s group,partnerID=%s", appGuid.c_str(), appVersion.c_str(),
             group != nullptr ? group : "", partnerId.c_str());
    if (SWUpdate_InitMutex() != 0) {
        return -1;
    }
    SWUpdateLock lock;
    // True when exactly one of the two is given; both or neither is fine.
    if (partnerPassword.empty() != sdkVersion.empty()) {
        LOG_WARN("SWU: partnerPassword and sdkversion must assigned at the same time.");
        return CCD_ERROR_SWU_PARTNER;
    }
    if (partnerPassword.empty() && !SWUpdate_Module().ccdVersionSet) {
        LOG_WARN("SWU: partnerPassword is empty but ccd version not set");
        return CCD_ERROR_SWU_NO_VERSION;
    }
    int rv =
        checkSwUpdate(appGuid, appVersion, forceQuery, mask, appSize, latestAppVersion, changeLog, latestEngineVersion,
                      autoUpdateDisabled, isQA, infraDownload, group, partnerId, partnerPassword, sdkVersion);
    if (rv != 0) {
        LOG_ERROR("SWU: Failed check_sw_update(): %d", rv);
    } else {
        LOG_INFO("SWU: %s mask %" PRIx64 " ccd %s log: %s", latestAppVersion.c_str(), mask, latestEngineVersion.c_str(),
                 changeLog.c_str());
    }
    return rv;
}

// Takes no lock itself; the caller must hold it. It uses find rather than [] so that asking for an
// unknown partner adds no empty entry.
int SWUpdate_GuidLookup(const std::string& appGuid, const std::string& version, const std::string& partnerId,
                        SWUpdateRecord& out)
{
    SWUpdateModule& m = SWUpdate_Module();
    if (!m.initialised) {
        return CCD_ERROR_SWU_NOT_INIT;
    }
    auto partner = m.recordsByPartner.find(partnerId);
    if (partner == m.recordsByPartner.end()) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    auto it = partner->second.find(appGuid);
    if (it == partner->second.end()) {
        return CCD_ERROR_SWU_UNKNOWN;
    }
    // The texts must be identical: "1.2" does not match "1.2.0", although both may mean the same
    // release.
    if (it->second.appVersion != version) {
        LOG_ERROR("SWU: Attempt to download invalid version %s, wish version is %s", version.c_str(),
                  it->second.appVersion.c_str());
        return CCD_ERROR_SWU_UNKNOWN;
    }
    // A copy is handed out, so it outlives the next query, which empties the partner's records.
    out = it->second;
    return 0;
}
