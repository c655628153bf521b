#include "conf_reader.h"

#include "file_utils.h"
#include "log.h"
#include "vpl_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool s_init = false;
CONFVariable_t* s_table = nullptr;
size_t s_count = 0;
size_t s_capacity = 0;

const size_t kInitialCapacity = 16;
// A line whose name or value was cut by the 255-character scan is at least
// this much longer than what the scan kept.
const long kOverlongSlack = 258;

void lowerName(char* name)
{
    for (size_t i = 0; i < CONF_NAME_SIZE; ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') {
            name[i] = static_cast<char>(name[i] + ('a' - 'A'));
        }
    }
}

int compareEntries(const void* a, const void* b)
{
    return memcmp(static_cast<const CONFVariable_t*>(a)->name, static_cast<const CONFVariable_t*>(b)->name,
                  CONF_NAME_SIZE);
}

int storeEntry(const CONFVariable_t& entry)
{
    for (size_t i = 0; i < s_count; ++i) {
        if (memcmp(s_table[i].name, entry.name, CONF_NAME_SIZE) == 0) {
            s_table[i] = entry;
            return 0;
        }
    }
    s_table[s_count++] = entry;
    if (s_count == s_capacity) {
        CONFVariable_t* bigger = static_cast<CONFVariable_t*>(calloc(s_capacity * 2, sizeof(CONFVariable_t)));
        if (bigger == nullptr) {
            // Keep the table usable: drop the entry just added.
            --s_count;
            memset(&s_table[s_count], 0, sizeof(CONFVariable_t));
            return VPL_ERR_NOMEM;
        }
        memcpy(bigger, s_table, s_count * sizeof(CONFVariable_t));
        free(s_table);
        s_table = bigger;
        s_capacity *= 2;
    }
    return 0;
}

// Lines of a load are logged as the load's own, whichever helper writes them.
#define LOAD_LOG(level, fmt, ...) LOGWrite(level, __FILE__, __LINE__, "CONFLoad", fmt, ##__VA_ARGS__)

// Settings may carry keys, passwords and tickets (the master key among
// them): a name holding one of these words has its value logged by length.
bool secretBearing(const char* name)
{
    static const char* const kWords[] = {"key", "secret", "password", "token", "ticket"};
    for (const char* word : kWords) {
        if (strcasestr(name, word) != nullptr) {
            return true;
        }
    }
    return false;
}

void parseLine(const char* line, size_t lineLen)
{
    CONFVariable_t entry;
    memset(&entry, 0, sizeof(entry));
    sscanf(line, "%255s = %255s\n", entry.name, entry.value);
    if (secretBearing(entry.name)) {
        // A name glued to its "=" carries the value in itself: only the part
        // before the "=" is shown.
        const int shownName = static_cast<int>(strcspn(entry.name, "="));
        LOAD_LOG(LOG_LEVEL_DEBUG, "name,value = '%.*s',(%zu bytes)", shownName, entry.name,
                 strlen(entry.value) + strlen(entry.name) - static_cast<size_t>(shownName));
    } else {
        LOAD_LOG(LOG_LEVEL_DEBUG, "name,value = '%s','%s'", entry.name, entry.value);
    }
    const long len = static_cast<long>(lineLen);
    if (len - static_cast<long>(strlen(entry.name)) > kOverlongSlack ||
        len - static_cast<long>(strlen(entry.value)) > kOverlongSlack) {
        // The line itself may hold a secret.
        LOAD_LOG(LOG_LEVEL_ERROR, "Configuration exceeds buffer size: line of %zu bytes", lineLen);
    }
    lowerName(entry.name);
    if (storeEntry(entry) != 0) {
        LOAD_LOG(LOG_LEVEL_ERROR, "Out of memory storing '%s'", entry.name);
    }
}

} // namespace

int CONFInit(void)
{
    LOG_DEBUG("CONFInit");
    if (s_init) {
        return 0;
    }
    s_table = static_cast<CONFVariable_t*>(calloc(kInitialCapacity, sizeof(CONFVariable_t)));
    if (s_table == nullptr) {
        return VPL_ERR_NOMEM;
    }
    s_count = 0;
    s_capacity = kInitialCapacity;
    s_init = true;
    return 0;
}

int CONFLoad(const char* fileName)
{
    LOG_DEBUG("CONFLoad %s", fileName != nullptr ? fileName : "(null)");
    if (fileName == nullptr) {
        LOG_ERROR("fileName = NULL");
        return -1;
    }
    if (!s_init) {
        LOG_ERROR("libconf not initialized");
        return -2;
    }
    LOG_INFO("Reading configuration from %s", fileName);
    void* buf = nullptr;
    int size = Util_ReadFile(fileName, &buf, 1);
    if (size < 0) {
        if (size == VPL_ERR_NOENT) {
            LOG_INFO("%s does not exist; skipping", fileName);
        } else {
            LOG_ERROR("Util_ReadFile(%s) failed: %d", fileName, size);
        }
        return size;
    }
    char* text = static_cast<char*>(buf);
    text[size] = '\0';

    char* line = text;
    char* const end = text + size;
    while (line < end) {
        char* nl = static_cast<char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        char* lineEnd = (nl != nullptr) ? nl : end;
        *lineEnd = '\0';
        const size_t lineLen = strlen(line); // a NUL inside the file ends the line early
        if (lineLen > 1 && !(line[0] == '/' && line[1] == '/')) {
            parseLine(line, lineLen);
        }
        line = lineEnd + 1;
    }
    qsort(s_table, s_count, sizeof(CONFVariable_t), compareEntries);
    free(buf);
    return 0;
}

int CONFGetVariable(CONFVariable_t* out, const char* name)
{
    LOG_DEBUG("CONFGetVariable %s", name != nullptr ? name : "(null)");
    if (out == nullptr || name == nullptr) {
        LOG_ERROR("out = NULL | name = NULL");
        return -1;
    }
    if (!s_init) {
        LOG_ERROR("libconf not initialized");
        return -2;
    }
    CONFVariable_t key;
    memset(&key, 0, sizeof(key));
    strncpy(key.name, name, CONF_NAME_SIZE - 1);
    lowerName(key.name);
    const void* found = bsearch(&key, s_table, s_count, sizeof(CONFVariable_t), compareEntries);
    if (found == nullptr) {
        return -3;
    }
    memcpy(out, found, sizeof(CONFVariable_t));
    return 0;
}

int CONFQuit(void)
{
    LOG_DEBUG("CONFQuit");
    if (!s_init) {
        LOG_ERROR("libconf not initialized");
        return -2;
    }
    free(s_table);
    s_table = nullptr;
    s_count = 0;
    s_capacity = 0;
    s_init = false;
    return 0;
}
