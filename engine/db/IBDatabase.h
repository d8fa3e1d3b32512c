#pragma once
// One attachment to a Firebird database, configured like a connection
// component: a connection string, parameter lines ("user_name=...",
// "password=...", "lc_ctype=...", "sql_role_name=..."), the SQL dialect of
// its statements and a default transaction. Owns its attachment handle.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FbClient.h"

namespace tandor {

class TIBDatabase;
class TIBTransaction;
class TIBSQL;

// Trace flags of a connection (bit numbers as in the classic connection
// component's trace set; 1023 sets them all). The ones acted on here:
inline constexpr int kTraceExecute = 1 << 1;   // every statement run, with its parameters
inline constexpr int kTraceError = 1 << 3;     // every statement that failed
inline constexpr int kTraceConnect = 1 << 5;   // attach and detach
inline constexpr int kTraceTransact = 1 << 6;  // start, commit, roll back
inline constexpr int kTraceAll = 1023;

enum class TTraceEvent { Connect, Disconnect, Start, Commit, Rollback, Execute, Error };

// Observer of a traced connection, called on the thread that uses it.
// Statement is the statement concerned (Execute, Error), Text the error
// message (Error); parameter values are for the observer to render, which
// must not show secret ones (TIBParam::Secret).
using TTraceHandler = std::function<void(const TIBDatabase& db, TTraceEvent event,
                                         const TIBSQL* statement, const std::string& text)>;

// Threads: one thread owns a connection and makes its calls, with one
// exception. The online run (engine/online/ReplicateOnline.cpp) commits on a
// second thread through TBackgroundCall (engine/core/BackgroundCall.h): a
// target's transaction while the next change is read from the source, and
// the source's release transaction while that change is applied to its
// target. The run must collect the commit (TBackgroundCall::Wait) before it
// rolls back, ends or closes what the commit uses. What this relies on:
// - The client's documented thread safety, at the connection level:
//   different attachments may be used on different threads at once, and one
//   attachment may pass from thread to thread between calls
//   (TBackgroundCall's mutex orders the hand-over).
// - Beyond that, the release commit overlaps calls on the source attachment
//   itself: the applied change's logged fields are fetched from it
//   meanwhile. That is safe because the Firebird 3 client serializes the
//   calls made on one attachment (the remote provider holds the
//   connection's port lock, the embedded engine the attachment's lock, for
//   the length of each call): the commit and the fetches take turns, none
//   runs inside another. A client without that lock would need one here.
// Neither copied nor moved: its transactions, statements and the engine
// hold its address.
class TIBDatabase {
 public:
  TIBDatabase();
  ~TIBDatabase();
  TIBDatabase(const TIBDatabase&) = delete;
  TIBDatabase& operator=(const TIBDatabase&) = delete;
  TIBDatabase(TIBDatabase&&) = delete;
  TIBDatabase& operator=(TIBDatabase&&) = delete;

  std::string DatabaseName;         // connection string
  std::vector<std::string> Params;  // NAME=VALUE lines
  int SQLDialect = 3;               // dialect of statements sent through this connection
  int TraceFlags = 0;               // kTrace* bits; events go to OnTrace
  TTraceHandler OnTrace;
  TIBTransaction* DefaultTransaction = nullptr;  // not owned

  // Passes an event to OnTrace when one of flags is set; an error of the
  // observer never reaches the caller.
  void Trace(int flags, TTraceEvent event, const TIBSQL* statement = nullptr,
             const std::string& text = {}) const;

  void Open();
  void Close();
  // Drops the attachment without talking to the server (for dead connections).
  void ForceClose();
  bool Connected() const { return attachment_ != nullptr; }
  // Pings the server, waiting at most PingTimeoutMs for the answer; when
  // the ping fails or times out the connection is force-closed, so it can
  // be opened again. Returns whether it is still connected.
  bool PingOrForceClose();
  // A server that has dropped an attachment, or a network that silently
  // stopped passing data, can leave the answer to a ping pending forever.
  int PingTimeoutMs = 30000;

  // Creates the database file with the parameter lines plus page size and
  // default character set, then leaves the new database attached.
  void CreateDatabase(int pageSize, const std::string& defaultCharSet);
  // Drops (deletes) the attached database.
  void DropDatabase();

  // Dialect stored in the database (read when opened).
  int DBSQLDialect() const { return dbDialect_; }

  // Value of a parameter line, "" when absent (names compare case-insensitively).
  std::string ParamValue(const std::string& name) const;
  void SetParamValue(const std::string& name, const std::string& value);

  // REQUIRES: Connected().
  Firebird::IAttachment* Attachment() const;

  // Transactions started on this connection; closing rolls them back first.
  void RegisterTransaction(TIBTransaction* t);
  void UnregisterTransaction(TIBTransaction* t);

 private:
  std::vector<unsigned char> BuildDpb(bool forCreate, int pageSize,
                                      const std::string& charSet) const;
  void ReadDialect();

  fb::Ref<Firebird::IAttachment> attachment_;
  int dbDialect_ = 3;
  std::vector<TIBTransaction*> transactions_;
};

}  // namespace tandor
