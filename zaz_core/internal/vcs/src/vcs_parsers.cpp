// Every answer parser is a table of (key, node type, setter) per record, read
// by one walk over the members in document order: a member counts only when
// both its key and its type match, and a later duplicate overwrites.
#include <stddef.h>

#include "vcs_common.h"
#include "vcs_log.h"

namespace {

template <class R>
struct Field {
    const char* key;
    int type;
    void (*set)(R& record, const VcsJsonNode& node);
};

enum class Unread {
    Silent, // skipped without a word
    Warn,   // a member of a type the table never reads is logged
};

template <class R, size_t N>
void readMembers(const char* op, const VcsJsonNode& object, R& record, const Field<R> (&table)[N], Unread unread)
{
    for (const VcsJsonNode& member : object.children) {
        bool typeRead = false;
        for (const Field<R>& f : table) {
            if (f.type != member.type)
                continue;
            typeRead = true;
            if (member.key == f.key) {
                f.set(record, member);
                break;
            }
        }
        if (!typeRead && unread == Unread::Warn)
            VCS_WRN(op, "Unrecognized object element:cjson Name:%s, Type:%d", member.key.c_str(), member.type);
    }
}

// The root rules of the REST answers: an object with members.
int checkRoot(const char* op, const VcsJsonNode& root)
{
    if (root.type != VCS_JSON_OBJECT) {
        VCS_ERR(op, "Response returned was not a cjson object:%d", root.type);
        return -3;
    }
    if (root.children.empty()) {
        VCS_ERR(op, "Object returned has no children.");
        return -2;
    }
    return 0;
}

// The metadata readers accept an empty object and fail only a non-object.
int checkObject(const char* op, const VcsJsonNode* node)
{
    if (!node) {
        VCS_ERR(op, "Null object");
        return -1;
    }
    if (node->type != VCS_JSON_OBJECT) {
        VCS_ERR(op, "Not an object type:%d", node->type);
        return -1;
    }
    return 0;
}

uint64_t secondsToMicros(const VcsJsonNode& n)
{
    return n.u64() * 1000000ULL;
}

const Field<VcsRevision> kRevisionFields[] = {
    {"revision", VCS_JSON_NUMBER, [](VcsRevision& r, const VcsJsonNode& n) { r.revision = n.u64(); }},
    {"size", VCS_JSON_NUMBER, [](VcsRevision& r, const VcsJsonNode& n) { r.size = n.u64(); }},
    {"previewUri", VCS_JSON_STRING, [](VcsRevision& r, const VcsJsonNode& n) { r.previewUri = n.text; }},
    {"downloadUrl", VCS_JSON_STRING, [](VcsRevision& r, const VcsJsonNode& n) { r.downloadUrl = n.text; }},
    {"lastChanged", VCS_JSON_NUMBER, [](VcsRevision& r, const VcsJsonNode& n) { r.lastChanged = secondsToMicros(n); }},
    {"updateDevice", VCS_JSON_NUMBER, [](VcsRevision& r, const VcsJsonNode& n) { r.updateDevice = n.u64(); }},
    {"noVQR", VCS_JSON_TRUE, [](VcsRevision& r, const VcsJsonNode&) { r.noVQR = true; }},
    {"noVQR", VCS_JSON_FALSE, [](VcsRevision& r, const VcsJsonNode&) { r.noVQR = false; }},
};

void readRevisionList(VcsFileMetadataResponse& r, const VcsJsonNode& list)
{
    r.revisionList.clear();
    for (const VcsJsonNode& element : list.children) {
        VcsRevision revision;
        int rv = parseRevision(&element, revision);
        if (rv != 0) {
            VCS_ERR("parseRevisionListArray", "Revision entry parsing:%d Skipping and continuing.", rv);
            continue;
        }
        r.revisionList.push_back(revision);
    }
}

const Field<VcsFileMetadataResponse> kFileMetadataFields[] = {
    {"name", VCS_JSON_STRING, [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.name = n.text; }},
    {"compId", VCS_JSON_NUMBER, [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.compId = n.u64(); }},
    {"numOfRevisions", VCS_JSON_NUMBER,
     [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.numOfRevisions = n.u64(); }},
    {"originDevice", VCS_JSON_NUMBER,
     [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.originDevice = n.u64(); }},
    {"lastChangedNanoSecs", VCS_JSON_STRING,
     [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.lastChangedNanoSecs = n.u64(); }},
    {"createDateNanoSecs", VCS_JSON_STRING,
     [](VcsFileMetadataResponse& r, const VcsJsonNode& n) { r.createDateNanoSecs = n.u64(); }},
    {"revisionList", VCS_JSON_ARRAY, readRevisionList},
};

// A listing element is read into both a file and a folder form; its "type"
// decides which one is kept.
struct ListingElement {
    VcsFileEntry file;
    VcsDirEntry dir;
    enum { File, Dir, Unknown } kind = File;
    std::string badType;
};

void readLatestRevision(ListingElement& e, const VcsJsonNode& n)
{
    int rv = parseRevision(&n, e.file.latestRevision);
    if (rv != 0)
        VCS_ERR("parseFileEntry", "Parsing latest revision:%d.  Continuing", rv);
}

void readEntryType(ListingElement& e, const VcsJsonNode& n)
{
    if (n.text == "dir") {
        e.kind = ListingElement::Dir;
    } else if (n.text == "file") {
        e.kind = ListingElement::File;
    } else {
        e.kind = ListingElement::Unknown;
        e.badType = n.text;
    }
}

const Field<ListingElement> kListingElementFields[] = {
    {"compId", VCS_JSON_NUMBER,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.compId = e.dir.compId = n.u64(); }},
    {"version", VCS_JSON_NUMBER,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.version = e.dir.version = n.u64(); }},
    {"originDevice", VCS_JSON_NUMBER, [](ListingElement& e, const VcsJsonNode& n) { e.file.originDevice = n.u64(); }},
    {"numOfRevisions", VCS_JSON_NUMBER,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.numOfRevisions = n.u64(); }},
    {"name", VCS_JSON_STRING, [](ListingElement& e, const VcsJsonNode& n) { e.file.name = e.dir.name = n.text; }},
    {"type", VCS_JSON_STRING, readEntryType},
    {"lastChangedNanoSecs", VCS_JSON_STRING,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.lastChangedNanoSecs = n.u64(); }},
    {"createDateNanoSecs", VCS_JSON_STRING,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.createDateNanoSecs = n.u64(); }},
    {"clientGeneratedHash", VCS_JSON_STRING,
     [](ListingElement& e, const VcsJsonNode& n) { e.file.clientGeneratedHash = n.text; }},
    {"latestRevision", VCS_JSON_OBJECT, readLatestRevision},
};

