/*
 * Reads how far a source database's targets lag behind. SourceTargets checks in the configuration
 * that a database is a schema's source, then lists the group members (schema, group, target) with
 * their masks and names. ReadSourceStatus fills each member's counts from the source's LOG and MAN
 * tables within one read-only snapshot transaction. It groups members so that each (schema, group)
 * costs two queries. CurrentSeqId reads the sequence generator on a snapshot of its own, and
 * MaxLagSeconds folds a finished status into one figure.
 */
#include "ReplStatus.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "IBSQL.h"
#include "core/TandorError.h"
#include "db/DateTime.h"
#include "deployment/ReplObjectText.h"

namespace tandor {

namespace {

// Runs Fill over the rows of sql in the configuration transaction (started
// and finished here when none is active).
template <class F>
void ConfigRows(TTandor& engine, const std::string& sql, F&& fill) {
  TIBTransaction& tr = engine.ConfigTransaction();
  // A transaction that is already running belongs to the caller. It is neither started, committed
  // nor rolled back here, so the rows read join the caller's work.
  const bool started = !tr.InTransaction();
  if (started) engine.StartTrans(tr);
  try {
    TIBSQL q(engine.ConfigDatabase(), &tr);
    q.SetSQL(sql);
    engine.RunQuery(q);
    // fill is called once per row, in the query's order; with no rows it is never called.
    for (; !q.Eof(); engine.NextQuery(q)) fill(q);
    engine.CloseQuery(q, true);
    if (started) engine.CommitTrans(tr, false);
  } catch (...) {
    // Only a transaction begun here is rolled back; the error is rethrown either way.
    if (started) engine.RollbackTrans(tr, false, true);
    throw;
  }
}

// A read-only transaction of its own on the source: the figures of one
// moment, and nothing of a run's transaction is touched.
class TReadTransaction {
 public:
  TReadTransaction(TTandor& engine, TIBDatabase* db)
      : engine_(engine), tr_(db, {"read", "concurrency", "nowait"}) {
    engine_.StartTrans(tr_);
  }
  ~TReadTransaction() {
    try {
      // A rollback is enough since nothing was written. A destructor must not throw, so any
      // failure here is swallowed.
      if (tr_.InTransaction()) engine_.RollbackTrans(tr_, false, true);
    } catch (...) {
      // A lost connection leaves nothing to roll back.
    }
  }
  TIBTransaction& get() { return tr_; }

