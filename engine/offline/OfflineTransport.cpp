// Offline packages between the TRANSFER table, the offline folder and the
// transfer library: sending, resending and receiving.
#include <fmt/printf.h>

#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageNames.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/Encoder.h"
#include "offline/EncoderPolicy.h"
#include "offline/OfflineFiles.h"
#include "offline/OfflineSteps.h"
#include "offline/Transfer.h"
#include "text/Case.h"

namespace tandor {

namespace {

// The offline method of a schema group's target: OFFTRANSFER, OFFPARAMS
// and, when asked for, OFFENCODER.
struct OfflineMethod {
  // Texts as stored in SCHEMADB, not yet expanded; callers expand them with the member's database
  // and object prefix. Encoder stays empty when not asked for or NULL.
  std::string Transfer, Params, Encoder;
};

// Reads the SCHEMADB row of this schema, group and target that has an OFFTRANSFER. A result that
// is not an array counts as no such row and raises a plain error.
OfflineMethod ReadOfflineMethod(TTandor& engine, int32_t schemaId, int32_t groupId,
                                int32_t targetDBId, bool withEncoder) {
  const Variant row = engine.QueryValue(
      engine.ConfigDatabase(),
      fmt::sprintf("SELECT OFFTRANSFER,OFFPARAMS%s FROM %s WHERE SCHEMAID=%d AND OFFTRANSFER IS "
                   "NOT NULL AND GROUPID=%d AND DBID=%d",
                   withEncoder ? ",OFFENCODER" : "", engine.ConfigTable("SCHEMADB"), schemaId,
                   groupId, targetDBId));
  if (!row.IsArray())
    TandorError(fmt::sprintf("No offline method, SchemaId: %d, GroupId: %d", schemaId, groupId),
                ekPlain);
  const VariantArray& c = row.AsArray();
  OfflineMethod m;
  // NULL columns become empty strings rather than raising.
  m.Transfer = c[0].IsEmpty() ? std::string() : c[0].AsString();
  m.Params = c[1].IsEmpty() ? std::string() : c[1].AsString();
  // The size check keeps a two-column result from being read past its end.
  if (withEncoder && c.size() > 2 && !c[2].IsEmpty()) m.Encoder = c[2].AsString();
  return m;
}

}  // namespace

// Collects the TRANSFER rows of kind still to send, opens the transfer library and sends each
// package file, stamping STAMP_SENT and OFFTRANSFER and committing after each one. A package that
// fails keeps its row unsent for the next run.
void SendPackages(TTandor& engine, const TOfflineMember& member, char kind, bool resend) {
  TIBDatabase* database = member.Database;
  const TReplDatabaseProperties& properties = member.Properties;
  const int32_t schemaId = member.SchemaId, groupId = member.GroupId;
  const int32_t targetDBId = member.TargetDBId;
  const std::string dir = member.Dir();
  const std::string transfer = member.Object("TRANSFER");
  const std::string k(1, kind);
  try {
    // The member's variables are set for this kind before any method text is expanded.
    member.SetVariables(engine, kind);
    const OfflineMethod method = ReadOfflineMethod(engine, schemaId, groupId, targetDBId, true);
    TOfflineTransaction t(engine, database);
    TIBTransaction& tr = t.Tr();
    std::string extra;
    // Example: if the newest package the other side received was sent at 10:00, the query below
    // also takes every package sent before 10:00 that still has no STAMP_REC.
    if (resend) {
      // Sent before the newest package the other side is known to have
      // received, and still not received: lost on the way.
      const Variant last = engine.QueryValue(
          database,
          fmt::sprintf(
              "SELECT MAX(STAMP_SENT) FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND "
              "GROUPID=%d AND DBID=%d AND STAMP_SENT IS NOT NULL AND STAMP_REC IS NOT NULL",
              transfer, schemaId, k, groupId, targetDBId),
          &tr);
      // With no received package there is nothing to compare against, so extra stays empty and
      // only unsent rows are taken.
      if (!last.IsEmpty())
        extra = fmt::sprintf("OR (STAMP_REC IS NULL AND STAMP_SENT<%s)",
                             TTandor::DateTimeToSQL(last.AsDateTime()));
    }
    struct Pending {
      int32_t id;
      bool sent;
    };
    // The rows are read in full and the query closed before sending starts.
    std::vector<Pending> pending;
    {
      TIBSQL q(database, &tr);
      q.SetSQL(
          fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d "
                       "AND DBID=%d AND (STAMP_SENT IS NULL %s) ORDER BY TRANSFERID "
                       "/*STAMP..not GMT*/",
                       transfer, schemaId, k, groupId, targetDBId, extra));
      // sent is true only for rows the resend clause admits; it picks the log wording.
      for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q))
        pending.push_back(
            {q.FieldByName("TRANSFERID").AsInteger(), !q.FieldByName("STAMP_SENT").IsNull()});
      engine.CloseQuery(q, true);
    }
    // Nothing to send: the transaction ends and the library is never opened.
    if (pending.empty()) {
      t.Commit(false);
      return;
    }
    const std::string name = engine.Expand(method.Transfer, database, properties.ObjPrefix);
    const std::string params = engine.Expand(method.Params, database, properties.ObjPrefix);
    const std::string encoders =
        method.Encoder.empty() ? std::string()
                               : engine.Expand(method.Encoder, database, properties.ObjPrefix);
    TTransferLibrary library(engine, name);
    library.Open(kind == 'T', params);
    int32_t sent = 0;
    for (const Pending& p : pending) {
      // On a stop request the remaining rows keep their state and the run outcome is marked
      // stopped.
      if (engine.StopRequested()) {
        engine.RunOutcome().Stopped = true;
        break;
      }
      const std::string file = member.FileName(kind, p.id);
      try {
        engine.LogInfo(
            fmt::sprintf(p.sent ? "Resending package: \"%s\"" : "Sending package: \"%s\"", file));
        std::unique_ptr<TStream> stream =
            std::make_unique<TMemoryStream>(LoadPackageFile(dir + file));
        // Packages are encoded only when the method names encoders; secrets are built for each
        // package.
        if (!encoders.empty()) {
          const TEncoderSecrets secrets(engine, database, properties.ObjPrefix);
          stream = EncodePackage(engine, std::move(stream), encoders, &secrets);
        }
        engine.VerboseLog("Copying");
        library.SendPackage(file, *stream);
        // The stamp is written only after SendPackage returns; if it throws, the row stays as it
        // was.
        engine.ExecStatement(
            database,
            fmt::sprintf("UPDATE %s SET STAMP_SENT=%s,OFFTRANSFER='%s' WHERE "
                         "SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d AND DBID=%d AND "
                         "TRANSFERID=%d",
                         transfer, TTandor::DateTimeToSQL(engine.NowStamp()),
                         TTandor::QuoteSQLString(name), schemaId, k, groupId, targetDBId, p.id),
            &tr);
        // Each package commits on its own, so packages sent before a later failure stay recorded
        // as sent.
        t.Commit(true);
        ++sent;
      } catch (const std::exception& e) {
        // A lost connection leaves the loop and reaches the outer handler; any other error is
        // counted for this package and the loop goes on.
        if (engine.IsConnectionLost(e, database)) throw;
        ++engine.RunOutcome().FailedSteps;
        engine.LogError(e.what());
      }
    }
    if (engine.ReplLog)
      engine.ReplLog->Log(engine.LogName, 0,
                          fmt::sprintf("Sent %d package(s) using \"%s\"", sent, name));
    t.Commit(false);
  } catch (const std::exception& e) {
    ++engine.RunOutcome().FailedSteps;
    engine.LogError(e.what());
  }
}

