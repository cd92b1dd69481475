/*
 * Binds paths and HTTP methods to controller handlers on the given engine. A group holds a path
 * prefix and the steps its routes share, so who reaches a handler is read from the group line
 * together with the route's own list. Public events, uploaded files, sign-up, login and the probes
 * have no AuthMiddleware in their chains; the other routes do, and many add a role step after it.
 * SetupHealthRoutes registers the probes separately, with options of their own.
 */
#include "routes/routes.h"

#include "controllers/auth.h"
#include "controllers/categories.h"
#include "controllers/chat_socket.h"
#include "controllers/conversations.h"
#include "controllers/events.h"
#include "controllers/featured.h"
#include "controllers/guest_permissions.h"
#include "controllers/health.h"
#include "controllers/messages.h"
#include "controllers/organizers.h"
#include "controllers/public_events.h"
#include "controllers/quotas.h"
#include "controllers/registrations.h"
#include "controllers/upload.h"
#include "controllers/users.h"
#include "middleware/auth.h"
#include "middleware/roles.h"
#include "models/role.h"
#include "web/static_files.h"

namespace routes {

using middleware::AuthMiddleware;
using middleware::RequireRole;
using middleware::RequireRoleOrGuestWithPage;
using models::role::kAdmin;
using models::role::kAttendee;
using models::role::kOrganizer;

// Every route of the API, in one table. A chain is: the group's steps, the
// route's own steps, then the handler.
void SetupRoutes(web::Engine& engine, chat::HubRegistry& hubs) {
  // Uploaded files are served as what their names say they are, never as
  // what a browser might guess from their bytes; they need no database.
  auto uploads = [files = web::StaticFiles(controllers::UploadDir(), "filepath")](web::Context& c) {
    // Set before the file step runs, so the header is already in place when that step writes its
    // answer.
    c.SetHeader("X-Content-Type-Options", "nosniff");
    files(c);
  };
  // Shared by the GET and HEAD routes below, so both are served without a database connection.
  const web::RouteOptions no_database{.without_database = true};
  // The wildcard's name must equal the "filepath" given to StaticFiles above, which is how the
  // file step finds the rest of the path.
  const std::string uploaded_file = std::string(controllers::kUploadPath) + "/*filepath";
  engine.GET(uploaded_file, {uploads}, no_database);
  engine.HEAD(uploaded_file, {uploads}, no_database);

  // No steps on this group: its two routes run their handlers directly, for visitors without an
  // account.
  auto pub = engine.Group("/public");
  pub.GET("/events", {controllers::GetPublicEvents});
  pub.GET("/events/:id", {controllers::GetPublicEvent});

  // The group itself has no steps because register and login must work before a user has a token.
  // The other three routes therefore name AuthMiddleware themselves, and a new one here has to do
  // the same.
  auto auth = engine.Group("/auth");
  auth.POST("/register", {controllers::Register});
  auth.POST("/login", {controllers::Login});
  auth.GET("/me", {AuthMiddleware(), controllers::GetMe});
  auth.PUT("/profile", {AuthMiddleware(), controllers::UpdateProfile});
  auth.PUT("/change-password", {AuthMiddleware(), controllers::ChangePassword});

  auto upload = engine.Group("/upload", {AuthMiddleware()});
  // The image arrives in a file, not in memory, however large it is.
  upload.POST("/image", {controllers::UploadImage}, {.body_to_file = true});

  // The guest role is missing from this list on purpose of the step that takes it: a guest is
  // judged by the page name passed beside the list, "dashboard" or "events".
  const std::vector<std::string> signed_in_roles{kAdmin, kOrganizer, kAttendee};
  engine.GET("/dashboard", {AuthMiddleware(), RequireRoleOrGuestWithPage(signed_in_roles, "dashboard"),
                            controllers::DashboardStats});

  // Signing in is required for the whole group, while the role steps differ by route: reading
  // takes any signed-in role or a guest with the page, creating and updating take an admin or
  // organizer.
  auto events = engine.Group("/events", {AuthMiddleware()});
  events.GET("", {RequireRoleOrGuestWithPage(signed_in_roles, "events"), controllers::GetEvents});
  events.GET("/:id", {RequireRoleOrGuestWithPage(signed_in_roles, "events"), controllers::GetEvent});
  events.POST("", {RequireRole({kAdmin, kOrganizer}), controllers::CreateEvent});
  events.PUT("/:id", {RequireRole({kAdmin, kOrganizer}), controllers::UpdateEvent});
  // Narrower than creating and updating: an organizer is turned away here.
  events.DELETE("/:id", {RequireRole({kAdmin}), controllers::DeleteEvent});
  // From here to the end of the group the chains are only AuthMiddleware and the handler, so the
  // role lists above do not apply to these five routes.
  events.POST("/:id/register", {controllers::RegisterForEvent});
  events.DELETE("/:id/cancel-registration", {controllers::CancelRegistration});
  events.GET("/:id/registrations", {controllers::GetEventRegistrations});
  events.PUT("/:id/registrations/:regID/approve", {controllers::ApproveRegistration});
  events.PUT("/:id/registrations/:regID/reject", {controllers::RejectRegistration});

  auto user = engine.Group("/api/user", {AuthMiddleware()});
  user.GET("/joined-events", {controllers::GetUserJoinedEvents});

  // AuthMiddleware stands before RequireRole wherever both are used, because the role check needs
  // a user who is already identified. Admins are listed too, so they can open the organizer pages.
  auto organizer = engine.Group("/api/organizer", {AuthMiddleware(), RequireRole({kOrganizer, kAdmin})});
  organizer.GET("/events", {controllers::GetOrganizerEvents});
  // The path has no id, unlike the quota route under /api/admin/organizers, which names the
  // organizer.
  organizer.GET("/quota", {controllers::GetMyQuota});
  organizer.POST("/featured-requests", {controllers::RequestFeatureEvent});
  organizer.GET("/featured-requests", {controllers::GetMyFeaturedRequests});
  organizer.GET("/featured-events", {controllers::GetMyFeaturedEvents});

  // Both steps sit on the group, so a route added to it is for admins without saying so again.
  auto users = engine.Group("/users", {AuthMiddleware(), RequireRole({kAdmin})});
  users.GET("", {controllers::GetUsers});
  users.PUT("/:id/role", {controllers::UpdateUserRole});
  users.GET("/:id/guest-permissions", {controllers::GetGuestPermissions});
  users.POST("/:id/guest-permissions", {controllers::SetGuestPermissions});

  // The same prefix is opened once more further down for the chat switches. The two groups have
  // separate step lists, so a change to who may enter must be made in both.
  auto organizers = engine.Group("/api/admin/organizers", {AuthMiddleware(), RequireRole({kAdmin})});
  organizers.GET("", {controllers::GetOrganizers});
  organizers.GET("/:id", {controllers::GetOrganizerDetails});
  organizers.PUT("/:id/status", {controllers::UpdateOrganizerStatus});
  organizers.PUT("/:id/quota", {controllers::UpdateOrganizerQuota});
  organizers.PUT("/:id/quota/reset", {controllers::ResetOrganizerQuota});
  organizers.GET("/:id/events", {controllers::GetOrganizerEventsList});

  auto featured_requests = engine.Group("/api/admin/featured-requests", {AuthMiddleware(), RequireRole({kAdmin})});
  featured_requests.GET("", {controllers::GetFeaturedRequests});
  featured_requests.PUT("/:id/approve", {controllers::ApproveFeaturedRequest});
  featured_requests.PUT("/:id/reject", {controllers::RejectFeaturedRequest});

  // Here the path names the event, whereas approving and rejecting above name the request by :id.
  auto featured_events = engine.Group("/api/admin/featured-events", {AuthMiddleware(), RequireRole({kAdmin})});
  featured_events.DELETE("/:eventID", {controllers::RemoveFeaturedStatus});

  auto chat = engine.Group("/api/chat", {AuthMiddleware()});
  chat.GET("/conversations", {controllers::GetConversations});
  chat.POST("/conversations", {controllers::CreateConversation});
  chat.GET("/conversations/:conversationID/messages", {controllers::GetMessages});
  chat.GET("/available-recipients", {controllers::GetChatRecipients});

  // Registered on the engine, outside the /api/chat prefix, so that group's AuthMiddleware does
  // not cover it and is repeated. HandleWebSocket is called once, during setup, and the handler it
  // returns serves the connections.
  engine.GET("/ws/chat/:conversationID", {AuthMiddleware(), controllers::HandleWebSocket(hubs)});

  // Adds to the organizers prefix above; the last path segments differ, so no route is registered
  // twice.
  auto organizer_chat = engine.Group("/api/admin/organizers", {AuthMiddleware(), RequireRole({kAdmin})});
  organizer_chat.PUT("/:id/disable-chat", {controllers::DisableChat});
  organizer_chat.PUT("/:id/enable-chat", {controllers::EnableChat});

  // Every signed-in user may list the administrators, to pick one to talk to.
  auto admin = engine.Group("/api/admin", {AuthMiddleware()});
  // The full path is /api/admin/users, distinct from the /users group, which is for admins only.
  admin.GET("/users", {controllers::GetAdminUsers});

  // The role step is written on each route, not on the group, so a route added without it would be
  // open to every signed-in user.
  auto categories = engine.Group("/categories", {AuthMiddleware()});
  categories.GET("", {RequireRole({kAdmin, kOrganizer}), controllers::GetCategories});
  categories.POST("", {RequireRole({kAdmin, kOrganizer}), controllers::CreateCategory});
  categories.PUT("/:id", {RequireRole({kAdmin, kOrganizer}), controllers::UpdateCategory});
  categories.DELETE("/:id", {RequireRole({kAdmin, kOrganizer}), controllers::DeleteCategory});
}

// Probes run beside the file routes, off the handler pools that requests
// fill, so they answer at once under load; /readyz only pings the database,
// never waiting for a connection.
void SetupHealthRoutes(web::Engine& engine, std::function<bool()> draining) {
  // One set of options for both probes, so that neither takes a database connection before its
  // handler runs.
  const web::RouteOptions probe{.without_database = true, .probe = true};
  engine.GET("/healthz", {controllers::Healthz}, probe);
  // Readyz is called here to make the handler and takes over draining; Healthz needs no state and
  // is passed as it is.
  engine.GET("/readyz", {controllers::Readyz(std::move(draining))}, probe);
}

}  // namespace routes
