#include "core_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ccd_test {

std::string HttpExchange(int port, const std::string& request)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return "";
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, (sockaddr*)&addr, sizeof(addr)) == 0) {
        (void)send(s, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[1024];
        ssize_t n;
        while ((n = recv(s, buf, sizeof(buf), 0)) > 0) {
            answer.append(buf, (size_t)n);
        }
    }
    close(s);
    return answer;
}

} // namespace ccd_test
