#include "config.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ccd_root.h"
#include "conf_reader.h"
#include "file_utils.h"
#include "file_utils_safe.h"
#include "log.h"
#include "vpl_error.h"
#include "vpl_error_text.h"
#include "vpl_fs.h"
#include "vpl_shared_object.h"

CCDConfig ccdConfig;

namespace {

const char* const kDefaultPartnerId = "orvo";
const char* const kDefaultConfId = "ccdconf";
// Size of the path buffer the file names are formed in; a longer path is cut.
constexpr size_t kPathBufferSize = 914;

std::string s_partnerId = kDefaultPartnerId;

// A text cut to its field: at most size - 1 characters and the zero.
void CopyText(char* field, size_t size, const char* text)
{
    size_t len = strnlen(text, size - 1);
    memcpy(field, text, len);
    field[len] = '\0';
}

void SetDefaults()
{
#define CCD_CONFIG_SET_NUMBER(name, def) ccdConfig.name = def;
#define CCD_CONFIG_SET_TEXT(name, size, def) CopyText(ccdConfig.name, sizeof(ccdConfig.name), def);
    CCD_CONFIG_FLAGS(CCD_CONFIG_SET_NUMBER)
    CCD_CONFIG_INTS(CCD_CONFIG_SET_NUMBER)
    CCD_CONFIG_TEXTS(CCD_CONFIG_SET_TEXT)
#undef CCD_CONFIG_SET_NUMBER
#undef CCD_CONFIG_SET_TEXT
}

// The C library's atoi, without its undefined behaviour on overflow: blanks,
// a sign, digits; anything else ends the number (nothing read gives 0).
int32_t ParseNumber(const char* text)
{
    return (int32_t)strtol(text, nullptr, 10);
}

void ReadSettings()
{
    CONFVariable_t entry;
#define CCD_CONFIG_READ_FLAG(name, def)                                                                                \
    if (CONFGetVariable(&entry, #name) == 0)                                                                           \
        ccdConfig.name = (uint8_t)(ParseNumber(entry.value) & 0xff);
#define CCD_CONFIG_READ_INT(name, def)                                                                                 \
    if (CONFGetVariable(&entry, #name) == 0)                                                                           \
        ccdConfig.name = ParseNumber(entry.value);
#define CCD_CONFIG_READ_TEXT(name, size, def)                                                                          \
    if (CONFGetVariable(&entry, #name) == 0)                                                                           \
        CopyText(ccdConfig.name, sizeof(ccdConfig.name), entry.value);
    CCD_CONFIG_FLAGS(CCD_CONFIG_READ_FLAG)
    CCD_CONFIG_INTS(CCD_CONFIG_READ_INT)
    CCD_CONFIG_TEXTS(CCD_CONFIG_READ_TEXT)
#undef CCD_CONFIG_READ_FLAG
#undef CCD_CONFIG_READ_INT
#undef CCD_CONFIG_READ_TEXT
}

} // namespace

void CCDConfig_SetPartnerId(const char* partnerId)
{
    s_partnerId = partnerId != nullptr ? partnerId : kDefaultPartnerId;
}

void IOS_CCDConfig_CheckCcdConf(const char* localAppDataPath, const char* partnerId)
{
    if (localAppDataPath == nullptr || partnerId == nullptr) {
        return;
    }
    std::string item;
    if (strcmp(partnerId, kDefaultPartnerId) == 0) {
        item = kDefaultConfId;
        LOG_INFO("PartnerId is %s, using default conf ID: %s", partnerId, item.c_str());
    } else {
        item = std::string(partnerId) + "_" + kDefaultConfId;
        LOG_INFO("PartnerId is %s, using conf ID: %s", partnerId, item.c_str());
    }
    const void* data = nullptr;
    size_t length = 0;
    VPLSharedObject_GetData(VPLSharedObject_VqToolGroup(), item.c_str(), &data, &length);

    std::string confDir;
    Util_AppendToPath(localAppDataPath, "conf", confDir);
    std::string target;
    Util_AppendToPath(confDir, "ccd.conf", target);
    if (data != nullptr) {
        LOG_INFO("Data found, writing to file");
        if (VPLFile_CheckAccess(confDir.c_str(), VPLFILE_CHECKACCESS_EXISTS) != 0) {
            // Settings may name hosts and ports the user chose: only the
            // owner reads them.
            int rv = VPLDir_Create(confDir.c_str(), 0700);
            if (rv != 0 && rv != VPL_ERR_EXIST) {
                LOG_ERROR("Create directory error: %s", VPLError_Text(rv));
            }
        }
        // Written whole or not at all: a cut file would be loaded as is.
        (void)Util_WriteFileAtomic(target.c_str(), data, length, 0600);
    } else {
        LOG_INFO("Data not found, deleting file");
        if (VPLFile_CheckAccess(target.c_str(), VPLFILE_CHECKACCESS_EXISTS) == 0) {
            int rv = VPLFile_Delete(target.c_str());
            if (rv != 0) {
                LOG_ERROR("Delete file error: %s", VPLError_Text(rv));
            }
        }
    }
}

int CCDConfig_Init(const char* localAppDataPath)
{
    SetDefaults();
    int rv = CONFInit();
    if (rv < 0) {
        return rv;
    }
    std::string root;
    if (localAppDataPath != nullptr) {
        root = localAppDataPath;
    } else if (CCD_GetDefaultAppDataPath(root) != 0) {
        LOG_WARN("No default application-data folder; keeping the built-in settings");
        CONFQuit();
        return 0;
    }
    char path[kPathBufferSize];
    snprintf(path, sizeof(path), "%s", root.c_str());
    size_t len = strlen(path);
    while (len > 0 && path[len - 1] == '/') {
        path[--len] = '\0';
    }
    if (getenv("IGNORE_VQTOOL_KEYCHAIN") == nullptr) {
        IOS_CCDConfig_CheckCcdConf(root.c_str(), s_partnerId.c_str());
    } else {
        LOG_INFO("Do not get ccd.conf for keychain.");
    }
    for (const char* name : {"/conf/common.conf", "/conf/ccd.conf"}) {
        char file[kPathBufferSize];
        snprintf(file, sizeof(file), "%s%s", path, name);
        (void)CONFLoad(file);
    }
    ReadSettings();
    CONFQuit();
    // A size below 0 would become about 4 GiB for the logger.
    if (ccdConfig.maxTotalLogSize < 0) {
        LOG_WARN("maxTotalLogSize %d is below 0; using the default %d", ccdConfig.maxTotalLogSize,
                 CCD_CONFIG_DEFAULT_MAX_TOTAL_LOG_SIZE);
        ccdConfig.maxTotalLogSize = CCD_CONFIG_DEFAULT_MAX_TOTAL_LOG_SIZE;
    }
    return 0;
}

void CCDConfig_Print(void)
{
    LOG_INFO("CCD CONFIG");
#define CCD_CONFIG_PRINT_NUMBER(name, def) LOG_INFO(#name " = %d", (int)ccdConfig.name);
    CCD_CONFIG_FLAGS(CCD_CONFIG_PRINT_NUMBER)
    CCD_CONFIG_INTS(CCD_CONFIG_PRINT_NUMBER)
#undef CCD_CONFIG_PRINT_NUMBER
    LOG_INFO("infraDomain = \"%s\"", ccdConfig.infraDomain);
    LOG_INFO("pelnaUserServerName = \"%s\"", ccdConfig.pelnaUserServerName);
    LOG_INFO("merivanePath = \"%s\"", ccdConfig.merivanePath);
    LOG_INFO("userGroup = \"%s\"", ccdConfig.userGroup);
    LOG_INFO("serverServicePortRange = \"%s\"", ccdConfig.serverServicePortRange);
    LOG_INFO(" ");
}
