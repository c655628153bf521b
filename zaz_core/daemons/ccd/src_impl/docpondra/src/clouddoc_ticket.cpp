// Carries out one request of the cloud-document queue against the cloud
// storage and hands the ticket back to the queue with its outcome.
#include "ccd_error.h"
#include "clouddoc_mgr.h"
#include "docpondra_ticket.h"
#include "file_utils_safe.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_s3.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "virtual_device.h"

namespace {

std::string encodePath(const std::string& path)
{
    return VPLHttp_EncodeUri(path, "/");
}

void appendVersionParams(const DocPondraTicket& ticket, std::string& text, const char* first)
{
    const char* sep = first;
    if (ticket.compid != 0) {
        text += sep + std::string("compId=") + std::to_string(ticket.compid);
        sep = "&";
    }
    if (ticket.hasBaserev) {
        text += sep + std::string("revision=") + std::to_string(ticket.baserev);
    }
}

} // namespace

bool VcsCloudDoc_NamesAreSendable(const DocPondraTicket& ticket)
{
    // The storage service takes no "." or ".." segment, and JSON and the
    // service's names carry only UTF-8: either would fail for ever, or
    // name the document differently in the cloud than on disk.
    const std::string* names[] = {&ticket.docname, &ticket.newname};
    const size_t count = ticket.type == CLOUDDOC_TYPE_RENAME ? 2 : 1;
    for (size_t i = 0; i < count; i++) {
        if (!Util_IsValidUtf8(*names[i]) || !VcsProxy_PathIsSafe(encodePath(*names[i]))) {
            LOG_ERROR("Document name refused: not UTF-8, or a \".\" or \"..\" segment");
            return false;
        }
    }
    return true;
}

std::string VcsCloudDoc_DeleteText(const DocPondraTicket& ticket)
{
    // "?", "&" or "#" in a name must stay part of the name.
    std::string text = encodePath(ticket.docname);
    appendVersionParams(ticket, text, "?");
    return text;
}

int VcsCloudDoc_RenameText(const DocPondraTicket& ticket, uint64_t deviceId, std::string& text)
{
    std::string copy = ticket.newname;
    for (char& c : copy) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!copy.empty() && copy.back() == '/') {
        LOG_ERROR("bad path");
        return CCD_ERROR_PARAMETER;
    }
    if (copy.empty() || copy[0] != '/') {
        LOG_ERROR("bad path: %s", copy.c_str());
        return CCD_ERROR_PARAMETER;
    }
    size_t slash = ticket.docname.find('/');
    std::string top = slash == std::string::npos ? std::to_string(deviceId) : ticket.docname.substr(0, slash);
    text = encodePath(top) + "/" + encodePath(copy.substr(1)) + "?moveFrom=" + encodePath(ticket.docname);
    appendVersionParams(ticket, text, "&");
    return 0;
}

int VcsCloudDoc_HandleTicket(DocPondraTicket* ticket)
{
    uint64_t deviceId = VirtualDevice_GetDeviceId();
    LOG_INFO("Ticket uid ======>%llu", (unsigned long long)ticket->uid);
    LOG_INFO("Ticket did ======>%llu", (unsigned long long)ticket->did);
    LOG_INFO("Ticket dloc ======>%s", ticket->dloc.c_str());
    LOG_INFO("Ticket srcPath ======>%s", ticket->fpath.c_str());
    LOG_INFO("Ticket device_id ======>%llu", (unsigned long long)deviceId);

    int rv = 0;
    // A request that can never succeed as it stands is refused before
    // anything is sent (an upload would otherwise send the whole file first).
    bool badRequest = !VcsCloudDoc_NamesAreSendable(*ticket);
    std::string answer;
    int status = 0;
    switch (badRequest ? -1 : ticket->type) {
    case -1:
        break;
    case CLOUDDOC_TYPE_DELETE: {
        std::string text = VcsCloudDoc_DeleteText(*ticket);
        LOG_INFO("userReq ===============> %s", text.c_str());
        rv = VCSdeleteFile(ticket->uid, "", "", text, answer, status);
        break;
    }
    case CLOUDDOC_TYPE_RENAME: {
        LOG_INFO("origName ===============> %s", ticket->name.c_str());
        LOG_INFO("newName  ===============> %s", ticket->newname.c_str());
        std::string text;
        rv = VcsCloudDoc_RenameText(*ticket, deviceId, text);
        if (rv != 0) {
            badRequest = true;
            break;
        }
        LOG_INFO("userReq ===============> %s", text.c_str());
        rv = VCSmoveFile(ticket->uid, "", "", text, answer, status);
        if (rv == 0) {
            VcsCloudDoc_ReadRevisions(answer, true, ticket->compid, ticket->baserev, ticket->mtime);
        }
        break;
    }
    case CLOUDDOC_TYPE_UPLOAD:
        LOG_INFO("Ticket operation ======> is upload");
        rv = S3_putFile(ticket);
        break;
    default:
        LOG_INFO("Ticket operation ======> is NOT upload/rename/delete");
        badRequest = true;
        break;
    }

    // A retried request is reset: it stays queued and runs again. A request
    // that can never succeed is completed, never reset: a reset one runs
    // again first and would hold the oldest-first queue for ever.
    bool retry = false;
    if (badRequest) {
        ticket->result = CCD_ERROR_PARAMETER;
    } else if (rv == VPL_ERR_CANCELED) {
        LOG_INFO("VPL_ERR_CANCELED!");
        ticket->result = CCD_ERROR_DOC_CANCELLED;
    } else if (rv == CCD_ERROR_TRANSIENT) {
        LOG_ERROR("Retry right away for transient server error");
        ticket->result = CCD_ERROR_TRANSIENT;
        retry = true;
    } else if (rv < 0 && rv != CCD_ERROR_USER_ID_ZERO && rv != CCD_ERROR_HTTP_REQUEST) {
        LOG_ERROR("Retry later for network error");
        ticket->result = CCD_ERROR_DOC_RETRY_LATER;
        retry = true;
    } else {
        ticket->result = rv == 0 ? 0 : CCD_ERROR_HTTP_REQUEST;
    }
    if (retry) {
        CloudDocMgr_resetTicket(ticket);
    } else {
        CloudDocMgr_completeTicket(ticket);
    }
    return 0;
}