void readFileList(VcsGetDirResponse& r, const VcsJsonNode& list)
{
    r.files.clear();
    r.dirs.clear();
    for (const VcsJsonNode& element : list.children) {
        if (element.type != VCS_JSON_OBJECT) {
            VCS_ERR("parseFileListArray", "Not an object type:%d", element.type);
            VCS_ERR("parseFileListArray", "File entry parsing");
            continue;
        }
        ListingElement e;
        readMembers("parseFileEntry", element, e, kListingElementFields, Unread::Silent);
        if (e.kind == ListingElement::Unknown) {
            VCS_ERR("parseFileEntry", "Entry type of %s not recognized", e.badType.c_str());
            VCS_ERR("parseFileListArray", "File entry parsing");
            continue;
        }
        if (e.kind == ListingElement::Dir)
            r.dirs.push_back(e.dir);
        else
            r.files.push_back(e.file);
    }
}

const Field<VcsGetDirResponse> kGetDirFields[] = {
    {"numOfFiles", VCS_JSON_NUMBER, [](VcsGetDirResponse& r, const VcsJsonNode& n) { r.numOfFiles = n.u64(); }},
    {"currentDirVersion", VCS_JSON_NUMBER,
     [](VcsGetDirResponse& r, const VcsJsonNode& n) { r.currentDirVersion = n.u64(); }},
    {"fileList", VCS_JSON_ARRAY, readFileList},
};

const Field<VcsMakeDirResponse> kMakeDirFields[] = {
    {"compId", VCS_JSON_NUMBER, [](VcsMakeDirResponse& r, const VcsJsonNode& n) { r.compId = n.u64(); }},
    {"originDevice", VCS_JSON_NUMBER, [](VcsMakeDirResponse& r, const VcsJsonNode& n) { r.originDevice = n.u64(); }},
    {"lastChanged", VCS_JSON_NUMBER,
     [](VcsMakeDirResponse& r, const VcsJsonNode& n) { r.lastChanged = secondsToMicros(n); }},
    {"name", VCS_JSON_STRING, [](VcsMakeDirResponse& r, const VcsJsonNode& n) { r.name = n.text; }},
};

void readHeaderList(VcsAccessInfo& r, const VcsJsonNode& header)
{
    r.header.clear();
    if (header.children.empty())
        LOGWrite(LOG_LEVEL_INFO, __FILE__, __LINE__, "parseVcsAccessInfoResponse", "No headers");
    for (const VcsJsonNode& h : header.children) {
        if (h.type != VCS_JSON_STRING) {
            VCS_WRN("parseVcsAccessInfoResponse", "Unrecognized object element:cjson Name:%s, Type:%d", h.key.c_str(),
                    h.type);
            continue;
        }
        r.header.emplace_back(h.key, h.text);
    }
}

