#include "routes/routes.h"

#include "controllers/auth.h"
#include "controllers/chat_socket.h"
#include "controllers/conversations.h"
#include "controllers/guest_permissions.h"
#include "controllers/messages.h"
#include "controllers/public_events.h"
#include "controllers/users.h"
#include "middleware/auth.h"
#include "middleware/roles.h"
#include "web/static_files.h"

namespace routes {

using middleware::AuthMiddleware;
using middleware::RequireRole;

// Every route of the API, in one table. A chain is: the group's steps, the
// route's own steps, then the handler.
void SetupRoutes(web::Engine& engine, controllers::HubRegistry& hubs) {
  auto uploads = web::StaticFiles("uploads", "filepath");
  engine.GET("/uploads/*filepath", {uploads});
  engine.HEAD("/uploads/*filepath", {uploads});

  auto pub = engine.Group("/public");
  pub.GET("/events", {controllers::GetPublicEvents});
  pub.GET("/events/:id", {controllers::GetPublicEvent});

  auto auth = engine.Group("/auth");
  auth.POST("/register", {controllers::Register});
  auth.POST("/login", {controllers::Login});
  auth.GET("/me", {AuthMiddleware(), controllers::GetMe});
  auth.PUT("/profile", {AuthMiddleware(), controllers::UpdateProfile});
  auth.PUT("/change-password", {AuthMiddleware(), controllers::ChangePassword});

  auto users = engine.Group("/users", {AuthMiddleware(), RequireRole({"admin"})});
  users.GET("", {controllers::GetUsers});
  users.PUT("/:id/role", {controllers::UpdateUserRole});
  users.GET("/:id/guest-permissions", {controllers::GetGuestPermissions});
  users.POST("/:id/guest-permissions", {controllers::SetGuestPermissions});

  auto chat = engine.Group("/api/chat", {AuthMiddleware()});
  chat.GET("/conversations", {controllers::GetConversations});
  chat.POST("/conversations", {controllers::CreateConversation});
  chat.GET("/conversations/:conversationID/messages", {controllers::GetMessages});
  chat.GET("/available-recipients", {controllers::GetChatRecipients});

  engine.GET("/ws/chat/:conversationID", {AuthMiddleware(), controllers::HandleWebSocket(hubs)});

  auto organizer_chat = engine.Group("/api/admin/organizers", {AuthMiddleware(), RequireRole({"admin"})});
  organizer_chat.PUT("/:id/disable-chat", {controllers::DisableChat});
  organizer_chat.PUT("/:id/enable-chat", {controllers::EnableChat});

  // Every signed-in user may list the administrators, to pick one to talk to.
  auto admin = engine.Group("/api/admin", {AuthMiddleware()});
  admin.GET("/users", {controllers::GetAdminUsers});
}

void SetupRoutes(web::Engine& engine) {
  static controllers::HubRegistry hubs;
  SetupRoutes(engine, hubs);
}

}  // namespace routes
