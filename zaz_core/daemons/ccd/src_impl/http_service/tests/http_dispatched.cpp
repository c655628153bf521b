#include "http_dispatched.h"

#include "HttpStringStream.h"
#include "InStringStream.h"
#include "OutStringStream.h"
#include "http_svc.h"

namespace http_test {

Answer Dispatched(const std::string& request)
{
    InStringStream in(request);
    OutStringStream out;
    HttpStringStream hs(&in, &out);
    (void)HttpSvc::Ccd::Dispatch(&hs);
    Answer answer;
    (void)ParseAnswer(out.GetOutput(), answer);
    return answer;
}

} // namespace http_test
