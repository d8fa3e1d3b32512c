/*
 * Holds the editor's nine data set definitions in one static table, in the order of TEditorSet,
 * and answers three lookups on it: the definition of a set, the set it follows as a detail, and
 * the sort entry of a tag. The masters form two chains: Schema, then its groups, then
 * databases-in-group or Relations, then Fields; and StatSchema, then its groups, then
 * StatRelations. Databases, Schema and StatSchema have no master. SortTable is a separate table,
 * looked up by tag 1..7 rather than by set.
 */
#include "EditorDataSets.h"

#include <array>
#include <stdexcept>

namespace tandor::manager {

namespace {

// Built once on first call and shared. Each entry sits at the index of its TEditorSet, so a new
// set must go in at the same position it has in the enum; otherwise EditorDataSetDef returns
// another set's statements.
const std::array<TDataSetDef, dsCount>& Defs() {
  // The number after each name matches the SortTable row of that number: DatabasesQuery's 1 pairs
  // with DBID,NAME,DBTYPE,FILENAME. The group count sets carry 0 and fix their own GROUP BY and
  // ORDER BY. In the Stat sets the key condition of the delete sits inside a comment. Their
  // update's WHERE asks SCHEMAID to be both 0 and -1, which no row meets, so running it changes
  // nothing.
  static const std::array<TDataSetDef, dsCount> defs = {{
      {"DatabasesQuery",
       1,
       {"SELECT * FROM", "/*$*/\"DATABASES\" D", "/*WHERE*//*PRIMARY*/", "/*ORDER BY*/"},
       {"DELETE FROM /*$*/\"DATABASES\" WHERE ", "DBID=:DBID"},
       {},
       {"DBID"},
       {}},
      {"SchemaQuery",
       2,
       {"SELECT S.*, D.DBID,D.NAME AS SRCNAME,SD.SCHEMAID AS SRCSCHID, 0 AS "
        "GROUPID,SD.REPLUSER,SD.DISABLED FROM",
        "/*$*/\"SCHEMATA\" S LEFT JOIN /*$*/\"SCHEMADB\" SD LEFT JOIN /*$*/\"DATABASES\" D ON "
        "SD.DBID=D.DBID ON S.SCHEMAID=SD.SCHEMAID AND SD.GROUPID=0",
        "/*WHERE*//*PRIMARY*/", "/*ORDER BY*/"},
       {"DELETE FROM /*$*/\"SCHEMATA\" S WHERE ", "S.SCHEMAID=:SCHEMAID", ""},
       {},
       {"SCHEMAID"},
       {"GROUPID1", "GROUPID2"}},
      {"SchemaDB1Query",
       0,
       {"SELECT SCHEMAID,GROUPID,COUNT(*),0 AS DBID FROM", "/*$*/\"SCHEMADB\" SD",
        "WHERE SCHEMAID=:SCHEMAID AND (GROUPID>=:GROUPID1 AND GROUPID<=:GROUPID2)",
        "GROUP BY SCHEMAID,GROUPID", "ORDER BY SCHEMAID,GROUPID"},
       {"DELETE FROM /*$*/\"SCHEMADB\" SD WHERE ", "SD.SCHEMAID=:SCHEMAID AND SD.GROUPID=0", ""},
       {},
       {"SCHEMAID", "GROUPID"},
       {}},
      {"SchemaDB2Query",
       3,
       {"SELECT SD.*,D.NAME,D.DBTYPE FROM",
        "/*$*/\"SCHEMADB\" SD LEFT JOIN /*$*/\"DATABASES\" D ON SD.DBID=D.DBID",
        "WHERE SD.SCHEMAID=:SCHEMAID AND SD.GROUPID=:GROUPID /*PRIMARY*/", "/*ORDER BY*/"},
       {"DELETE FROM /*$*/\"SCHEMADB\" SD WHERE ",
        "SD.SCHEMAID=:SCHEMAID AND SD.GROUPID=:GROUPID AND SD.DBID=:DBID", "", ""},
       {},
       {"SCHEMAID", "GROUPID", "DBID"},
       {}},
      {"RelationsQuery",
       4,
       {"SELECT * FROM", "/*$*/\"RELATIONS\"",
        "WHERE SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID /*PRIMARY*/", "/*ORDER BY*/"},
       {"DELETE FROM /*$*/\"RELATIONS\" WHERE ",
        "SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID AND RELATIONID=:RELATIONID", ""},
       {},
       {"SCHEMAID", "GROUPID", "RELATIONID"},
       {}},
      {"FieldsQuery",
       5,
       {"SELECT * FROM", "/*$*/\"FIELDS\"",
        "WHERE SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID AND RELATIONID=:RELATIONID /*PRIMARY*/",
        "/*ORDER BY*/"},
       {"DELETE FROM /*$*/\"FIELDS\" WHERE ",
        "SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID AND RELATIONID=:RELATIONID AND FIELDID=:FIELDID",
        "", ""},
       {},
       {"SCHEMAID", "GROUPID", "RELATIONID", "FIELDID"},
       {}},
      {"StatSchemaQuery",
       6,
       {"SELECT S.* FROM", "/*$*/\"SCHEMATA\" S", "WHERE S.SCHEMATYPE=0  /*PRIMARY*/",
        "/*ORDER BY*/"},
       {"/*", "SCHEMAID=:SCHEMAID", "for beforeopen event*/"},
       {"UPDATE /*$*/\"SCHEMATA\" SET SCHEMAID=SCHEMAID ",
        "WHERE SCHEMAID=0 AND SCHEMAID=-1  /* dummy to enable refresh */"},
       {"SCHEMAID"},
       {}},
      {"StatSchemaDB1Query",
       0,
       {"SELECT SCHEMAID,GROUPID,COUNT(*) FROM", "/*$*/\"SCHEMADB\" SD",
        "WHERE SCHEMAID=:SCHEMAID AND GROUPID<>0 /*PRIMARY*/", "GROUP BY SCHEMAID,GROUPID",
        "ORDER BY SCHEMAID,GROUPID"},
       {"/*", "SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID", "for beforeopen event */"},
       {"UPDATE /*$*/\"SCHEMADB\" SET SCHEMAID=SCHEMAID ",
        "WHERE SCHEMAID=0 AND SCHEMAID=-1  /* dummy to enable refresh */"},
       {"SCHEMAID", "GROUPID"},
       {}},
      {"StatRelationsQuery",
       7,
       {"SELECT * FROM", "/*$*/\"RELATIONS\"",
        "WHERE SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID /*PRIMARY*/", "/*ORDER BY*/"},
       {"/*", "SCHEMAID=:SCHEMAID AND GROUPID=:GROUPID AND RELATIONID=:RELATIONID",
        "for beforeopen event */"},
       {"UPDATE /*$*/\"RELATIONS\" SET SCHEMAID=SCHEMAID ",
        "WHERE SCHEMAID=0 AND SCHEMAID=-1  /* dummy to enable refresh */"},
       {"SCHEMAID", "GROUPID", "RELATIONID"},
       {}},
  }};
  return defs;
}

}  // namespace

// at() checks the index, so dsCount or any value outside the table throws std::out_of_range
// instead of reading past it.
const TDataSetDef& EditorDataSetDef(TEditorSet set) { return Defs().at(set); }

// dsSchemaDB2 and dsRelations share dsSchemaDB1 as master; both filter on its SCHEMAID and
// GROUPID.
TEditorSet EditorMaster(TEditorSet set) {
  switch (set) {
    case dsSchemaDB1:
      return dsSchema;
    case dsSchemaDB2:
    case dsRelations:
      return dsSchemaDB1;
    case dsFields:
      return dsRelations;
    case dsStatSchemaDB1:
      return dsStatSchema;
    case dsStatRelations:
      return dsStatSchemaDB1;
    // dsDatabases, dsSchema and dsStatSchema land here. The result must not go on to
    // EditorDataSetDef, which throws for dsCount.
    default:
      return dsCount;
  }
}

const TCustomSQLSort& SortTable(int tag) {
  // Captions and Columns are comma lists paired by position: in row 3, "Database type" orders by
  // D.DBTYPE. The last row's "S_" "ERROR" join into S_ERROR by literal concatenation.
  static const std::array<TCustomSQLSort, 7> table = {{
      {"Id,Name,Type,File name", "DBID,NAME,DBTYPE,FILENAME"},
      {"Id,Name,Type,Database name,Disabled,Repl.user",
       "S.SCHEMAID,S.NAME,S.SCHEMATYPE,D.NAME,SD.DISABLED,SD.REPLUSER"},
      {"Id,Database name,Database type,Disabled,Repl.user",
       "D.DBID,D.NAME,D.DBTYPE,SD.DISABLED,SD.REPLUSER"},
      {"Id,Source name,Target name,Target type,Disabled,Sync.order",
       "RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,DISABLED,SYNCORDER"},
      {"Id,Type,Source name,Target name", "FIELDID,FIELDTYPE,FIELDNAME,TARGETNAME"},
      {"Id,Name,Insert #,Update #,Delete #,Conflict #,Error #,Time",
       "SCHEMAID,NAME,S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_ERROR,S_MSEC"},
      {"Id,Source name,Target name,Type,Insert #,Update #,Delete #,Conflict #,Error #,Time",
       "RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,S_INSERT,S_UPDATE,S_DELETE,S_CONFLICT,S_"
       "ERROR,S_MSEC"},
  }};
  // Tag 0, as the group count sets carry, throws here like any tag above 7.
  if (tag < 1 || tag > 7)
    throw std::out_of_range("no sort table entry for tag " + std::to_string(tag));
  return table[tag - 1];
}

}  // namespace tandor::manager
