#pragma once
// The configuration as one readable text file, for version control and
// for copying a set-up between machines: databases, schemas, their member
// databases, relations, fields (with their sync actions) and the
// environment of the configuration database (see ConfigTextFormat.h for
// the syntax).
//
//   [TANDOR]                       VERSION and SCOPE (ALL or SCHEMA <id>)
//   [DATABASES <DBID>]
//   [SCHEMATA <SCHEMAID>]
//   [SCHEMADB <SCHEMAID> <GROUPID> <DBID>]
//   [RELATIONS <SCHEMAID> <GROUPID> <RELATIONID>]
//   [FIELDS <SCHEMAID> <GROUPID> <RELATIONID> <FIELDID>]
//   [ENVIRONMENT]                  NAME = value, one per variable
//
// A section is one row; its entries are the columns, a column left out is
// NULL (a NOT NULL column left out takes the default a new record gets in
// its dialog). Rows come in key order and columns in table order, so the
// same configuration always gives the same text. Passwords are written
// scrambled, never in clear (a password stored in clear is scrambled on
// the way out); the statistics counters are not part of the text.
//
// Import brings the configuration to the text: rows of the scope that the
// text lacks are removed (for SCOPE SCHEMA only that schema's rows;
// databases are then added and changed, never removed), the others added
// or changed through the record editors, with the checks of the dialogs.
// Everything happens under one savepoint of the caller's transaction; a
// refused text changes nothing and names its line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TIBDatabase;
class TIBTransaction;
}  // namespace tandor

namespace tandor::manager {

// The configuration (or one schema with the databases it uses) as text,
// read in tr.
std::string ExportConfigText(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
                             std::optional<int32_t> schemaId = std::nullopt);

struct TConfigChange {
  enum class TKind { Add, Change, Remove };
  TKind Kind;
  std::string Row;                   // "DATABASES 3 (Target)", "ENVIRONMENT DEMO"
  std::vector<std::string> Columns;  // the changed columns (Change only)
};

struct TConfigImport {
  std::vector<TConfigChange> Changes;
  int Count(TConfigChange::TKind kind) const;
  // One line per change: "add ...", "change ...: COLUMN, COLUMN", "remove ...".
  std::vector<std::string> Lines() const;
  // "2 to add, 1 to change, 0 to remove".
  std::string Summary() const;
};

// Checks the text and brings the configuration in tr to it; with dryRun
// everything is done and checked and then undone. file names the text in
// messages. Throws EConfigText (ConfigTextFormat.h) for a refused text and
// leaves tr as it was on every failure.
TConfigImport ImportConfigText(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix,
                               const std::string& text, const std::string& file, bool dryRun);

}  // namespace tandor::manager
