#pragma once
// An attachment to the service manager of one Firebird server (backup,
// restore, user administration). TIBService owns its service handle and
// detaches it on destruction; like the database component it is configured
// by parameter lines ("user_name=...", "password=...", "sql_role_name=...").
// One thread at a time. Nothing here logs: the parameter lines hold a
// password, and error messages name only the service manager.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FbClient.h"

namespace tandor {

// The parameter block of one service action: the action tag, then its
// arguments (isc_spb_* tags of ibase.h).
class TServiceRequest {
 public:
  explicit TServiceRequest(unsigned char action);
  TServiceRequest(TServiceRequest&&) noexcept = default;
  TServiceRequest& operator=(TServiceRequest&&) noexcept = default;
  TServiceRequest(const TServiceRequest&) = delete;
  TServiceRequest& operator=(const TServiceRequest&) = delete;

  TServiceRequest& AddString(unsigned char tag, const std::string& value);
  TServiceRequest& AddInt(unsigned char tag, int32_t value);
  TServiceRequest& AddTag(unsigned char tag);
  std::vector<unsigned char> Buffer() const;

 private:
  fb::Owned<Firebird::IXpbBuilder> builder_;
};

// A user of the security database as the user-administration actions see it.
struct TUserInfo {
  std::string UserName;
  std::string FirstName;
  std::string MiddleName;
  std::string LastName;
  int32_t UserID = 0;
  int32_t GroupID = 0;
  bool Admin = false;
};

class TIBService {
 public:
  TIBService();
  ~TIBService();
  // A moved-to service first detaches its own attachment.
  TIBService(TIBService&&) noexcept = default;
  TIBService& operator=(TIBService&& other) noexcept;
  TIBService(const TIBService&) = delete;
  TIBService& operator=(const TIBService&) = delete;

  // Server of the service manager as written before ":" in a connection
  // string ("host", "host/port", "[::1]/port"); empty for the local (embedded)
  // service manager.
  std::string ServerName;
  std::vector<std::string> Params;  // NAME=VALUE lines of the login
  // Called between polls while an action runs; returning false stops the
  // wait (the action is then abandoned when the service is detached).
  std::function<bool()> OnWait;

  // "service_mgr" or ServerName + ":service_mgr".
  std::string ServiceManagerName() const;

  void Attach();
  void Detach();
  bool Active() const { return service_ != nullptr; }

  // Starts an action. REQUIRES: Active().
  void Start(const TServiceRequest& request);
  // Whether the last started action still runs; errors of a finished
  // action are raised here.
  bool IsServiceRunning();
  // Polls until the action finished, calling OnWait between polls; false
  // when OnWait ended the wait first. Raises the action's error.
  bool WaitWhileRunning();
  // Next line of the action's text output; empty at its end (and while no
  // output arrived within about a second: check IsServiceRunning).
  std::string GetNextLine();

  // User administration on the server's security database. Names are
  // stored upper-cased by the server.
  std::vector<TUserInfo> DisplayUsers();
  void AddUser(const TUserInfo& user, const std::string& password);
  void ModifyUserPassword(const std::string& userName, const std::string& password);
  void DeleteUser(const std::string& userName);

 private:
  // Runs a query with the given send and receive items into buffer.
  void Query(const std::vector<unsigned char>& send, const std::vector<unsigned char>& receive,
             std::vector<unsigned char>& buffer, const std::string& context);
  void RunUserAction(const TServiceRequest& request, const std::string& context);

  fb::Ref<Firebird::IService> service_;
};

// Parses the isc_info_svc_get_users data (the part after its length) into
// users. Exposed for tests of odd layouts.
std::vector<TUserInfo> ParseUserData(const unsigned char* data, size_t length);

}  // namespace tandor
