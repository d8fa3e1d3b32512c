/*
 * Wraps the database server's service manager: it attaches with credentials taken from the Params
 * lines, starts actions, polls their output and running state, and lists, adds, changes and
 * deletes users. TServiceRequest builds a start buffer whose first tag is the action, and
 * TIBService::Start sends it. The reading methods then go through Query, which needs a prior
 * Attach and throws without one. Replies are tag/length/value clusters read with bounds checks,
 * and an unexpected tag in a query reply raises EIBError through BadAnswer. OnWait, when set, is
 * called between polls, and returning false from it ends the wait early.
 */
#include "IBServices.h"

#include <ibase.h>

#include <cstdlib>

#include "ParamLines.h"

namespace tandor {

using namespace Firebird;

namespace {

int32_t ReadInt(const unsigned char* p, short length) {
  // isc_vax_integer reads a little-endian integer of the given byte length whatever the host byte
  // order is, so the bytes 0x10 0x00 with length 2 give 16.
  return static_cast<int32_t>(isc_vax_integer(reinterpret_cast<const char*>(p), length));
}

// The service manager reports an unknown answer layout: never guess past it.
[[noreturn]] void BadAnswer(const std::string& context) {
  throw EIBError(context + ": unexpected answer of the service manager");
}

}  // namespace

// ------------------------------------------------------------ requests

TServiceRequest::TServiceRequest(unsigned char action) {
  fb::Status st;
  // A start buffer needs the action tag as its first item, which is why the constructor inserts it
  // before any Add call can.
  builder_.reset(fb::Util()->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0));
  st.Check("Building a service request");
  builder_->insertTag(&st, action);
  st.Check("Building a service request");
}

TServiceRequest& TServiceRequest::AddString(unsigned char tag, const std::string& value) {
  fb::Status st;
  builder_->insertString(&st, tag, value.c_str());
  st.Check("Building a service request");
  return *this;
}

TServiceRequest& TServiceRequest::AddInt(unsigned char tag, int32_t value) {
  fb::Status st;
  builder_->insertInt(&st, tag, value);
  st.Check("Building a service request");
  return *this;
}

TServiceRequest& TServiceRequest::AddTag(unsigned char tag) {
  fb::Status st;
  builder_->insertTag(&st, tag);
  st.Check("Building a service request");
  return *this;
}

std::vector<unsigned char> TServiceRequest::Buffer() const {
  fb::Status st;
  const unsigned char* buf = builder_->getBuffer(&st);
  const unsigned len = builder_->getBufferLength(&st);
  st.Check("Building a service request");
  // Returns a copy of the builder's bytes, so the caller keeps a buffer of its own.
  return std::vector<unsigned char>(buf, buf + len);
}

// ------------------------------------------------------------ attachment

TIBService::TIBService() = default;

// Destructors must not throw, so a failed detach is swallowed here; Detach has already emptied
// service_ before it tries.
TIBService::~TIBService() {
  try {
    Detach();
  } catch (...) {
    // A dead service attachment is released by Detach anyway.
  }
}

// The move assignment is noexcept, so any error from detaching its own attachment is dropped
// before it takes over the other object's fields.
TIBService& TIBService::operator=(TIBService&& other) noexcept {
  if (this == &other) return *this;
  try {
    Detach();
  } catch (...) {
    // Released by Detach anyway.
  }
  ServerName = std::move(other.ServerName);
  Params = std::move(other.Params);
  OnWait = std::move(other.OnWait);
  service_ = std::move(other.service_);
  return *this;
}

std::string TIBService::ServiceManagerName() const {
  // An empty ServerName gives the local "service_mgr"; a ServerName of "host" gives
  // "host:service_mgr".
  return ServerName.empty() ? std::string("service_mgr") : ServerName + ":service_mgr";
}

void TIBService::Attach() {
  // Attaching twice is a no-op while a handle is held.
  if (service_) return;
  const std::string name = ServiceManagerName();
  const std::string context = "Attaching service manager \"" + name + "\"";
  fb::Status st;
  fb::Owned<IXpbBuilder> spb(fb::Util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0));
  st.Check(context);
  // Paths in the requests are UTF-8 bytes, not text of the process locale.
  spb->insertTag(&st, isc_spb_utf8_filename);
  st.Check(context);
  for (const auto& line : Params) {
    auto [param, value] = SplitParamLine(line);
    // Lines whose parameter name is empty are skipped, and "user" is accepted as another spelling
    // of "user_name".
    if (param.empty()) continue;
    if (param == "user_name" || param == "user")
      spb->insertString(&st, isc_spb_user_name, value.c_str());
    else if (param == "password")
      spb->insertString(&st, isc_spb_password, value.c_str());
    else if (param == "sql_role_name")
      spb->insertString(&st, isc_spb_sql_role_name, value.c_str());
    else
      throw EIBError(context + ": unknown service parameter \"" + param + "\"");
    // The status is checked after each insert, so a failure is reported in the context of the line
    // that caused it.
    st.Check(context);
  }
  const unsigned char* buf = spb->getBuffer(&st);
  const unsigned len = spb->getBufferLength(&st);
  st.Check(context);
  fb::Ref<IProvider> prov(fb::Master()->getDispatcher());
  fb::Ref<IService> svc(prov->attachServiceManager(&st, name.c_str(), len, buf));
  st.Check(context);
  // service_ is set only after every check has passed, so a failed Attach leaves the object
  // unattached.
  service_ = std::move(svc);
}

