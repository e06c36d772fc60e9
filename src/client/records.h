// The server records that are not tasks: projects, views, shares, users, bot
// users, API tokens, the server's self-description and the sign-in bodies.
// Each record's fields are described once; that description drives both the
// JSON the program sends and how answers are read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/record.h"
#include "support/time.h"

namespace tolvy::client {

using support::Field;
using support::kOmitEmpty;

struct Project {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  std::string Identifier;  // the short name that prefixes task references
  bool IsArchived = false;
  int64_t ParentProjectID = 0;  // 0: a top-level project
  double Position = 0;
};
// Id and title are always written. The other five fields are left out when empty. So false is
// never sent for is_archived, and 0 is never sent for parent_project_id or position.
constexpr auto RecordFields(std::type_identity<Project>) {
  return std::make_tuple(Field("id", &Project::ID), Field("title", &Project::Title),
                         Field("description", &Project::Description, kOmitEmpty),
                         Field("identifier", &Project::Identifier, kOmitEmpty),
                         Field("is_archived", &Project::IsArchived, kOmitEmpty),
                         Field("parent_project_id", &Project::ParentProjectID, kOmitEmpty),
                         Field("position", &Project::Position, kOmitEmpty));
}

struct ProjectView {
  int64_t ID = 0;
  std::string Title;
  int64_t ProjectID = 0;
  std::string ViewKind;  // "kanban", "list", ...
  std::string BucketConfMode;
};
// All fields except bucket_configuration_mode are always written, including a zero id and
// project_id.
constexpr auto RecordFields(std::type_identity<ProjectView>) {
  return std::make_tuple(Field("id", &ProjectView::ID), Field("title", &ProjectView::Title),
                         Field("project_id", &ProjectView::ProjectID), Field("view_kind", &ProjectView::ViewKind),
                         Field("bucket_configuration_mode", &ProjectView::BucketConfMode, kOmitEmpty));
}

// The permission levels of a project share.
inline constexpr int64_t PermissionRead = 0;
// These values are sent as they are. The permission field has no omit-empty mark, so
// PermissionRead (0) still travels.
inline constexpr int64_t PermissionReadWrite = 1;
inline constexpr int64_t PermissionAdmin = 2;

// A share of a project with a user.
struct ProjectUser {
  int64_t ID = 0;
  std::string Username;
  int64_t Permission = PermissionRead;
};
// A share with ID 0 is sent without an id, while username and permission always travel.
constexpr auto RecordFields(std::type_identity<ProjectUser>) {
  return std::make_tuple(Field("id", &ProjectUser::ID, kOmitEmpty), Field("username", &ProjectUser::Username),
                         Field("permission", &ProjectUser::Permission));
}

struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Name;
  std::string Email;
};
// Name and email are left out when empty, and id and username are always written.
constexpr auto RecordFields(std::type_identity<User>) {
  return std::make_tuple(Field("id", &User::ID), Field("username", &User::Username),
                         Field("name", &User::Name, kOmitEmpty), Field("email", &User::Email, kOmitEmpty));
}

// A bot account owned by the signed-in user.
struct BotUser {
  int64_t ID = 0;
  std::string Username;
  std::string Name;  // display name
  // Left out when 0, like name and created when they are empty.
  int64_t Status = 0;  // the server's, not interpreted
  support::Time Created;
};
constexpr auto RecordFields(std::type_identity<BotUser>) {
  return std::make_tuple(Field("id", &BotUser::ID), Field("username", &BotUser::Username),
                         Field("name", &BotUser::Name, kOmitEmpty), Field("status", &BotUser::Status, kOmitEmpty),
                         Field("created", &BotUser::Created, kOmitEmpty));
}

// The body that creates a bot user.
struct BotUserCreate {
  std::string Username;
  std::string Name;
};
constexpr auto RecordFields(std::type_identity<BotUserCreate>) {
  // Only the username is required on the wire. An empty display name is left out.
  return std::make_tuple(Field("username", &BotUserCreate::Username),
                         Field("name", &BotUserCreate::Name, kOmitEmpty));
}

// Group name -> action names a token may perform.
using Permissions = std::map<std::string, std::vector<std::string>>;

// An API token as sent to and returned by the server. Token (the secret) is
// filled only in the answer to its creation.
struct APIToken {
  int64_t ID = 0;
  std::string Title;
  std::string Token;
  // Always written, even when the map is empty. An empty map still goes out as a permissions
  // field.
  client::Permissions Permissions;
  support::Time ExpiresAt;
  int64_t OwnerID = 0;  // the user the token acts for
  support::Time Created;
};
constexpr auto RecordFields(std::type_identity<APIToken>) {
  // An empty Token is left out, so a creation request carries no secret. Permissions and
  // expires_at always travel. A zero id, a zero owner_id and an empty created are left out.
  return std::make_tuple(Field("id", &APIToken::ID, kOmitEmpty), Field("title", &APIToken::Title),
                         Field("token", &APIToken::Token, kOmitEmpty),
                         Field("permissions", &APIToken::Permissions), Field("expires_at", &APIToken::ExpiresAt),
                         Field("owner_id", &APIToken::OwnerID, kOmitEmpty),
                         Field("created", &APIToken::Created, kOmitEmpty));
}

