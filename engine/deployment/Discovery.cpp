// Schema discovery: the user tables of a source database and their fields
// entered into a schema group of the configuration, classified as primary
// key (1), foreign key (2) or common (3) fields. Discovery only adds rows
// and lowers classes; it never removes what the user configured.
#include <fmt/printf.h>

#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "encoding/PackageNames.h"
#include "text/Trim.h"

namespace tandor {

namespace {

using text::TrimRight;

// Field names of a key constraint type, in constraint and segment order.
// DISTINCT with an ORDER BY on columns outside the select list is refused by
// Firebird; grouping by the name gives the same names in the same order.
std::string KeyFieldsSql(const char* constraintType, const std::string& relation) {
  // Only the relation is quoted, so constraintType must be a literal such as PRIMARY KEY or
  // FOREIGN KEY. Every constraint of that type on the relation adds its segments. A field in two
  // foreign keys therefore comes back once, placed by the lowest constraint name and segment
  // position it has.
  return fmt::sprintf(
      "SELECT ISG.RDB$FIELD_NAME\r\n"
      "FROM RDB$RELATION_CONSTRAINTS RLC,RDB$INDICES ID,RDB$INDEX_SEGMENTS ISG\r\n"
      "WHERE RLC.RDB$CONSTRAINT_TYPE='%s'\r\n"
      "AND RLC.RDB$INDEX_NAME=ID.RDB$INDEX_NAME AND ID.RDB$INDEX_NAME=ISG.RDB$INDEX_NAME AND "
      "ID.RDB$RELATION_NAME='%s'\r\n"
      "GROUP BY ISG.RDB$FIELD_NAME\r\n"
      "ORDER BY MIN(RLC.RDB$CONSTRAINT_NAME),MIN(ISG.RDB$FIELD_POSITION);",
      constraintType, TTandor::QuoteSQLString(relation));
}

// Joins each field to its domain and drops fields whose domain has a computed source, so only
// stored columns are listed, in declared position order. The same list feeds the offline name
// clash test and the common-field entries.
std::string StoredFieldsSql(const std::string& relation) {
  return fmt::sprintf(
      "SELECT RF.RDB$FIELD_NAME\r\n"
      "FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON "
      "RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME\r\n"
      "WHERE RF.RDB$RELATION_NAME='%s' AND F.RDB$COMPUTED_SOURCE IS NULL\r\n"
      "ORDER BY RF.RDB$FIELD_POSITION;",
      TTandor::QuoteSQLString(relation));
}

}  // namespace

// Checks the target group, connects to the schema's source database with admin rights and hands
// the open database to DiscoverSchemaIn, which repeats the group check and does the work.
void TTandor::DiscoverSchema(int schemaId, int groupId) {
  InConfigTransaction(*this, [&] {
    const int dbId = SourceDbId(schemaId);
    // Schemas of type 1 take no group. Any other type needs a SCHEMADB row for this schema and
    // group, and a groupId of 0 never matches because of GROUPID<>0.
    if (SchemaType(schemaId) != 1 &&
        QueryValue(
            ConfigDatabase(),
            fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND GROUPID<>0",
                         ConfigTable("SCHEMADB"), schemaId, groupId))
                .AsInteger() == 0)
      TandorError(
          fmt::sprintf("Target group does not exist SCHEMAID:%d, GROUPID:%d", schemaId, groupId),
          ekError);
    const auto source = ConnectAdmin(dbId);
    // An empty result from ConnectAdmin means the source database id has no definition.
    if (!source) TandorError(fmt::sprintf("Database %d not defined", dbId), ekConflict);
    // The source's object prefix is passed on so that tables whose names begin with it are kept
    // out of the discovered relations.
    DiscoverSchemaIn(source->db(), source->Props.ObjPrefix, schemaId, groupId);
  });
}

