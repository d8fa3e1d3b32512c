#include "apply/ChangeReader.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"

namespace tandor {

TChangeReader::TChangeReader(TTandor& engine, TIBDatabase* database, TIBTransaction& transaction,
                             const TTandor::TReplDatabaseProperties& properties)
    : engine_(engine),
      database_(database),
      transaction_(transaction),
      properties_(properties),
      fieldQuery_(database, &transaction),
      extQuery_(database, &transaction) {
  const int dialect = database->SQLDialect;
  fieldQuery_.SetSQL("SELECT * FROM " +
                     TTandor::QuoteIdent(dialect, properties.ObjPrefix + "FIELD2") +
                     "(:SCHEMAID,:SEQID,'',0)");
  extQuery_.SetSQL("SELECT * FROM " +
                   TTandor::QuoteIdent(dialect, properties.ObjPrefix + "EXT_FILE") +
                   " WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID");
}

bool TChangeReader::PrepareRecord(TReplLogRecord_Online& record, int targetDialect) {
  TReplCachedRelationItem* relation = nullptr;
  if (!engine_.FindCachedRelation(record.SchemaId, record.GroupId, relation, true,
                                  record.RelationId))
    return false;
  TReplFieldDefs& defs = record.FieldDefs;
  if (record.Relation != relation) {
    record.Relation = relation;
    defs.Build(*relation, database_->SQLDialect, targetDialect);
  }
  if (defs.Keys().empty())
    TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), ekError);
  return true;
}

TIBSQL& TChangeReader::SourceQuery(const TReplCachedRelationItem* relation,
                                   const TReplLogRecord_Online& record) {
  auto& q = sourceQueries_[relation];
  if (!q) {
    // Key values travel as parameters: the database reads a key text in a
    // statement less exactly than the client does (doubles).
    const int dialect = database_->SQLDialect;
    const TReplFieldDefs& defs = record.FieldDefs;
    std::string where;
    const auto& keys = defs.Keys();
    for (size_t k = 0; k < keys.size(); ++k)
      where += fmt::sprintf("%s(%s=:\"#K%d\")", k ? " AND " : "",
                            TTandor::QuoteIdent(dialect, keys[k].FieldName), k + 1);
    q = std::make_unique<TIBSQL>(database_, &transaction_);
    q->SetSQL(fmt::sprintf("SELECT * FROM %s WHERE %s",
                           TTandor::QuoteIdent(dialect, defs.RelationName), where));
  }
  return *q;
}

void TChangeReader::Read(TReplLogRecord_Online& record, bool readSourceRow,
                         bool externalsFromTable) {
  fieldQuery_.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
  fieldQuery_.ParamByName("SEQID").SetInteger(record.SeqId);
  engine_.RunQuery(fieldQuery_);
  record.BindLoggedFields(&fieldQuery_);

  TIBSQL& source = SourceQuery(record.Relation, record);
  sourceQuery_ = &source;
  if (readSourceRow) {
    const auto& key = record.ReplType == 'D' ? record.OldKey : record.NewKey;
    const size_t keyCount = record.FieldDefs.Keys().size();
    for (size_t k = 0; k < keyCount; ++k)
      source.ParamByName(fmt::format("#K{}", k + 1))
          .SetString(k < key.size() ? key[k] : std::string());
    engine_.RunQuery(source);
  } else {
    engine_.CloseQuery(source, true);
  }
  record.BindSourceRow(source);

  if (externalsFromTable) {
    extQuery_.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    extQuery_.ParamByName("SEQID").SetInteger(record.SeqId);
    engine_.RunQuery(extQuery_);
    record.LoadExternalRows(extQuery_);
  } else {
    record.LoadExternalFiles(properties_);
  }
}

void TChangeReader::Close() {
  engine_.CloseQuery(fieldQuery_, true);
  if (sourceQuery_) engine_.CloseQuery(*sourceQuery_, true);
  engine_.CloseQuery(extQuery_, true);
}

}  // namespace tandor
