// Server-certificate check of every HTTPS request: libcurl verifies the chain
// against the CA bundle and the host name (always on); on top of that the
// leaf certificate's subject must name the maker's organisation.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <strings.h>

#include <mutex>
#include <set>
#include <string>

#include "ns_url_connection_helper.h"

namespace {

const char kRequiredOrganisation[] = "orvo ";

// The helper whose transfer runs on this thread (handshakes happen inside
// the transfer's own loop).
thread_local NSURLConnectionHelper* t_helper = nullptr;

// Lines for the console of the process, not for the engine log.
void console(const char* line)
{
    fprintf(stderr, "%s\n", line);
}

// True the first time an accepted organisation is seen in this process.
bool firstMeeting(const std::string& organisation)
{
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mutex);
    return seen.insert(organisation).second;
}

bool isDateError(int err)
{
    return err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID ||
           err == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD || err == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

bool organisationOf(X509* cert, std::string& organisation)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!subject)
        return false;
    int nid = OBJ_txt2nid("O");
    int idx = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (idx < 0)
        return false;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, idx);
    ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!data)
        return false;
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return false;
    organisation.assign(reinterpret_cast<char*>(utf8), (size_t)len);
    OPENSSL_free(utf8);
    return true;
}

int verifyCallback(int preverifyOk, X509_STORE_CTX* store)
{
    NSURLConnectionHelper* helper = t_helper;
    if (!preverifyOk) {
        int err = X509_STORE_CTX_get_error(store);
        if (helper && helper->trustRefusal == TrustRefusal::None) {
            helper->trustRefusal = isDateError(err) ? TrustRefusal::BadDate : TrustRefusal::Untrusted;
        }
        console("AuthenticationMethod is not ServerTrust, cancel Authentication Challenge");
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;

    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    std::string organisation;
    bool found = leaf && organisationOf(leaf, organisation);
    const bool accepted = found && VPLHttp2Trust_OrganisationAccepted(organisation.c_str());
    // An accepted subject is shown the first time the process meets it, not
    // at every request (the family's services are asked many times a
    // minute); a refused one every time.
    if (accepted && !firstMeeting(organisation)) {
        return 1;
    }
    console("==========");
    std::string line = "Certificate SubjectName: " + (found ? organisation : std::string("(null)"));
    console(line.c_str());
    console("==========");
    if (accepted) {
        console("SubjectName contains 'Orvo ', use Credential for Authentication Challenge");
        return 1;
    }
    console("SubjectName does not contain 'Orvo ', cancel Authentication Challenge");
    if (helper)
        helper->trustRefusal = TrustRefusal::Subject;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

} // namespace

bool VPLHttp2Trust_OrganisationAccepted(const char* organisation)
{
    const size_t n = sizeof(kRequiredOrganisation) - 1;
    for (const char* p = organisation; *p; p++) {
        if (strncasecmp(p, kRequiredOrganisation, n) == 0)
            return true;
    }
    return false;
}

bool VPLHttp2Trust_LeafOrganisation(const unsigned char* der, size_t len, std::string& organisation)
{
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, (long)len);
    if (!cert)
        return false;
    bool ok = organisationOf(cert, organisation);
    X509_free(cert);
    return ok;
}

void VPLHttp2Trust_Install(void* sslCtx)
{
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(sslCtx), SSL_VERIFY_PEER, verifyCallback);
}

VPLHttp2Trust_Scope::VPLHttp2Trust_Scope(NSURLConnectionHelper* helper) : previous(t_helper)
{
    t_helper = helper;
}

VPLHttp2Trust_Scope::~VPLHttp2Trust_Scope()
{
    t_helper = previous;
}