const Field<VcsAccessInfo> kAccessInfoFields[] = {
    {"accessUrl", VCS_JSON_STRING, [](VcsAccessInfo& r, const VcsJsonNode& n) { r.accessUrl = n.text; }},
    {"locationName", VCS_JSON_STRING, [](VcsAccessInfo& r, const VcsJsonNode& n) { r.locationName = n.text; }},
    {"header", VCS_JSON_OBJECT, readHeaderList},
};

struct Number {
    uint64_t value = 0;
};
const Field<Number> kCompIdFields[] = {
    {"compId", VCS_JSON_NUMBER, [](Number& r, const VcsJsonNode& n) { r.value = n.u64(); }},
};
const Field<Number> kDatasetInfoFields[] = {
    {"currentVersion", VCS_JSON_NUMBER, [](Number& r, const VcsJsonNode& n) { r.value = n.u64(); }},
};

// Parses the text and hands the root to a parser; a parser failure is logged
// under the parser's name. The record stays cleared after any failure.
template <class R, class P>
int parseText(const char* parser, const std::string& body, R& out, P parse)
{
    out = R();
    VcsJsonNode root;
    if (!VcsJson_Parse(body, root)) {
        VCS_ERR(parser, "Failed cJSON2_Parse(%.*s)", VCS_BODY_ARGS(body));
        return -1;
    }
    int rv = parse(root, out);
    if (rv != 0) {
        VCS_ERR(parser, "%s:%d", parser, rv);
        out = R();
    }
    return rv;
}

template <class R, size_t N>
int parseRestAnswer(const char* parser, const VcsJsonNode& root, R& out, const Field<R> (&table)[N])
{
    out = R();
    int rv = checkRoot(parser, root);
    if (rv != 0)
        return rv;
    readMembers(parser, root, out, table, Unread::Warn);
    return 0;
}

int parseNumber(const char* parser, const std::string& body, uint64_t& value, const Field<Number> (&table)[1])
{
    Number n;
    int rv = parseText(parser, body, n,
                       [&](const VcsJsonNode& root, Number& out) { return parseRestAnswer(parser, root, out, table); });
    value = n.value;
    return rv;
}

} // namespace

int parseRevision(const VcsJsonNode* node, VcsRevision& out)
{
    out.clear();
    int rv = checkObject("parseRevision", node);
    if (rv != 0)
        return rv;
    readMembers("parseRevision", *node, out, kRevisionFields, Unread::Silent);
    return 0;
}

int parseVcsFileMetadataResponse(const VcsJsonNode* node, VcsFileMetadataResponse& out)
{
    out.clear();
    int rv = checkObject("parseVcsFileMetadataResponse", node);
    if (rv != 0)
        return rv;
    readMembers("parseVcsFileMetadataResponse", *node, out, kFileMetadataFields, Unread::Silent);
    return 0;
}

int parseVcsAccessInfoResponse(const VcsJsonNode& root, VcsAccessInfo& out)
{
    return parseRestAnswer("parseVcsAccessInfoResponse", root, out, kAccessInfoFields);
}

int VcsParse_AccessInfo(const std::string& body, VcsAccessInfo& out)
{
    return parseText("parseVcsAccessInfoResponse", body, out, parseVcsAccessInfoResponse);
}

int VcsParse_FileMetadata(const std::string& body, VcsFileMetadataResponse& out)
{
    return parseText(
        "parseVcsFileMetadataResponse", body, out,
        [](const VcsJsonNode& root, VcsFileMetadataResponse& r) { return parseVcsFileMetadataResponse(&root, r); });
}

int VcsParse_GetDir(const std::string& body, VcsGetDirResponse& out)
{
    return parseText("parseVcsGetDir", body, out, [](const VcsJsonNode& root, VcsGetDirResponse& r) {
        return parseRestAnswer("parseVcsGetDir", root, r, kGetDirFields);
    });
}

int VcsParse_MakeDir(const std::string& body, VcsMakeDirResponse& out)
{
    return parseText("parseVcsMakeDir", body, out, [](const VcsJsonNode& root, VcsMakeDirResponse& r) {
        return parseRestAnswer("parseVcsMakeDir", root, r, kMakeDirFields);
    });
}

int VcsParse_CompId(const std::string& body, uint64_t& compId)
{
    return parseNumber("parseVcsGetCompId", body, compId, kCompIdFields);
}

int VcsParse_DatasetInfo(const std::string& body, uint64_t& currentVersion)
{
    return parseNumber("parseVcsGetDatasetInfo", body, currentVersion, kDatasetInfoFields);
}
