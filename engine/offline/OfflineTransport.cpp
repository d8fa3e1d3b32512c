// Offline packages between the TRANSFER table, the offline folder and the
// transfer library: sending, resending and receiving.
#include <fmt/printf.h>

#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "offline/Encoder.h"
#include "offline/EncoderPolicy.h"
#include "offline/OfflineFiles.h"
#include "offline/Transfer.h"
#include "text/Case.h"

namespace tandor {

namespace {

// The offline method of a schema group's target: OFFTRANSFER, OFFPARAMS
// and, when asked for, OFFENCODER.
struct OfflineMethod {
  std::string Transfer, Params, Encoder;
};

OfflineMethod ReadOfflineMethod(TTandor& engine, int32_t schemaId, int32_t groupId,
                                int32_t targetDBId, bool withEncoder) {
  const Variant row = engine.QueryValue(
      engine.ConfigDatabase(),
      fmt::sprintf("SELECT OFFTRANSFER,OFFPARAMS%s FROM %s WHERE SCHEMAID=%d AND OFFTRANSFER IS "
                   "NOT NULL AND GROUPID=%d AND DBID=%d",
                   withEncoder ? ",OFFENCODER" : "", engine.ConfigTable("SCHEMADB"), schemaId,
                   groupId, targetDBId));
  if (!row.IsArray())
    TandorError(fmt::sprintf("No offline method, SchemaId: %d, GroupId: %d", schemaId, groupId), 0);
  const VariantArray& c = row.AsArray();
  OfflineMethod m;
  m.Transfer = c[0].IsEmpty() ? std::string() : c[0].AsString();
  m.Params = c[1].IsEmpty() ? std::string() : c[1].AsString();
  if (withEncoder && c.size() > 2 && !c[2].IsEmpty()) m.Encoder = c[2].AsString();
  return m;
}

}  // namespace

std::unique_ptr<TStream> TTandor::DecodePackage(std::unique_ptr<TStream> stream) {
  return ::tandor::DecodePackage(*this, std::move(stream));
}

void TTandor::SendPackages(TIBDatabase* database, const TReplDatabaseProperties& properties,
                           bool resend, const std::string& folder, int32_t targetDBId,
                           int32_t sourceDBId, int32_t groupId, char kind, int32_t schemaId) {
  const std::string dir = OfflineFolder(folder);
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  const std::string k(1, kind);
  try {
    SetOfflineVariables(schemaId, groupId, sourceDBId, targetDBId, kind);
    const OfflineMethod method = ReadOfflineMethod(*this, schemaId, groupId, targetDBId, true);
    TOfflineTransaction t(*this, database);
    TIBTransaction& tr = t.Tr();
    std::string extra;
    if (resend) {
      // Sent before the newest package the other side is known to have
      // received, and still not received: lost on the way.
      const Variant last = QueryValue(
          database,
          fmt::sprintf(
              "SELECT MAX(STAMP_SENT) FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND "
              "GROUPID=%d AND DBID=%d AND STAMP_SENT IS NOT NULL AND STAMP_REC IS NOT NULL",
              transfer, schemaId, k, groupId, targetDBId),
          &tr);
      if (!last.IsEmpty())
        extra = fmt::sprintf("OR (STAMP_REC IS NULL AND STAMP_SENT<%s)",
                             DateTimeToSQL(last.AsDateTime()));
    }
    struct Pending {
      int32_t id;
      bool sent;
    };
    std::vector<Pending> pending;
    {
      TIBSQL q(database, &tr);
      q.SetSQL(
          fmt::sprintf("SELECT * FROM %s WHERE SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d "
                       "AND DBID=%d AND (STAMP_SENT IS NULL %s) ORDER BY TRANSFERID "
                       "/*STAMP..not GMT*/",
                       transfer, schemaId, k, groupId, targetDBId, extra));
      for (RunQuery(q); !q.Eof(); NextQuery(q))
        pending.push_back(
            {q.FieldByName("TRANSFERID").AsInteger(), !q.FieldByName("STAMP_SENT").IsNull()});
      CloseQuery(q, true);
    }
    if (pending.empty()) {
      t.Commit(false);
      return;
    }
    const std::string name = Expand(method.Transfer, database, properties.ObjPrefix);
    const std::string params = Expand(method.Params, database, properties.ObjPrefix);
    const std::string encoders = method.Encoder.empty()
                                     ? std::string()
                                     : Expand(method.Encoder, database, properties.ObjPrefix);
    TTransferLibrary library(*this, name);
    library.Open(kind == 'T', params);
    int32_t sent = 0;
    for (const Pending& p : pending) {
      if (StopRequested()) {
        runOutcome_.Stopped = true;
        break;
      }
      const std::string file =
          PackageFileName(schemaId, kind, p.id, targetDBId, sourceDBId, groupId);
      try {
        LogInfo(
            fmt::sprintf(p.sent ? "Resending package: \"%s\"" : "Sending package: \"%s\"", file));
        std::unique_ptr<TStream> stream =
            std::make_unique<TMemoryStream>(LoadPackageFile(dir + file));
        if (!encoders.empty()) {
          const TEncoderSecrets secrets(*this, database, properties.ObjPrefix);
          stream = EncodePackage(*this, std::move(stream), encoders, &secrets);
        }
        VerboseLog("Copying");
        library.SendPackage(file, *stream);
        ExecStatement(database,
                      fmt::sprintf("UPDATE %s SET STAMP_SENT=%s,OFFTRANSFER='%s' WHERE "
                                   "SCHEMAID=%d AND STATUS='%s' AND GROUPID=%d AND DBID=%d AND "
                                   "TRANSFERID=%d",
                                   transfer, DateTimeToSQL(NowStamp()), QuoteSQLString(name),
                                   schemaId, k, groupId, targetDBId, p.id),
                      &tr);
        t.Commit(true);
        ++sent;
      } catch (const std::exception& e) {
        if (IsConnectionLost(e, database)) throw;
        ++runOutcome_.FailedSteps;
        LogError(e.what());
      }
    }
    if (ReplLog)
      ReplLog->Log(LogName, 0, fmt::sprintf("Sent %d package(s) using \"%s\"", sent, name));
    t.Commit(false);
  } catch (const std::exception& e) {
    ++runOutcome_.FailedSteps;
    LogError(e.what());
  }
}

void TTandor::ReceivePackages(TIBDatabase* database, const TReplDatabaseProperties& properties,
                              const std::string& folder, int32_t targetDBId, int32_t sourceDBId,
                              int32_t groupId, char kind, int32_t schemaId) {
  const std::string dir = OfflineFolder(folder);
  const std::string transfer = OfflineObject(database, properties, "TRANSFER");
  const std::string k(1, kind);
  try {
    const OfflineMethod method = ReadOfflineMethod(*this, schemaId, groupId, targetDBId, true);
    const std::string name = Expand(method.Transfer, database, properties.ObjPrefix);
    // Received packages may name only the encoders this side names itself.
    const TEncoderPolicy policy(*this, database, properties.ObjPrefix, schemaId, groupId,
                                Expand(method.Encoder, database, properties.ObjPrefix));
    TTransferLibrary library(*this, name);
    library.Open(kind == 'S', Expand(method.Params, database, properties.ObjPrefix));
    VerboseLog("Checking");
    const int32_t count = library.ReceivePackageNames(
        PackageFileName(schemaId, kind, 0, targetDBId, sourceDBId, groupId));
    LogInfo(fmt::sprintf("Pending %d package(s)", count));
    EnsureOfflineFolder(dir);
    int32_t received = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (StopRequested()) {
        runOutcome_.Stopped = true;
        break;
      }
      try {
        const std::string got = library.ReceivedPackageName(i);
        LogInfo(fmt::sprintf("Receiving package (%d/%d): %s", i + 1, count, got));
        auto raw = std::make_unique<TMemoryStream>();
        library.ReceivePackage(got, *raw);
        raw->SetPosition(0);
        std::unique_ptr<TStream> stream = DecodeReceivedPackage(*this, std::move(raw), policy, got);
        stream->SetPosition(0);
        const TPackageHeader h = ReadPackageHeader(*stream);
        const std::string expected =
            PackageFileName(h.SchemaId, text::LowerChar(h.Kind), h.TransferId, h.TargetDBId,
                            h.SourceDBId, h.GroupId);
        if (got != expected)
          LogError(fmt::sprintf("Package name corrected according content \"%s\"->\"%s\".", got,
                                expected));
        if (h.SchemaId != schemaId || h.Kind != kind || h.GroupId != groupId ||
            h.SourceDBId != sourceDBId || h.TargetDBId != targetDBId || h.TransferId <= 0)
          TandorError(fmt::sprintf("Unexpected offline package content name \"%s\"", got), 1);
        CheckCrc(h, *stream);

        TOfflineTransaction t(*this, database);
        TIBTransaction& tr = t.Tr();
        const std::string key =
            fmt::sprintf("TRANSFERID=%d AND STATUS='%s' AND SCHEMAID=%d AND GROUPID=%d AND DBID=%d",
                         h.TransferId, k, schemaId, groupId, targetDBId);
        const Variant known = QueryValue(
            database,
            fmt::sprintf("SELECT STAMP,IIF(STAMP_REC IS NULL,0,1) FROM %s WHERE %s", transfer, key),
            &tr);
        const bool exists = known.IsArray();
        bool receivedBefore = exists && known.AsArray()[1].AsInteger() != 0;
        // The same id with another creation time is another package: the
        // other side's database was set up again and its generator started
        // over. The new package replaces the record of the old one.
        bool reused = false;
        if (receivedBefore && !known.AsArray()[0].IsEmpty() &&
            DateTimeToSQL(known.AsArray()[0].AsDateTime()) != DateTimeToSQL(h.Stamp)) {
          LogInfo(fmt::sprintf(
              "Package \"%s\" reuses the number of a package received before (made %s, this one "
              "%s); the other side was set up again: the new package replaces the old record",
              expected, DateTimeToSQL(known.AsArray()[0].AsDateTime()), DateTimeToSQL(h.Stamp)));
          reused = true;
          receivedBefore = false;
        }
        TDateTime recStamp;
        if (!receivedBefore) {
          LogInfo(fmt::sprintf("Saving: %s", expected));
          // Decoded packages are memory streams: saved without a copy.
          if (const auto* memory = dynamic_cast<const TMemoryStream*>(stream.get())) {
            SavePackageFile(dir + expected, memory->Data());
          } else {
            std::string bytes(static_cast<size_t>(stream->Size()), '\0');
            stream->SetPosition(0);
            stream->ReadExact(bytes.data(), bytes.size());
            SavePackageFile(dir + expected, bytes);
          }
          recStamp = NowStamp();
        }
        if (reused)
          ExecStatement(database,
                        fmt::sprintf("UPDATE %s SET STAMP=%s,STAMP_SENT=NULL,STAMP_REC=%s,"
                                     "STAMP_PROC=NULL,TRANSFERID_ACK=NULL,RESEND_FLAG='N',"
                                     "OFFTRANSFER='%s' WHERE %s",
                                     transfer, DateTimeToSQL(h.Stamp), DateTimeToSQL(recStamp),
                                     QuoteSQLString(name), key),
                        &tr);
        else if (exists && receivedBefore)
          ExecStatement(database,
                        fmt::sprintf("UPDATE %s SET RESEND_FLAG='Y' WHERE SCHEMAID=%d AND "
                                     "STATUS='%s' AND TRANSFERID=%d AND GROUPID=%d AND DBID=%d",
                                     transfer, schemaId, k, h.TransferId, groupId, targetDBId),
                        &tr);
        else if (exists)
          ExecStatement(database,
                        fmt::sprintf("UPDATE %s SET STAMP_REC=%s,OFFTRANSFER='%s' WHERE %s",
                                     transfer, DateTimeToSQL(recStamp), QuoteSQLString(name), key),
                        &tr);
        else
          ExecStatement(
              database,
              fmt::sprintf("INSERT INTO %s(TRANSFERID,STATUS,SCHEMAID,GROUPID,DBID,STAMP,"
                           "STAMP_REC,OFFTRANSFER) VALUES (%d,'%s',%d,%d,%d,%s,%s,'%s')",
                           transfer, h.TransferId, k, schemaId, groupId, targetDBId,
                           DateTimeToSQL(h.Stamp), DateTimeToSQL(recStamp), QuoteSQLString(name)),
              &tr);
        // Recorded first, then taken off the transport: a package seen
        // again after a failed delete only counts as a resend.
        t.Commit(false);
        library.DeletePackage(got);
        ++received;
      } catch (const std::exception& e) {
        if (IsConnectionLost(e, database)) throw;
        ++runOutcome_.FailedSteps;
        LogError(e.what());
      }
    }
    if (ReplLog)
      ReplLog->Log(LogName, 0, fmt::sprintf("Received %d package(s) using \"%s\"", received, name));
  } catch (const std::exception& e) {
    ++runOutcome_.FailedSteps;
    LogError(e.what());
  }
}

}  // namespace tandor
