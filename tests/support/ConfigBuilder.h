#pragma once
// Rows of the configuration tables (DATABASES, SCHEMATA, SCHEMADB,
// RELATIONS, FIELDS) for the set-up of a test, written through the
// fixture's own way of running a statement (the engine's configuration
// transaction, or a committed statement of its own). Every row names all
// the columns it sets; columns left out keep the tables' defaults.
#include <functional>
#include <string>
#include <vector>

namespace tandor::test {

// A DATABASES row. Passwords are stored as given (plain or scrambled).
struct DatabaseRow {
  int DbId = 0;
  std::string FileName;
  std::string Name;
  std::string AdminPassword;
  std::string AdminUser = "SYSDBA";
  int Dialect = 3;
  std::string ObjPrefix = "REPL$";
};

// A SCHEMADB row: a database as a member of a schema's group. The login is
// stored as given; an empty user or password is NULL. ExtraColumns and
// ExtraValues continue the column and value lists (", OFFTRANSFER" and
// ", 'file'").
struct MemberRow {
  int SchemaId = 1;
  int GroupId = 0;
  int DbId = 0;
  int DbMask = 0;
  std::string ReplUser;
  std::string ReplPassword;
  int Separator = 5;
  std::string ExtraColumns;
  std::string ExtraValues;
};

// A RELATIONS row; an empty target name is the relation's own name, an
// empty condition is NULL.
struct RelationRow {
  int SchemaId = 1;
  int GroupId = 1;
  int RelationId = 0;
  std::string Name;
  std::string TargetName;
  char TargetType = 'T';
  int Options = 0;
  std::string Condition;
};

// A FIELDS row of a relation; FieldId 0 numbers the fields of one
// Relation call from 1 in the order given.
struct FieldRow {
  std::string Name;
  int FieldType = 3;  // 1 key, 2 logged, 3 common
  int Options = 0;
  std::string TargetName;
  int FieldId = 0;
};

class ConfigBuilder {
 public:
  using Exec = std::function<void(const std::string& sql)>;
  explicit ConfigBuilder(Exec exec) : exec_(std::move(exec)) {}

  void Database(const DatabaseRow& row) const;
  void Schema(int schemaId, const std::string& name, int schemaType = 0) const;
  void Member(const MemberRow& row) const;
  // The relation and its fields.
  void Relation(const RelationRow& row, const std::vector<FieldRow>& fields = {}) const;

  // A text as an SQL literal: between single quotes, inner quotes doubled.
  static std::string Literal(const std::string& text);

 private:
  Exec exec_;
};

}  // namespace tandor::test