void TIBService::Detach() {
  // Moving the handle out first leaves service_ empty even if detach then throws, so a repeated
  // Detach returns at once.
  fb::Ref<IService> svc = std::move(service_);
  if (!svc) return;
  fb::Status st;
  svc->detach(&st);
  fb::Closed(svc, st);
  st.Check("Detaching service manager \"" + ServiceManagerName() + "\"");
}

// ------------------------------------------------------------ actions

void TIBService::Start(const TServiceRequest& request) {
  if (!service_) throw EIBError("Service manager \"" + ServiceManagerName() + "\" is not attached");
  const auto spb = request.Buffer();
  fb::Status st;
  service_->start(&st, static_cast<unsigned>(spb.size()), spb.data());
  st.Check("Service manager \"" + ServiceManagerName() + "\"");
}

// send carries options such as a timeout, and receive lists the items asked for. The server fills
// buffer only up to its fixed size, which the caller chooses.
void TIBService::Query(const std::vector<unsigned char>& send,
                       const std::vector<unsigned char>& receive,
                       std::vector<unsigned char>& buffer, const std::string& context) {
  if (!service_) throw EIBError(context + ": service manager is not attached");
  fb::Status st;
  service_->query(&st, static_cast<unsigned>(send.size()), send.data(),
                  static_cast<unsigned>(receive.size()), receive.data(),
                  static_cast<unsigned>(buffer.size()), buffer.data());
  st.Check(context);
}

bool TIBService::IsServiceRunning() {
  const std::string context = "Service manager \"" + ServiceManagerName() + "\"";
  std::vector<unsigned char> buf(64);
  Query({}, {isc_info_svc_running}, buf, context);
  // The reply is the item tag followed by a 4-byte flag, so 64 bytes are ample.
  if (buf[0] != isc_info_svc_running) BadAnswer(context);
  return ReadInt(&buf[1], 4) != 0;
}

std::string TIBService::GetNextLine() {
  const std::string context = "Service manager \"" + ServiceManagerName() + "\"";
  // Wait at most one second for output, so callers can pump and stop.
  const std::vector<unsigned char> send{isc_info_svc_timeout, 1, 0, 0, 0};
  std::vector<unsigned char> buf(8192);
  Query(send, {isc_info_svc_line}, buf, context);
  std::string line;
  const unsigned char* p = buf.data();
  const unsigned char* end = p + buf.size();
  // A line cluster is its tag, a 2-byte length and that many bytes. For example, the tag followed
  // by 0x05 0x00 and "hello" appends 5 bytes. Marker tags carry no length, and an empty result
  // means no output arrived within the timeout.
  while (p < end && *p != isc_info_end) {
    const unsigned char tag = *p++;
    switch (tag) {
      case isc_info_svc_line: {
        if (end - p < 2) BadAnswer(context);
        const int len = ReadInt(p, 2);
        p += 2;
        if (end - p < len) BadAnswer(context);
        line.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        p += len;
        break;
      }
      case isc_info_svc_timeout:
      case isc_info_data_not_ready:
      case isc_info_truncated:
        break;
      default:
        BadAnswer(context);
    }
  }
  return line;
}

// Returns true once the action has stopped running, and false when OnWait asks to stop.
bool TIBService::WaitWhileRunning() {
  for (;;) {
    // Reading the output lets the action go on and reports its errors.
    while (!GetNextLine().empty()) {
      if (OnWait && !OnWait()) return false;
    }
    // The running state is asked only after the output has been drained to an empty line, so no
    // pending output is left unread when this returns true.
    if (!IsServiceRunning()) return true;
    if (OnWait && !OnWait()) return false;
  }
}

// ------------------------------------------------------------ users

