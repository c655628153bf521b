// Sign-in, sign-out, external sign-in and account creation: each hands its
// request to the cache inside the call frame.
#include "cache_user.h"
#include "ccdi.h"
#include "ccdi_frame.h"

int CCDILogin(const ccd::LoginInput& request, ccd::LoginOutput* response)
{
    return Ccdi_RunFrame(
        "CCDILogin", request, response, [&] { response->set_user_id(0); },
        [&] { return Cache_Login(request, *response); });
}

int CCDILogout(const ccd::LogoutInput& request)
{
    return Ccdi_RunFrame(
        "CCDILogout", request, nullptr, [] {},
        [&] {
            int playerIndex = 0;
            uint64_t userId = 0;
            if (request.has_player_index()) {
                playerIndex = request.player_index();
                userId = request.user_id();
            } else if (request.has_user_id()) {
                playerIndex = -1;
                userId = request.user_id();
            }
            return Cache_Logout(playerIndex, userId, request.fail_if_not_signed_in(), ccd::LOGOUT_REASON_USER_LOGOUT);
        });
}

int CCDIExternalLogin(const ccd::ExternalLoginInput& request, ccd::ExternalLoginOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIExternalLogin", request, response,
        [&] {
            response->set_username("");
            response->set_pairing_token("");
        },
        [&] { return Cache_ExternalLogin(request, *response); });
}

int CCDICreateUserAndAccount(const ccd::CreateUserAndAccountInput& request, ccd::CreateUserAndAccountOutput* response)
{
    return Ccdi_RunFrame(
        "CCDICreateUserAndAccount", request, response, [] {},
        [&] { return Cache_CreateUserAndAccount(request, *response); });
}