 private:
  TTandor& engine_;
  TIBTransaction tr_;
};

std::string MaskTest(const char* column, uint32_t mask) {
  // The mask goes out as a signed 32-bit number: 0x80000000 prints as -2147483648. Column DBMASK
  // with mask 4 gives BIN_AND(DBMASK,4)<>0.
  return fmt::format("BIN_AND({},{})<>0", column, static_cast<int32_t>(mask));
}

}  // namespace

std::vector<TTargetStatus> SourceTargets(TTandor& Engine, int32_t DBId,
                                         const TIntegerOpenArray& SchemaIds,
                                         const TIntegerOpenArray& GroupIds,
                                         const TIntegerOpenArray& TgtDBIds) {
  const std::string schemaDb = Engine.ConfigTable("SCHEMADB");
  int64_t sources = 0;
  ConfigRows(Engine,
             fmt::format("SELECT COUNT(*) FROM {} WHERE DBID={} AND GROUPID=0{}", schemaDb, DBId,
                         TTandor::IdCondition(SchemaIds, "SCHEMAID", " AND ", "")),
             [&](TIBSQL& q) { sources = q.Fields(0).AsInt64(); });
  // Rows with GROUPID=0 name a schema's source; a count of zero means DBId is the source of none
  // of the requested schemas, and nothing more is read.
  if (sources == 0)
    TandorError(
        fmt::format("Database {} is not the source database of {}", DBId,
                    SchemaIds.empty()
                        ? std::string("any schema")
                        : "schema " + TTandor::JoinStrings(TTandor::IntsToStrings(SchemaIds), ",")),
        ekPlain);
  std::vector<TTargetStatus> targets;
  ConfigRows(
      Engine,
      fmt::format("SELECT S.SCHEMAID,S.GROUPID,S.DBID,S.DBMASK,S.DISABLED,D.NAME,C.NAME FROM {} S "
                  "INNER JOIN {} D ON D.DBID=S.DBID INNER JOIN {} C ON C.SCHEMAID=S.SCHEMAID "
                  "WHERE S.GROUPID>0 AND S.SCHEMAID IN (SELECT SCHEMAID FROM {} WHERE DBID={} AND "
                  "GROUPID=0){}{}{} ORDER BY S.SCHEMAID,S.GROUPID,S.DBID",
                  schemaDb, Engine.ConfigTable("DATABASES"), Engine.ConfigTable("SCHEMATA"),
                  schemaDb, DBId, TTandor::IdCondition(SchemaIds, "S.SCHEMAID", " AND ", ""),
                  TTandor::IdCondition(GroupIds, "S.GROUPID", " AND ", ""),
                  TTandor::IdCondition(TgtDBIds, "S.DBID", " AND ", "")),
      [&](TIBSQL& q) {
        TTargetStatus t;
        t.SchemaId = q.Fields(0).AsInteger();
        t.GroupId = q.Fields(1).AsInteger();
        t.DBId = q.Fields(2).AsInteger();
        t.DBMask = static_cast<uint32_t>(q.Fields(3).AsInteger());
        // Only the text Y counts as disabled; any other text leaves the member enabled.
        t.Disabled = q.Fields(4).AsString() == "Y";
        t.DBName = q.Fields(5).AsString();
        t.SchemaName = q.Fields(6).AsString();
        targets.push_back(std::move(t));
      });
  return targets;
}

TSourceStatus ReadSourceStatus(TTandor& Engine, TIBDatabase* Source,
                               const TTandor::TReplDatabaseProperties& Props,
                               std::vector<TTargetStatus> Targets, int64_t SeqLimit) {
  TSourceStatus status;
  status.DBId = Props.DBId;
  status.DBName = Props.Name;
  const TReplObjectNames n(Source->SQLDialect, Props.ObjPrefix);
  TReadTransaction tr(Engine, Source);

  // The log's stamps come from the source's clock (or its UTC clock with
  // NowAsUTC); the lag is measured against the same clock.
  status.Taken =
      Engine.NowAsUTC
          ? NowUtc().Value
          : Engine.QueryValue(Source, "SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE", &tr.get())
                .AsDateTime()
                .Value;

  // Targets by (schema, group): one pass over each table per group.
  std::map<std::pair<int32_t, int32_t>, std::vector<TTargetStatus*>> groups;
  // The pointers into Targets stay valid because the vector is not resized before it is moved into
  // the status at the end. The map orders groups by schema, then group.
  for (TTargetStatus& t : Targets) groups[{t.SchemaId, t.GroupId}].push_back(&t);

  for (auto& [key, members] : groups) {
    const auto [schemaId, groupId] = key;
    std::string logColumns, manColumns;
    for (const TTargetStatus* t : members) {
      // A change is pending for a target while the target's bit is set in DBMASK or in
      // DBMASK_PENDING.
      const std::string pending = MaskTest("BIN_OR(DBMASK,DBMASK_PENDING)", t->DBMask);
      // Four columns per member, in this order: pending count, awaiting-ack count, oldest pending
      // stamp, and pending count with SEQID up to SeqLimit. A CASE without ELSE yields NULL for
      // rows that do not match, so MIN skips them.
      logColumns += fmt::format(
          "{}SUM(CASE WHEN {} THEN 1 ELSE 0 END),SUM(CASE WHEN {} THEN 1 ELSE 0 END),"
          "MIN(CASE WHEN {} THEN STAMP END),SUM(CASE WHEN {} AND SEQID<={} THEN 1 ELSE 0 END)",
          logColumns.empty() ? "" : ",", pending, MaskTest("DBMASK_PENDING", t->DBMask), pending,
          pending, SeqLimit);
      manColumns += fmt::format("{}SUM(CASE WHEN {} THEN 1 ELSE 0 END)",
                                manColumns.empty() ? "" : ",", MaskTest("DBMASK", t->DBMask));
    }
    const std::string where = fmt::format(" WHERE SCHEMAID={} AND GROUPID={}", schemaId, groupId);
    TIBSQL log(Source, &tr.get());
    // Both queries are aggregates without GROUP BY, so each returns one row and no loop over rows
    // is needed.
    log.SetSQL("SELECT " + logColumns + " FROM " + n.Quoted("LOG") + where);
    Engine.RunQuery(log);
    TIBSQL man(Source, &tr.get());
    man.SetSQL("SELECT " + manColumns + " FROM " + n.Quoted("MAN") + where);
    Engine.RunQuery(man);
    for (size_t i = 0; i < members.size(); ++i) {
      TTargetStatus& t = *members[i];
      // Member i's columns start at 4*i: with two members, the second reads columns 4 to 7 of LOG
      // and column 1 of MAN.
      t.Pending = log.Fields(4 * i).AsInt64();
      t.AwaitingAck = log.Fields(4 * i + 1).AsInt64();
      // A NULL minimum means nothing is pending for this member, so OldestPending stays empty and
      // LagSeconds stays 0.
      if (!log.Fields(4 * i + 2).IsNull()) {
        t.OldestPending = log.Fields(4 * i + 2).AsDateTime().Value;
        // Date-time values count days, so the difference is scaled to seconds: half a day gives
        // 43200. An oldest stamp later than Taken would give a negative value, which is clamped to
        // 0.
        t.LagSeconds =
            std::max<int64_t>(0, std::llround((status.Taken - *t.OldestPending) * 86400.0));
      }
      // With SeqLimit 0 the fourth column is still computed but not used.
      t.PendingUpToLimit = SeqLimit > 0 ? log.Fields(4 * i + 3).AsInt64() : 0;
      t.Unresolved = man.Fields(i).AsInt64();
    }
    Engine.CloseQuery(log, true);
    Engine.CloseQuery(man, true);
  }
  status.Targets = std::move(Targets);
  return status;
}

int64_t CurrentSeqId(TTandor& Engine, TIBDatabase* Source,
                     const TTandor::TReplDatabaseProperties& Props) {
  const TReplObjectNames n(Source->SQLDialect, Props.ObjPrefix);
  TReadTransaction tr(Engine, Source);
  // GEN_ID with increment 0 reads the generator's current value without advancing it.
  return Engine
      .QueryValue(Source, "SELECT GEN_ID(" + n.Quoted("GEN_SEQID") + ",0) FROM RDB$DATABASE",
                  &tr.get())
      .AsInt64();
}

int64_t MaxLagSeconds(const TSourceStatus& Status) {
  int64_t lag = 0;
  // Disabled members are skipped; with no enabled member the result is 0.
  for (const TTargetStatus& t : Status.Targets)
    if (!t.Disabled) lag = std::max(lag, t.LagSeconds);
  return lag;
}

}  // namespace tandor