std::vector<TUserInfo> ParseUserData(const unsigned char* data, size_t length) {
  std::vector<TUserInfo> users;
  const unsigned char* p = data;
  const unsigned char* end = data + length;
  // Reads a 2-byte length and then that many bytes, throwing if either runs past the end of the
  // data.
  auto str = [&](std::string& out) {
    if (end - p < 2) throw EIBError("Malformed user list of the service manager");
    const int len = ReadInt(p, 2);
    p += 2;
    if (end - p < len) throw EIBError("Malformed user list of the service manager");
    out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    p += len;
  };
  // Reads a 4-byte little-endian integer, with the same bounds check.
  auto num = [&]() {
    if (end - p < 4) throw EIBError("Malformed user list of the service manager");
    const int32_t v = ReadInt(p, 4);
    p += 4;
    return v;
  };
  while (p < end) {
    const unsigned char tag = *p++;
    if (tag == isc_info_end) break;
    // Each username tag opens a new record, and the attributes after it fill the last record. An
    // attribute that comes before any username therefore makes the list malformed.
    if (tag == isc_spb_sec_username) {
      users.emplace_back();
      str(users.back().UserName);
      continue;
    }
    if (users.empty()) throw EIBError("Malformed user list of the service manager");
    TUserInfo& u = users.back();
    switch (tag) {
      case isc_spb_sec_firstname:
        str(u.FirstName);
        break;
      case isc_spb_sec_middlename:
        str(u.MiddleName);
        break;
      case isc_spb_sec_lastname:
        str(u.LastName);
        break;
      case isc_spb_sec_userid:
        u.UserID = num();
        break;
      case isc_spb_sec_groupid:
        u.GroupID = num();
        break;
      case isc_spb_sec_admin:
        u.Admin = num() != 0;
        break;
      // Any other tag is read as a length-prefixed string and dropped.
      default: {
        std::string ignored;  // another text attribute
        str(ignored);
        break;
      }
    }
  }
  return users;
}

std::vector<TUserInfo> TIBService::DisplayUsers() {
  const std::string context = "Listing users on \"" + ServiceManagerName() + "\"";
  Start(TServiceRequest(isc_action_svc_display_user));
  // The list may come in several parts that need not end on a user.
  std::vector<unsigned char> data;
  std::vector<unsigned char> buf(32768);
  const std::vector<unsigned char> send{isc_info_svc_timeout, 1, 0, 0, 0};
  for (;;) {
    // Every get_users cluster is appended to data across polls, and the list is parsed only once,
    // at the end.
    Query(send, {isc_info_svc_get_users}, buf, context);
    const unsigned char* p = buf.data();
    const unsigned char* end = p + buf.size();
    bool more = false;
    size_t got = 0;
    while (p < end && *p != isc_info_end) {
      const unsigned char tag = *p++;
      if (tag == isc_info_svc_get_users) {
        if (end - p < 2) BadAnswer(context);
        const int len = ReadInt(p, 2);
        p += 2;
        if (end - p < len) BadAnswer(context);
        data.insert(data.end(), p, p + len);
        got += static_cast<size_t>(len);
        p += len;
      } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready ||
                 tag == isc_info_svc_timeout) {
        more = true;
      } else {
        BadAnswer(context);
      }
    }
    // Polling ends when a reply brings no bytes and no truncated, not-ready or timeout marker. A
    // reply that brought data always leads to another poll.
    if (got == 0 && !more) break;
    // When nothing arrived but more is pending, OnWait may cancel. Whatever was gathered is still
    // parsed.
    if (got == 0 && OnWait && !OnWait()) break;
  }
  return ParseUserData(data.data(), data.size());
}

void TIBService::RunUserAction(const TServiceRequest& request, const std::string& context) {
  try {
    Start(request);
    // Waiting reads the action's output, which is also how the server's errors for the action
    // reach the caller as EIBError.
    WaitWhileRunning();
  } catch (const EIBError& e) {
    // Put the action in front of the server's message instead of the
    // service manager's name alone.
    std::string message = e.what();
    const std::string generic = "Service manager \"" + ServiceManagerName() + "\": ";
    // Tests for the prefix, so "Service manager \"host:service_mgr\": text" becomes "Adding user
    // ...: text", keeping the error codes, SQLCode and SQLState.
    if (message.rfind(generic, 0) == 0) message.erase(0, generic.size());
    throw EIBError(context + ": " + message, e.Codes(), e.SQLCode(), e.SQLState());
  }
}

void TIBService::AddUser(const TUserInfo& user, const std::string& password) {
  TServiceRequest r(isc_action_svc_add_user);
  // The name and password are always sent, while empty name parts are left out of the request.
  r.AddString(isc_spb_sec_username, user.UserName).AddString(isc_spb_sec_password, password);
  if (!user.FirstName.empty()) r.AddString(isc_spb_sec_firstname, user.FirstName);
  if (!user.MiddleName.empty()) r.AddString(isc_spb_sec_middlename, user.MiddleName);
  if (!user.LastName.empty()) r.AddString(isc_spb_sec_lastname, user.LastName);
  RunUserAction(r, "Adding user \"" + user.UserName + "\" on \"" + ServiceManagerName() + "\"");
}

void TIBService::ModifyUserPassword(const std::string& userName, const std::string& password) {
  TServiceRequest r(isc_action_svc_modify_user);
  // Only the name and the new password are sent, so no other attribute is included in the request.
  r.AddString(isc_spb_sec_username, userName).AddString(isc_spb_sec_password, password);
  RunUserAction(
      r, "Changing the password of user \"" + userName + "\" on \"" + ServiceManagerName() + "\"");
}

void TIBService::DeleteUser(const std::string& userName) {
  TServiceRequest r(isc_action_svc_delete_user);
  // The user name is the only item the delete request carries.
  r.AddString(isc_spb_sec_username, userName);
  RunUserAction(r, "Deleting user \"" + userName + "\" on \"" + ServiceManagerName() + "\"");
}

}  // namespace tandor
