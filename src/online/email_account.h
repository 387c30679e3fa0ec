#pragma once
// The e-mail account: a verification code, registration and sign-in. The
// address, code and password go to the service exactly as the page gives them.

#include <string>

#include "online/api.h"

namespace zv::online {

ApiCall email_send_code_call(std::string email);
ApiCall email_register_call(std::string email, std::string code, std::string password);
ApiCall email_login_call(std::string email, std::string password);

}  // namespace zv::online
