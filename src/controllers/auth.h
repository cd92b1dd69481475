#pragma once
// Accounts: sign-up, sign-in, the caller's own profile and password.
#include "web/context.h"

namespace controllers {

void Register(web::Context& c);        // POST /auth/register
void Login(web::Context& c);           // POST /auth/login
void GetMe(web::Context& c);           // GET  /auth/me
void UpdateProfile(web::Context& c);   // PUT  /auth/profile
void ChangePassword(web::Context& c);  // PUT  /auth/change-password

}  // namespace controllers
