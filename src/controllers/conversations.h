#pragma once
// Conversations: opening one, the caller's list, the two lists of people to
// talk to, and the administrators' chat switch for an organizer.
#include "web/context.h"

namespace controllers {

void CreateConversation(web::Context& c);  // POST /api/chat/conversations
void GetConversations(web::Context& c);    // GET /api/chat/conversations
void GetChatRecipients(web::Context& c);   // GET /api/chat/available-recipients
void GetAdminUsers(web::Context& c);       // GET /api/admin/users
void DisableChat(web::Context& c);         // PUT /api/admin/organizers/:id/disable-chat
void EnableChat(web::Context& c);          // PUT /api/admin/organizers/:id/enable-chat

}  // namespace controllers
