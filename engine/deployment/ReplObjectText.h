#pragma once
// Texts of the replication objects that every replicated database holds:
// table columns, external-function declarations, and the bodies of the
// fixed triggers and stored procedures. Pure text: nothing here touches a
// database, so the texts can be compared line by line in tests. Every line
// break of a body is CR LF; no body ends with a line break.
#include <string>
#include <vector>

namespace tandor {

// Names of the objects of one database: P + X, quoted for the dialect.
class TReplObjectNames {
 public:
  TReplObjectNames(int dialect, std::string prefix)
      : dialect_(dialect), prefix_(std::move(prefix)) {}
  int Dialect() const { return dialect_; }
  const std::string& Prefix() const { return prefix_; }
  // P + base, unquoted (the name given to CreateObject and friends).
  std::string Name(const std::string& base) const { return prefix_ + base; }
  // P + base through QuoteIdent.
  std::string Quoted(const std::string& base) const;
  // Replaces every {X} of a template by Quoted(X) and {P} by P itself,
  // and turns the line breaks into CR LF.
  std::string Fill(const std::string& text) const;

 private:
  int dialect_;
  std::string prefix_;
};

struct TExternalFunction {
  const char* EntryPoint;
  const char* Declaration;  // every %d is the longest VARCHAR of the server
};
// The 21 functions of the library "tandor", in declaration order.
const std::vector<TExternalFunction>& ExternalFunctions();
// Declared name of a function: P + the entry point in upper case.
std::string ExternalFunctionName(const std::string& prefix, const std::string& entryPoint);
// Body given to CreateObject for a declaration.
std::string ExternalFunctionBody(const TExternalFunction& f, int maxVarchar);

// Column texts of the tables.
std::string TransferColumns();
std::string SnapshotColumns();
// Changes a target has applied (or refused) and whose release at their
// source may not have happened yet, written in the transaction of the
// changes themselves: a change found here after a restart is released with
// its recorded outcome instead of being applied a second time. TRANSFERID is
// 0 for online runs and the data package's number for offline processing.
std::string AppliedColumns();
std::string EnvironmentColumns(int valLength);
std::string FieldColumns();
std::string ExtFileColumns();
std::string LogColumns(bool man, int keyLength);
std::string ConfigColumns();
std::string HistoryColumns(int keyLength);
// Name of the unique (SCHEMAID,SEQID) index of LOG, MAN or HISTORY.
std::string SeqIdIndexName(const std::string& prefix, const std::string& table);

// Bodies of the fixed triggers and procedures.
std::string LogFieldTrigger(const TReplObjectNames& n, bool man);  // TG_D_..LOG_FIELD / MAN_FIELD
std::string LogSeqIdTrigger(const TReplObjectNames& n, bool nowAsUtc);
std::string LogDeleteSeqIdTrigger(const TReplObjectNames& n);
std::string Log2Procedure(const TReplObjectNames& n, int oldKeyLength, int newKeyLength);
std::string LogDeleteProcedure(const TReplObjectNames& n);
std::string ManDeleteProcedure(const TReplObjectNames& n);
std::string LogInsertProcedure(const TReplObjectNames& n, int oldKeyLength, int newKeyLength);
// Text values travel in DATA_S as bytes (character set OCTETS), so no
// character set conversion can change or refuse them; FIELD2 gives the
// longer ones (CHAR up to 32767 bytes) in DATA_B only, with DATA_S NULL, and
// FIELD_INSERT takes them the same way.
inline constexpr int kMaxOctetString = 32765;
std::string FieldInsertProcedure(const TReplObjectNames& n);
std::string Field2Procedure(const TReplObjectNames& n);
std::string HistoryFieldTrigger(const TReplObjectNames& n);
std::string HistorySeqIdTrigger(const TReplObjectNames& n, bool nowAsUtc);

}  // namespace tandor