// Lists the packages of kind waiting in the transfer library, then for each one decodes it under
// the encoder policy, checks its header and CRC, saves it in the offline folder, records it in
// TRANSFER, commits and only then deletes it from the transport.
void ReceivePackages(TTandor& engine, const TOfflineMember& member, char kind) {
  TIBDatabase* database = member.Database;
  const TReplDatabaseProperties& properties = member.Properties;
  const int32_t schemaId = member.SchemaId, groupId = member.GroupId;
  const int32_t targetDBId = member.TargetDBId, sourceDBId = member.SourceDBId;
  const std::string dir = member.Dir();
  const std::string transfer = member.Object("TRANSFER");
  const std::string k(1, kind);
  try {
    const OfflineMethod method = ReadOfflineMethod(engine, schemaId, groupId, targetDBId, true);
    const std::string name = engine.Expand(method.Transfer, database, properties.ObjPrefix);
    // Received packages may name only the encoders this side names itself.
    const TEncoderPolicy policy(engine, database, properties.ObjPrefix, schemaId, groupId,
                                engine.Expand(method.Encoder, database, properties.ObjPrefix));
    TTransferLibrary library(engine, name);
    library.Open(kind == 'S', engine.Expand(method.Params, database, properties.ObjPrefix));
    engine.VerboseLog("Checking");
    // Returns how many packages wait; each one is then fetched by index.
    const int32_t count = library.ReceivePackageNames(member.FileName(kind, 0));
    engine.LogInfo(fmt::sprintf("Pending %d package(s)", count));
    // The folder is ensured before the first package is saved.
    EnsureOfflineFolder(dir);
    int32_t received = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (engine.StopRequested()) {
        engine.RunOutcome().Stopped = true;
        break;
      }
      try {
        const std::string got = library.ReceivedPackageName(i);
        engine.LogInfo(fmt::sprintf("Receiving package (%d/%d): %s", i + 1, count, got));
        auto raw = std::make_unique<TMemoryStream>();
        library.ReceivePackage(got, *raw);
        raw->SetPosition(0);
        std::unique_ptr<TStream> stream =
            DecodeReceivedPackage(engine, std::move(raw), policy, got);
        stream->SetPosition(0);
        const TPackageHeader h = ReadPackageHeader(*stream);
        // The name is rebuilt from the header, with the kind lowered. A mismatch is only logged;
        // the file is saved under the rebuilt name.
        const std::string expected =
            PackageFileName(h.SchemaId, text::LowerChar(h.Kind), h.TransferId, h.TargetDBId,
                            h.SourceDBId, h.GroupId);
        if (got != expected)
          engine.LogError(fmt::sprintf("Package name corrected according content \"%s\"->\"%s\".",
                                       got, expected));
        // A header that does not match this member, or carries an id of zero or less, raises a
        // conflict. The package is then counted as failed and, since the delete is never reached,
        // stays on the transport.
        if (h.SchemaId != schemaId || h.Kind != kind || h.GroupId != groupId ||
            h.SourceDBId != sourceDBId || h.TargetDBId != targetDBId || h.TransferId <= 0)
          TandorError(fmt::sprintf("Unexpected offline package content name \"%s\"", got),
                      ekConflict);
        // The CRC is checked before anything touches the database.
        CheckCrc(h, *stream);

        TOfflineTransaction t(engine, database);
        TIBTransaction& tr = t.Tr();
        const std::string key =
            fmt::sprintf("TRANSFERID=%d AND STATUS='%s' AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                         h.TransferId, k, schemaId, groupId, targetDBId);
        // Returns the row's STAMP and 1 when STAMP_REC is set, 0 otherwise; a result that is not
        // an array means no row.
        const Variant known = engine.QueryValue(
            database,
            fmt::sprintf("SELECT STAMP,IIF(STAMP_REC IS NULL,0,1) FROM %s WHERE %s", transfer, key),
            &tr);
        const bool exists = known.IsArray();
        bool receivedBefore = exists && known.AsArray()[1].AsInteger() != 0;
        // The same id with another creation time is another package: the
        // other side's database was set up again and its generator started
        // over. The new package replaces the record of the old one.
        bool reused = false;
        // Stamps are compared through their SQL text form, so two stamps that give the same text
        // count as the same package.
        if (receivedBefore && !known.AsArray()[0].IsEmpty() &&
            TTandor::DateTimeToSQL(known.AsArray()[0].AsDateTime()) !=
                TTandor::DateTimeToSQL(h.Stamp)) {
          engine.LogInfo(fmt::sprintf(
              "Package \"%s\" reuses the number of a package received before (made %s, this one "
              "%s); the other side was set up again: the new package replaces the old record",
              expected, TTandor::DateTimeToSQL(known.AsArray()[0].AsDateTime()),
              TTandor::DateTimeToSQL(h.Stamp)));
          reused = true;
          receivedBefore = false;
        }
        TDateTime recStamp;
        // Only new or reused packages are written to disk and given a receive stamp; a package
        // already received is not saved again.
        if (!receivedBefore) {
          engine.LogInfo(fmt::sprintf("Saving: %s", expected));
          // Decoded packages are memory streams: saved without a copy.
          if (const auto* memory = dynamic_cast<const TMemoryStream*>(stream.get())) {
            SavePackageFile(dir + expected, memory->Data());
          } else {
            // For a stream that is not a memory stream, the bytes are read into a buffer from
            // position 0 first.
            std::string bytes(static_cast<size_t>(stream->Size()), '\0');
            stream->SetPosition(0);
            stream->ReadExact(bytes.data(), bytes.size());
            SavePackageFile(dir + expected, bytes);
          }
          recStamp = engine.NowStamp();
        }
        // Four cases: a reused id resets the whole row to the new package; a repeat arrival only
        // sets RESEND_FLAG; a row not yet received gets its receive stamp; an unknown id is
        // inserted.
        if (reused)
          engine.ExecStatement(
              database,
              fmt::sprintf("UPDATE %s SET STAMP=%s,STAMP_SENT=NULL,STAMP_REC=%s,"
                           "STAMP_PROC=NULL,TRANSFERID_ACK=NULL,RESEND_FLAG='N',"
                           "OFFTRANSFER='%s' WHERE %s",
                           transfer, TTandor::DateTimeToSQL(h.Stamp),
                           TTandor::DateTimeToSQL(recStamp), TTandor::QuoteSQLString(name), key),
              &tr);
        else if (exists && receivedBefore)
          engine.ExecStatement(
              database,
              fmt::sprintf("UPDATE %s SET RESEND_FLAG='Y' WHERE SCHEMAID=%d AND "
                           "STATUS='%s' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                           transfer, schemaId, k, h.TransferId, groupId, targetDBId),
              &tr);
        else if (exists)
          engine.ExecStatement(
              database,
              fmt::sprintf("UPDATE %s SET STAMP_REC=%s,OFFTRANSFER='%s' WHERE %s", transfer,
                           TTandor::DateTimeToSQL(recStamp), TTandor::QuoteSQLString(name), key),
              &tr);
        else
          engine.ExecStatement(
              database,
              fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,"
                           "STAMP_REC,OFFTRANSFER) VALUES (%d,'%s',%d,%d,%d,%s,%s,'%s')",
                           transfer, h.TransferId, k, schemaId, groupId, targetDBId,
                           TTandor::DateTimeToSQL(h.Stamp), TTandor::DateTimeToSQL(recStamp),
                           TTandor::QuoteSQLString(name)),
              &tr);
        // Recorded first, then taken off the transport: a package seen
        // again after a failed delete only counts as a resend.
        t.Commit(false);
        library.DeletePackage(got);
        // Counts every package taken off the transport, repeats included.
        ++received;
      } catch (const std::exception& e) {
        // Same handling as in SendPackages: a lost connection ends the loop through the outer
        // handler.
        if (engine.IsConnectionLost(e, database)) throw;
        ++engine.RunOutcome().FailedSteps;
        engine.LogError(e.what());
      }
    }
    if (engine.ReplLog)
      engine.ReplLog->Log(engine.LogName, 0,
                          fmt::sprintf("Received %d package(s) using \"%s\"", received, name));
  } catch (const std::exception& e) {
    ++engine.RunOutcome().FailedSteps;
    engine.LogError(e.what());
  }
}

}  // namespace tandor