void TTandor::DiscoverSchemaIn(TIBDatabase* source, const std::string& prefix, int schemaId,
                               int groupId) {
  // All source catalog reads share this default transaction, which the InTransaction call below
  // wraps around them.
  TIBTransaction& srcTr = *source->DefaultTransaction;
  InConfigTransaction(*this, [&] {
    const int type = SchemaType(schemaId);
    if (type == 1) {
      // Type 1 schemas keep every relation and field in group 0, and targetName then writes NULL
      // target names.
      groupId = 0;
    } else if (QueryValue(
                   ConfigDatabase(),
                   fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND "
                                "GROUPID<>0",
                                ConfigTable("SCHEMADB"), schemaId, groupId))
                   .AsInteger() == 0) {
      TandorError(
          fmt::sprintf("Target group does not exist SCHEMAID:%d, GROUPID:%d", schemaId, groupId),
          ekError);
    }
    const std::string relationsTable = ConfigTable("RELATIONS");
    const std::string fieldsTable = ConfigTable("FIELDS");
    auto targetName = [&](const std::string& name) {
      // Yields SQL text: for type 1 the NULL keyword, otherwise the name as a quoted literal, so
      // ORDERS becomes 'ORDERS'.
      return type == 1 ? std::string("NULL") : "'" + QuoteSQLString(name) + "'";
    };
    // Names of one source statement, read completely.
    auto sourceNames = [&](const std::string& sql) {
      std::vector<std::string> names;
      TIBSQL q(source, &srcTr);
      q.SetSQL(sql);
      RunQuery(q);
      // Catalog names come back blank-padded, so trailing blanks are trimmed before the names are
      // compared or stored; every row is read before the query is closed.
      for (; !q.Eof(); NextQuery(q)) names.push_back(TrimRight(q.Fields(0).AsString()));
      CloseQuery(q, true);
      return names;
    };

    InTransaction(*this, srcTr, [&] {
      // Non-system tables that are not views and whose name does not begin with the normalized
      // prefix; %% leaves one % for LIKE, so prefix REPL$ gives NOT LIKE 'REPL$%'.
      const auto relations = sourceNames(
          fmt::sprintf("SELECT RL.RDB$RELATION_NAME\r\nFROM RDB$RELATIONS RL\r\nWHERE "
                       "RL.RDB$SYSTEM_FLAG=0 AND RL.RDB$RELATION_NAME NOT LIKE '%s%%' AND "
                       "RL.RDB$VIEW_SOURCE IS NULL",
                       QuoteSQLString(NormalizeIdent(source->SQLDialect, prefix))));
      // Packages carry 30 characters of a field name: an offline group cannot
      // take a relation whose field names agree in those.
      const bool offline =
          type != 1 &&
          QueryValue(ConfigDatabase(),
                     fmt::sprintf("SELECT COUNT(*) FROM %s WHERE SCHEMAID=%d AND GROUPID=%d AND "
                                  "OFFTRANSFER IS NOT NULL",
                                  ConfigTable("SCHEMADB"), schemaId, groupId))
                  .AsInteger() > 0;
      for (const std::string& r : relations) {
        const std::string qr = QuoteSQLString(r);
        if (offline) {
          // A relation with two clashing stored field names is logged and skipped whole: no
          // relation or field row is entered for it, and discovery goes on with the next relation.
          if (const auto clash = PackageNameClash(sourceNames(StoredFieldsSql(r)))) {
            LogError(fmt::sprintf(
                "Relation \"%s\" left out of schema %d, group %d: its fields \"%s\" and \"%s\" "
                "share the first 30 characters, all an offline package carries of a name",
                r, schemaId, groupId, clash->First, clash->Second));
            continue;
          }
        }
        // An existing relation row is kept as it is; only a missing one is inserted.
        if (QueryValue(
                ConfigDatabase(),
                fmt::sprintf("SELECT COUNT(*) FROM %s R WHERE R.SCHEMAID=%d AND R.GROUPID=%d AND "
                             "R.RELATIONNAME='%s'",
                             relationsTable, schemaId, groupId, qr))
                .AsInteger() == 0) {
          const Variant maxId =
              QueryValue(ConfigDatabase(),
                         fmt::sprintf("SELECT MAX(R.RELATIONID) FROM %s R WHERE R.SCHEMAID=%d AND "
                                      "R.GROUPID=%d",
                                      relationsTable, schemaId, groupId));
          // Relation ids are numbered per schema and group. With ids 1, 2 and 5 present, the new
          // one is 6; an empty group yields an empty MAX, so the first relation gets 1.
          const int newId = (maxId.IsEmpty() ? 0 : maxId.AsInteger()) + 1;
          VerboseLog(fmt::sprintf("New relation: \"%s\"", r));
          ExecStatement(
              ConfigDatabase(),
              fmt::sprintf("INSERT INTO %s(SCHEMAID,RELATIONID,RELATIONNAME,GROUPID,TARGETNAME) "
                           "VALUES (%d,%d,'%s',%d,%s)",
                           relationsTable, schemaId, newId, qr, groupId, targetName(r)));
        }
        // Read back whether the row was just inserted or existed before, so the fields attach to
        // the stored RELATIONID.
        const int relationId =
            QueryValue(
                ConfigDatabase(),
                fmt::sprintf("SELECT R.RELATIONID FROM %s R WHERE R.SCHEMAID=%d AND R.GROUPID=%d "
                             "AND R.RELATIONNAME='%s'",
                             relationsTable, schemaId, groupId, qr))
                .AsInteger();
        auto enter = [&](const std::vector<std::string>& fields, int cls) {
          for (const std::string& f : fields) {
            const std::string qf = QuoteSQLString(f);
            const bool known =
                QueryValue(
                    ConfigDatabase(),
                    fmt::sprintf("SELECT COUNT(*) FROM %s F WHERE F.SCHEMAID=%d AND F.GROUPID=%d "
                                 "AND F.RELATIONID='%d' AND F.FIELDNAME='%s'",
                                 fieldsTable, schemaId, groupId, relationId, qf))
                    .AsInteger() > 0;
            if (known) {
              // The FIELDTYPE>cls condition only ever lowers a class. A common field (3) entered
              // as primary key (1) becomes 1, while a field already at 1 or 2 stays as it is when
              // entered as 3. changed counts the updated rows and is 0 when nothing was lowered.
              const int64_t changed = ExecStatement(
                  ConfigDatabase(),
                  fmt::sprintf(
                      "UPDATE %s F SET FIELDTYPE=%d WHERE F.SCHEMAID=%d AND F.GROUPID=%d AND "
                      "F.RELATIONID='%d' AND F.FIELDNAME='%s' AND F.FIELDTYPE>%d",
                      fieldsTable, cls, schemaId, groupId, relationId, qf, cls));
              if (changed > 0)
                VerboseLog(fmt::sprintf("Update field: \"%s\".\"%s\", Type: %d", r, f, cls));
            } else {
              const Variant maxId =
                  QueryValue(ConfigDatabase(),
                             fmt::sprintf("SELECT MAX(FIELDID) FROM %s WHERE SCHEMAID=%d AND "
                                          "GROUPID=%d AND RELATIONID=%d",
                                          fieldsTable, schemaId, groupId, relationId));
              // Field ids are numbered per relation within schema and group, starting at 1 as
              // relations do.
              const int newId = (maxId.IsEmpty() ? 0 : maxId.AsInteger()) + 1;
              VerboseLog(fmt::sprintf("New field: \"%s\".\"%s\", Type: %d", r, f, cls));
              ExecStatement(
                  ConfigDatabase(),
                  fmt::sprintf("INSERT INTO "
                               "%s(SCHEMAID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,GROUPID,"
                               "TARGETNAME) VALUES (%d,%d,%d,'%s',%d,%d,%s)",
                               fieldsTable, schemaId, relationId, newId, qf, cls, groupId,
                               targetName(f)));
            }
          }
        };
        // Primary keys come first, then foreign keys, then all stored fields. New key fields get
        // the lowest new field ids, and a field met again later keeps its lower class because the
        // update never raises it.
        enter(sourceNames(KeyFieldsSql("PRIMARY KEY", r)), 1);
        enter(sourceNames(KeyFieldsSql("FOREIGN KEY", r)), 2);
        enter(sourceNames(StoredFieldsSql(r)), 3);
      }
    });
  });
}

}  // namespace tandor
