#include "family_services.h"

namespace familysvc {

namespace {

struct Service {
    const char* word;
    const char* name;
};

const Service kServices[] = {
    {"ias", "IdentityAuthenticationSOAP"},
    {"nus", "NetUpdateSOAP"},
    {"vsds", "VirtualStorageDirectoryServicesSOAP"},
};

// Elements that a success answer needs besides the verdict.
struct DefaultAnswer {
    const char* word;
    const char* operation;
    const char* extra;
};

const DefaultAnswer kDefaults[] = {
    {"ias", "Login",
     "<SessionHandle>1001</SessionHandle><SessionSecret>c2Vzc2lvbi1zZWNyZXQ=</SessionSecret><UserId>42</UserId>"},
    {"ias", "Logout", ""},
    {"ias", "GetSessionKey", "<SessionKey>a2V5</SessionKey>"},
    {"ias", "ExternalLogin", "<PairingToken>pt</PairingToken><Username>user</Username>"},
    {"ias", "CreateUserAndAccount", "<UserId>42</UserId>"},
    {"ias", "RegisterVirtualDevice", "<RenewalToken>cmVuZXc=</RenewalToken>"},
    {"ias", "RenewVirtualDeviceCredentials", "<IssueDate>1</IssueDate><SerialNumber>2</SerialNumber>"},
    {"ias", "GetServerKey", "<ServerKey>c2s=</ServerKey>"},
    {"ias", "CreateAcceptedPairingToken", "<PairingToken>pt</PairingToken>"},
    {"nus", "GetSystemUpdate", "<UploadAuditData>0</UploadAuditData>"},
    {"vsds", "AddDataSet", "<datasetId>7</datasetId>"},
    {"vsds", "DeleteDataSet", ""},
    {"vsds", "LinkDevice", ""},
    {"vsds", "UnlinkDevice", ""},
    {"vsds", "SetDeviceName", ""},
    {"vsds", "ListUserStorage", ""},
    {"vsds", "UpdateDeviceInfo", ""},
    {"vsds", "GetCloudInfo", ""},
};

std::string responseHeader(bool withDeviceId, int errorCode, const std::string& message)
{
    std::string h = "<Version>1.0</Version>";
    if (withDeviceId)
        h += "<DeviceId>1</DeviceId>";
    h += "<MessageId>m1</MessageId><TimeStamp>1700000000</TimeStamp><ErrorCode>" + std::to_string(errorCode) +
         "</ErrorCode>";
    if (!message.empty())
        h += "<ErrorMessage>" + message + "</ErrorMessage>";
    return h;
}

} // namespace

InfraServices::InfraServices(FamilyServices& server, const std::string& domain) : domain_(domain)
{
    for (const Service& s : kServices) {
        std::string word = s.word;
        server.Handle("POST", "/" + word + "/services/" + s.name,
                      [this, word](const Request& r) { return answer(word, r); });
    }
}

void InfraServices::SetReply(const std::string& operation, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[operation] = reply;
}

void InfraServices::SetHandler(const std::string& word, const std::string& operation, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[{word, operation}] = std::move(handler);
}

void InfraServices::ClearReplies()
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.clear();
}

std::string InfraServices::Envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" +
           inner + "</S:Body></S:Envelope>";
}

std::string InfraServices::IasResponse(const std::string& operation, int errorCode, const std::string& extra,
                                       const std::string& message)
{
    return Envelope("<" + operation + "Response>" + responseHeader(false, errorCode, message) + extra + "</" +
                    operation + "Response>");
}

std::string InfraServices::NusResponse(const std::string& operation, int errorCode, const std::string& extra,
                                       const std::string& message)
{
    return Envelope("<" + operation + "Response>" + responseHeader(true, errorCode, message) + extra + "</" +
                    operation + "Response>");
}

std::string InfraServices::VsdsOutput(const std::string& operation, int errorCode, const std::string& extra,
                                      const std::string& detail)
{
    std::string error = "<error><errorCode>" + std::to_string(errorCode) + "</errorCode>";
    if (!detail.empty())
        error += "<errorDetail>" + detail + "</errorDetail>";
    error += "</error>";
    return Envelope("<" + operation + "Output>" + error + extra + "</" + operation + "Output>");
}

std::string InfraServices::Fault(const std::string& text)
{
    return Envelope("<S:Fault><faultcode>S:Client</faultcode><faultstring>" + text + "</faultstring></S:Fault>");
}

Reply InfraServices::answer(const std::string& word, const Request& request)
{
    Reply fault;
    fault.status = 500;
    // The action names the service namespace and the operation, in quotes.
    const std::string prefix = "\"urn:" + word + ".wsapi." + domain_ + "/";
    std::string action = request.header("SOAPAction");
    if (action.compare(0, prefix.size(), prefix) != 0 || action.size() < prefix.size() + 2 || action.back() != '"') {
        fault.body = Fault("unexpected SOAPAction " + action);
        return fault;
    }
    std::string operation = action.substr(prefix.size(), action.size() - prefix.size() - 1);
    if (request.header("Content-Type").compare(0, 8, "text/xml") != 0) {
        fault.body = Fault("unexpected Content-Type");
        return fault;
    }
    std::string element =
        "<" + operation + (word == "vsds" ? "Input" : "") + " xmlns=\"urn:" + word + ".wsapi." + domain_ + "\"";
    if (request.body.find(element) == std::string::npos) {
        fault.body = Fault("operation element missing for " + operation);
        return fault;
    }
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = replies_.find(operation);
        if (it != replies_.end())
            return it->second;
        auto h = handlers_.find({word, operation});
        if (h != handlers_.end())
            handler = h->second;
    }
    if (handler)
        return handler(request);
    return defaultReply(word, operation);
}

Reply InfraServices::defaultReply(const std::string& word, const std::string& operation) const
{
    Reply reply;
    for (const DefaultAnswer& d : kDefaults) {
        if (word != d.word || operation != d.operation)
            continue;
        if (word == "ias") {
            reply.body = IasResponse(operation, 0, d.extra);
        } else if (word == "nus") {
            reply.body = NusResponse(operation, 0, d.extra);
        } else {
            reply.body = VsdsOutput(operation, 0, d.extra);
        }
        return reply;
    }
    reply.status = 500;
    reply.body = Fault("unknown operation " + operation);
    return reply;
}

} // namespace familysvc
