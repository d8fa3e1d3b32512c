/*
 * Turns row structs into INSERT statements for the configuration tables and hands each statement,
 * as one SQL text, to the exec function given at construction. Text columns go through Literal.
 * Optional texts go through LiteralOrNull, and numbers are formatted bare. Relation writes its
 * RELATIONS row first and then one FIELDS row per field, numbering the fields that carry no id.
 */
#include "ConfigBuilder.h"

#include <fmt/format.h>

namespace tandor::test {

namespace {
// An empty text becomes the keyword NULL, not '', so these columns can never receive an empty
// string.
std::string LiteralOrNull(const std::string& text) {
  return text.empty() ? std::string("NULL") : ConfigBuilder::Literal(text);
}
}  // namespace

std::string ConfigBuilder::Literal(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    // Each quote is doubled in place: O'Neil gives 'O''Neil'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void ConfigBuilder::Database(const DatabaseRow& row) const {
  exec_(fmt::format(
      "INSERT INTO DATABASES(DBID,FILENAME,NAME,ADMINUSER,ADMINPSW,SQLDIALECT,OBJPREFIX) VALUES "
      "({},{},{},{},{},{},{})",
      row.DbId, Literal(row.FileName), Literal(row.Name), Literal(row.AdminUser),
      Literal(row.AdminPassword), row.Dialect, Literal(row.ObjPrefix)));
}

void ConfigBuilder::Schema(int schemaId, const std::string& name, int schemaType) const {
  exec_(fmt::format("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES ({},{},{})", schemaId,
                    Literal(name), schemaType));
}

void ConfigBuilder::Member(const MemberRow& row) const {
  // ExtraColumns and ExtraValues are spliced in raw after SEPARATOR, so each must begin with its
  // own comma and both must list the same number of items.
  exec_(fmt::format(
      "INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW,SEPARATOR{}) VALUES "
      "({},{},{},{},{},{},{}{})",
      row.ExtraColumns, row.SchemaId, row.GroupId, row.DbId, row.DbMask,
      LiteralOrNull(row.ReplUser), LiteralOrNull(row.ReplPassword), row.Separator,
      row.ExtraValues));
}

void ConfigBuilder::Relation(const RelationRow& row, const std::vector<FieldRow>& fields) const {
  // TargetType is a single char placed between quotes with no doubling, and Options is inserted as
  // a bare number.
  exec_(fmt::format(
      "INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,"
      "OPTIONS,CONDITION) VALUES ({},{},{},{},{},'{}',{},{})",
      row.SchemaId, row.GroupId, row.RelationId, Literal(row.Name),
      Literal(row.TargetName.empty() ? row.Name : row.TargetName), row.TargetType, row.Options,
      LiteralOrNull(row.Condition)));
  int next = 0;
  for (const FieldRow& f : fields) {
    // A zero id continues from the last id used. For ids 0,0,7,0 the rows get 1,2,7,8.
    const int id = f.FieldId != 0 ? f.FieldId : next + 1;
    next = id;
    exec_(fmt::format(
        "INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,"
        "OPTIONS) VALUES ({},{},{},{},{},{},{},{})",
        row.SchemaId, row.GroupId, row.RelationId, id, Literal(f.Name), f.FieldType,
        Literal(f.TargetName.empty() ? f.Name : f.TargetName), f.Options));
  }
}

}  // namespace tandor::test
