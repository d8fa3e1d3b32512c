/*
 * Records, in the APPLIED table of a database, which changes of one transfer were applied; rows
 * are keyed by schema, group, source database, target database and transfer id. Add only keeps the
 * sequence id of plain successes and inserts failed, acted or conflicting changes at once. Plain
 * successes reach the table only when Flush runs. Load reads the key's rows back in SEQID order,
 * and Prune deletes them. Every statement runs in the transaction given to the constructor.
 */
#include "apply/AppliedRecord.h"

#include <fmt/format.h>

#include "IBDatabase.h"
#include "IBTransaction.h"
#include "core/Tandor.h"

namespace tandor {

namespace {

// Applied changes written by one EXECUTE BLOCK: the text stays well below
// the server's statement limit of 64 KB.
constexpr size_t kRowsPerBlock = 250;

}  // namespace

// The engine and transaction are held by reference, so both must outlive this object.
TAppliedRecord::TAppliedRecord(TTandor& engine, TIBDatabase* db, TIBTransaction& tr,
                               const std::string& prefix, const TAppliedKey& key)
    : engine_(engine),
      db_(db),
      tr_(tr),
      table_(TTandor::QuoteIdent(db->SQLDialect, prefix + "APPLIED")),
      key_(key) {}

bool TAppliedRecord::Exists(TTandor& engine, TIBDatabase* db, const std::string& prefix) {
  return engine.ObjectExists(db, okTable, prefix + "APPLIED");
}

// The key values are written into the text as numbers, not as parameters.
std::string TAppliedRecord::KeyCondition() const {
  return fmt::format("SCHEMAID={} AND GROUPID={} AND SRCDBID={} AND DBID={} AND TRANSFERID={}",
                     key_.SchemaId, key_.GroupId, key_.SrcDBId, key_.DBId, key_.TransferId);
}

std::vector<TAppliedChange> TAppliedRecord::Load() {
  // Starts the transaction if it is not already active, so Load can be the first call.
  if (!tr_.InTransaction()) engine_.StartTrans(tr_);
  TIBSQL q(db_, &tr_);
  q.SetSQL(
      fmt::format("SELECT SEQID,FAILED,ACTIONTYPE,MESSAGE,CONFLICT FROM {} WHERE {} ORDER BY SEQID",
                  table_, KeyCondition()));
  std::vector<TAppliedChange> rows;
  for (engine_.RunQuery(q); !q.Eof(); engine_.NextQuery(q)) {
    TAppliedChange c;
    c.SeqId = q.Fields(0).AsInteger();
    // Only the exact text "Y" counts as failed.
    c.Failed = q.Fields(1).AsString() == "Y";
    c.ActionType = q.Fields(2).AsInteger();
    if (!q.Fields(3).IsNull()) c.Message = q.Fields(3).AsString();
    if (!q.Fields(4).IsNull()) c.Conflict = q.Fields(4).AsString();
    rows.push_back(std::move(c));
  }
  engine_.CloseQuery(q, false);
  return rows;
}

void TAppliedRecord::Add(const TAppliedChange& change) {
  // A plain success is a change that has not failed, has action type 0 and carries no conflict.
  if (!change.Failed && change.ActionType == 0 && change.Conflict.empty()) {
    pending_.push_back(change.SeqId);
    return;
  }
  // The insert is prepared on the first non-plain change and reused for later ones.
  if (!refused_) {
    refused_ = std::make_unique<TIBSQL>(db_, &tr_);
    refused_->SetSQL(fmt::format(
        "INSERT INTO {} (SCHEMAID,GROUPID,SRCDBID,DBID,SEQID,TRANSFERID,FAILED,ACTIONTYPE,MESSAGE,"
        "CONFLICT) VALUES ({},{},{},{},:SEQID,{},:FAILED,:ACTIONTYPE,:MESSAGE,:CONFLICT)",
        table_, key_.SchemaId, key_.GroupId, key_.SrcDBId, key_.DBId, key_.TransferId));
  }
  TIBSQL& q = *refused_;
  q.ParamByName("SEQID").SetInteger(change.SeqId);
  q.ParamByName("FAILED").SetString(change.Failed ? "Y" : "N");
  q.ParamByName("ACTIONTYPE").SetInteger(change.ActionType);
  // An empty message is stored as NULL, and Load turns NULL back into empty.
  if (change.Message.empty())
    q.ParamByName("MESSAGE").Clear();
  else
    q.ParamByName("MESSAGE").SetString(change.Message);
  if (change.Conflict.empty())
    q.ParamByName("CONFLICT").Clear();
  else
    q.ParamByName("CONFLICT").SetString(change.Conflict);
  engine_.RunQuery(q);
}

void TAppliedRecord::Flush() {
  // One statement per few hundred changes instead of one per change: over a
  // network each statement costs a round trip.
  for (size_t from = 0; from < pending_.size(); from += kRowsPerBlock) {
    // With 600 pending ids, the blocks cover 0-249, 250-499 and 500-599, which makes three
    // statements.
    const size_t to = std::min(pending_.size(), from + kRowsPerBlock);
    std::string sql = "EXECUTE BLOCK AS BEGIN\r\n";
    for (size_t i = from; i < to; ++i)
      sql += fmt::format(
          "INSERT INTO {} (SCHEMAID,GROUPID,SRCDBID,DBID,SEQID,TRANSFERID) VALUES "
          "({},{},{},{},{},{});\r\n",
          table_, key_.SchemaId, key_.GroupId, key_.SrcDBId, key_.DBId, pending_[i],
          key_.TransferId);
    sql += "END";
    TIBSQL q(db_, &tr_);
    q.ParamCheck = false;
    q.SetSQL(sql);
    engine_.RunQuery(q);
  }
  // If a block throws, this is not reached and the pending ids are kept.
  pending_.clear();
}

// Deletes every row of the key, refused changes included; the statement is prepared once and
// reused.
void TAppliedRecord::Prune() {
  if (!prune_) {
    prune_ = std::make_unique<TIBSQL>(db_, &tr_);
    prune_->SetSQL(fmt::format("DELETE FROM {} WHERE {}", table_, KeyCondition()));
  }
  engine_.RunQuery(*prune_);
}

}  // namespace tandor