struct LocalAuthInfo {
  bool Enabled = false;
};
constexpr auto RecordFields(std::type_identity<LocalAuthInfo>) {
  // Each of the sign-in description records writes all of its fields, with no omit-empty marks.
  return std::make_tuple(Field("enabled", &LocalAuthInfo::Enabled));
}

struct OpenIDProvider {
  std::string Key;
  std::string Name;
};
constexpr auto RecordFields(std::type_identity<OpenIDProvider>) {
  return std::make_tuple(Field("key", &OpenIDProvider::Key), Field("name", &OpenIDProvider::Name));
}

struct OpenIDConnectInfo {
  bool Enabled = false;
  std::vector<OpenIDProvider> Providers;
};
constexpr auto RecordFields(std::type_identity<OpenIDConnectInfo>) {
  // Providers is a list of OpenIDProvider records, each written with both key and name.
  return std::make_tuple(Field("enabled", &OpenIDConnectInfo::Enabled),
                         Field("providers", &OpenIDConnectInfo::Providers));
}

struct AuthInfo {
  LocalAuthInfo Local;
  OpenIDConnectInfo OpenIDConnect;
};
constexpr auto RecordFields(std::type_identity<AuthInfo>) {
  return std::make_tuple(Field("local", &AuthInfo::Local), Field("openid_connect", &AuthInfo::OpenIDConnect));
}

// The server's self-description (GET /info).
struct Info {
  std::string Version;
  std::string FrontendURL;
  std::string MOTD;
  bool LinkSharingEnabled = false;
  bool RegistrationEnabled = false;
  AuthInfo Auth;
};
constexpr auto RecordFields(std::type_identity<Info>) {
  // Only motd is left out when empty. Version, frontend_url, both flags and the nested auth record
  // are always written.
  return std::make_tuple(Field("version", &Info::Version), Field("frontend_url", &Info::FrontendURL),
                         Field("motd", &Info::MOTD, kOmitEmpty),
                         Field("link_sharing_enabled", &Info::LinkSharingEnabled),
                         Field("registration_enabled", &Info::RegistrationEnabled), Field("auth", &Info::Auth));
}

struct LoginRequest {
  std::string Username;
  std::string Password;
  std::string TOTPPasscode;
  bool LongToken = false;
};
constexpr auto RecordFields(std::type_identity<LoginRequest>) {
  // Username and password always travel. An empty passcode and a false long_token are left out, so
  // a plain sign-in sends exactly two fields.
  return std::make_tuple(Field("username", &LoginRequest::Username), Field("password", &LoginRequest::Password),
                         Field("totp_passcode", &LoginRequest::TOTPPasscode, kOmitEmpty),
                         Field("long_token", &LoginRequest::LongToken, kOmitEmpty));
}

struct LoginResponse {
  std::string Token;
};
constexpr auto RecordFields(std::type_identity<LoginResponse>) {
  return std::make_tuple(Field("token", &LoginResponse::Token));
}

struct OAuthTokenRequest {
  std::string GrantType;
  std::string Code;
  std::string ClientID;
  std::string RedirectURI;
  std::string CodeVerifier;
  std::string RefreshToken;
};
constexpr auto RecordFields(std::type_identity<OAuthTokenRequest>) {
  // Only grant_type always travels. A request that fills only Code, ClientID, RedirectURI and
  // CodeVerifier carries no refresh_token, and one that fills only RefreshToken carries no code.
  return std::make_tuple(Field("grant_type", &OAuthTokenRequest::GrantType),
                         Field("code", &OAuthTokenRequest::Code, kOmitEmpty),
                         Field("client_id", &OAuthTokenRequest::ClientID, kOmitEmpty),
                         Field("redirect_uri", &OAuthTokenRequest::RedirectURI, kOmitEmpty),
                         Field("code_verifier", &OAuthTokenRequest::CodeVerifier, kOmitEmpty),
                         Field("refresh_token", &OAuthTokenRequest::RefreshToken, kOmitEmpty));
}

struct OAuthTokenResponse {
  std::string AccessToken;
  std::string TokenType;
  // Used as the server sends it, with no conversion to a time point here.
  int64_t ExpiresIn = 0;  // seconds
  std::string RefreshToken;
};
constexpr auto RecordFields(std::type_identity<OAuthTokenResponse>) {
  // The access token, token type and lifetime are always expected. A missing refresh token stays
  // empty.
  return std::make_tuple(Field("access_token", &OAuthTokenResponse::AccessToken),
                         Field("token_type", &OAuthTokenResponse::TokenType),
                         Field("expires_in", &OAuthTokenResponse::ExpiresIn),
                         Field("refresh_token", &OAuthTokenResponse::RefreshToken, kOmitEmpty));
}

}  // namespace tolvy::client
