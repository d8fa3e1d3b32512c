/*
 * Drives the schema editor's data without a window. The constructor builds the data sets from
 * their definitions, links each one to its master, and installs the calculated fields and the
 * delete cascades as callbacks. Pages open their top sets in the model's own transaction, and the
 * detail sets follow their masters. Deletes and copies run inside a savepoint, set Modified and
 * refresh what they changed; Commit, Rollback and CheckCommit clear Modified through the
 * transaction's retaining calls, so the transaction keeps running. Record editors are built on the
 * current rows, and AfterDialog reloads and repositions once a dialog is confirmed.
 */
#include "SchemaEditorModel.h"

#include <fmt/format.h>

#include "IBDatabase.h"
#include "IBSQL.h"
#include "IniFile.h"
#include "Savepoint.h"
#include "SortOrder.h"
#include "core/Tandor.h"
#include "core/TandorError.h"

namespace tandor::manager {

// The transaction runs read committed with record versions and nowait, so a lock conflict fails at
// once instead of waiting.
TSchemaEditorModel::TSchemaEditorModel(TIBDatabase& cfg, TIniFile& ini, std::string configPrefix)
    : cfg_(cfg),
      ini_(ini),
      prefix_(std::move(configPrefix)),
      tr_(&cfg, {"read_committed", "rec_version", "nowait"}) {
  // Every set has to exist before any master link is made, which is why there are two loops; each
  // open asks Prepare for its statements.
  for (int i = 0; i < dsCount; ++i) {
    const auto s = static_cast<TEditorSet>(i);
    sets_[i] = std::make_unique<TRowSet>(EditorDataSetDef(s), cfg_, tr_);
    sets_[i]->OnPrepare = [this](const TRowSet& r) { return Prepare(r); };
  }
  for (int i = 0; i < dsCount; ++i) {
    // EditorMaster returns dsCount for a set that has no master.
    const auto m = EditorMaster(static_cast<TEditorSet>(i));
    if (m != dsCount) sets_[i]->SetMaster(sets_[m].get());
  }
  // A SCHEMATYPE of 0 gives GROUPID1=1 and GROUPID2=2147483647, the largest int32; any other type,
  // or an empty one, gives 0 and 0. All three fields must be present, or at() throws on the index
  // -1 that FieldIndex returns.
  Set(dsSchema).OnCalcFields = [](const TRowSet& r, TRow& row) {
    const Variant t = row.at(r.FieldIndex("SCHEMATYPE"));
    const bool replication = !t.IsEmpty() && t.AsInteger() == 0;
    row.at(r.FieldIndex("GROUPID1")) = Variant(int32_t{replication ? 1 : 0});
    row.at(r.FieldIndex("GROUPID2")) = Variant(int32_t{replication ? 2147483647 : 0});
  };
  // Cascades: a relation takes its fields, a group its members and
  // relations, a schema its groups and its source row.
  Set(dsRelations).BeforeDelete = [this](TRowSet&) { Set(dsFields).DeleteAllRows(); };
  // Members go before relations, and each DeleteAllRows deletes its rows one by one from the
  // first.
  Set(dsSchemaDB1).BeforeDelete = [this](TRowSet&) {
    Set(dsSchemaDB2).DeleteAllRows();
    Set(dsRelations).DeleteAllRows();
  };
  // The id is read before the groups are emptied, while the schema is still the current row; the
  // explicit DELETE then removes the row with GROUPID 0, which the group cascade leaves in place.
  Set(dsSchema).BeforeDelete = [this](TRowSet& schema) {
    const int32_t id = schema.Value("SCHEMAID").AsInteger();
    Set(dsSchemaDB1).DeleteAllRows();
    // A schema without target groups still has its source row.
    ExecSQL(fmt::format("DELETE FROM {} WHERE SCHEMAID={} AND GROUPID=0",
                        TTandor::QuoteIdent(cfg_.SQLDialect, prefix_ + "SCHEMADB"), id));
  };
}

TSchemaEditorModel::~TSchemaEditorModel() {
  // Details first: closing a master reopens nothing once they are gone.
  for (int i = dsCount - 1; i >= 0; --i) sets_[i]->SetMaster(nullptr);
  // Whatever is still uncommitted is rolled back when the model goes away; a failure is swallowed
  // because a destructor must not throw.
  try {
    if (tr_.InTransaction()) tr_.Rollback();
  } catch (...) {
    // the connection is already gone
  }
}

// Only tags 1 to 7 have a sort table. Any other tag, 0 included, opens with no sort string and no
// sort columns; tag 3, for example, reads the key Sort.3.
TPreparedStatements TSchemaEditorModel::Prepare(const TRowSet& set) const {
  const int tag = set.Def().Tag;
  const bool sortable = tag >= 1 && tag <= 7;
  return PrepareStatements(set.Def().Select, set.Def().Delete, set.Def().Modify, cfg_.SQLDialect,
                           prefix_, sortable ? SortString(tag) : "",
                           sortable ? SortTable(tag).Columns : "");
}

// Page 1 opens the databases and schemas, page 2 the statistics set, and any other page only
// starts the transaction. Sets that are already active keep their current positions.
void TSchemaEditorModel::OpenPage(int page) {
  if (!tr_.InTransaction()) tr_.StartTransaction();
  if (page == 1) {
    for (auto s : {dsDatabases, dsSchema})
      if (!Set(s).Active()) Set(s).Open();
  } else if (page == 2) {
    if (!Set(dsStatSchema).Active()) Set(dsStatSchema).Open();
  }
}

void TSchemaEditorModel::CloseAll() {
  for (auto s : {dsDatabases, dsSchema, dsStatSchema}) Set(s).Close();
}

// CommitRetaining makes the changes permanent and keeps the transaction open, so the open sets
// stay usable.
void TSchemaEditorModel::Commit() {
  if (tr_.InTransaction()) tr_.CommitRetaining();
  Modified = false;
}

// No question is asked when nothing is pending, and any answer other than Yes leaves everything
// unchanged. After the rollback every set is closed and the given page reopened, so the grids drop
// the discarded rows.
bool TSchemaEditorModel::Rollback(int page) {
  if (Modified &&
      Ask("Rollback all configuration changes. Are you sure?", TQuestion::YesNo) != TAnswer::Yes)
    return false;
  if (tr_.InTransaction()) tr_.RollbackRetaining();
  Modified = false;
  CloseAll();
  OpenPage(page);
  return true;
}

bool TSchemaEditorModel::CheckCommit() {
  if (!Modified) return true;
  // Cancel returns before Modified is cleared, so the changes stay pending and the caller stops;
  // Yes and No both settle them.
  switch (Ask("Commit changes?", TQuestion::YesNoCancel)) {
    case TAnswer::Cancel:
      return false;
    case TAnswer::Yes:
      tr_.CommitRetaining();
      break;
    case TAnswer::No:
      tr_.RollbackRetaining();
      // The grids would still show what was just discarded.
      for (auto s : {dsDatabases, dsSchema, dsStatSchema})
        if (Set(s).Active()) Set(s).Refresh();
      break;
  }
  Modified = false;
  return true;
}

bool TSchemaEditorModel::Confirm(const std::string& text) {
  return Ask(text, TQuestion::YesNo) == TAnswer::Yes;
}

// Starts the transaction when needed, so a statement can run before any page has been opened.
void TSchemaEditorModel::ExecSQL(const std::string& sql) {
  if (!tr_.InTransaction()) tr_.StartTransaction();
  TIBSQL q(&cfg_, &tr_);
  q.SetSQL(sql);
  q.ExecQuery();
}

// Throws when the set has no current row, before any question is asked or any statement runs.
void TSchemaEditorModel::RequireRow(TEditorSet set, const char* what) {
  if (Set(set).IsEmpty()) throw std::runtime_error(fmt::format("No {} is selected", what));
}

// A database still referenced by any SCHEMADB row is refused before the user is asked anything.
bool TSchemaEditorModel::DeleteDatabase() {
  RequireRow(dsDatabases, "database");
  const int32_t id = Set(dsDatabases).Value("DBID").AsInteger();
  TIBSQL q(&cfg_, &tr_);
  q.SetSQL(fmt::format("SELECT COUNT(*) FROM {} WHERE DBID={}",
                       TTandor::QuoteIdent(cfg_.SQLDialect, prefix_ + "SCHEMADB"), id));
  q.ExecQuery();
  // A database that belongs to two groups, for example, counts 2 and is refused.
  if (q.Fields(0).AsInt64() > 0)
    TandorError("Delete this databases from SCHEMADB first", ekConflict);
  q.Close();
  if (!Confirm("Delete record?")) return false;
  // If Delete throws, the savepoint's destructor undoes whatever part of the cascade had already
  // run; Modified is set only after Release.
  TSavepoint sp(cfg_, tr_);
  Set(dsDatabases).Delete();
  sp.Release();
  Modified = true;
  return true;
}

bool TSchemaEditorModel::DeleteSchema() {
  RequireRow(dsSchema, "schema");
  // The question mentions the cascade only when the schema has groups.
  if (!Confirm(Set(dsSchemaDB1).IsEmpty() ? "Delete record?" : "Delete all groups and relations?"))
    return false;
  TSavepoint sp(cfg_, tr_);
  Set(dsSchema).Delete();
  sp.Release();
  Modified = true;
  return true;
}

bool TSchemaEditorModel::DeleteGroupMember() {
  RequireRow(dsSchemaDB2, "database of the group");
  TRowSet& groups = Set(dsSchemaDB1);
  // A COUNT of 1 or less on the current group means this member is its last one; any relations are
  // then deleted first, under the same savepoint.
  const bool single = groups.Value("COUNT").AsInt64() <= 1;
  const bool cascade = single && !Set(dsRelations).IsEmpty();
  if (!Confirm(cascade ? "Delete all relations?" : "Delete record?")) return false;
  TSavepoint sp(cfg_, tr_);
  if (cascade) Set(dsRelations).DeleteAllRows();
  Set(dsSchemaDB2).Delete();
  sp.Release();
  Modified = true;
  // Refreshing the groups brings their counts up to date after the removal.
  groups.Refresh();
  return true;
}

bool TSchemaEditorModel::DeleteRelation() {
  RequireRow(dsRelations, "relation");
  if (!Confirm("Delete record?")) return false;
  TSavepoint sp(cfg_, tr_);
  Set(dsRelations).Delete();
  sp.Release();
  Modified = true;
  return true;
}

// No BeforeDelete is set on the fields, so only the row itself goes.
bool TSchemaEditorModel::DeleteField() {
  RequireRow(dsFields, "field");
  if (!Confirm("Delete record?")) return false;
  Set(dsFields).Delete();
  Modified = true;
  return true;
}

// Copies every relation of group g of schema s into the current group, skipping relation ids it
// already has, and then copies their fields the same way. Both inserts share one savepoint, so a
// failing second insert also undoes the first. The ids come from typed text through StrToInt.
void TSchemaEditorModel::CopyRelationsFrom(const std::string& schemaId,
                                           const std::string& groupId) {
  RequireRow(dsSchemaDB1, "group");
  const int32_t s = StrToInt(schemaId), g = StrToInt(groupId);
  const int32_t S = Set(dsSchemaDB1).Value("SCHEMAID").AsInteger();
  const int32_t G = Set(dsSchemaDB1).Value("GROUPID").AsInteger();
  const std::string rel = TTandor::QuoteIdent(cfg_.SQLDialect, prefix_ + "RELATIONS");
  const std::string fld = TTandor::QuoteIdent(cfg_.SQLDialect, prefix_ + "FIELDS");
  TSavepoint sp(cfg_, tr_);
  ExecSQL(fmt::format(
      "INSERT INTO {0}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,DISABLED,"
      "CONDITION,SYNCACTIONS,SYNCORDER,OPTIONS,S_KEEP,COMMENT)\n"
      "SELECT {1},{2},RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,DISABLED,CONDITION,SYNCACTIONS,"
      "SYNCORDER,OPTIONS,S_KEEP,COMMENT FROM {0}\n"
      "WHERE SCHEMAID={3} AND GROUPID={4} AND RELATIONID NOT IN\n"
      "(SELECT RELATIONID FROM {0} WHERE SCHEMAID={1} AND GROUPID={2})",
      rel, S, G, s, g));
  // 1000000*RELATIONID+FIELDID folds each pair into a single number so it can be tested against
  // the existing pairs: relation 3 with field 12 gives 3000012. Pairs stay distinct while FIELDID
  // is below 1000000.
  ExecSQL(fmt::format(
      "INSERT INTO "
      "{0}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,OPTIONS)\n"
      "SELECT {1},{2},RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,OPTIONS FROM {0}\n"
      "WHERE SCHEMAID={3} AND GROUPID={4} AND 1000000*RELATIONID+FIELDID NOT IN\n"
      "(SELECT 1000000*RELATIONID+FIELDID FROM {0} WHERE SCHEMAID={1} AND GROUPID={2})",
      fld, S, G, s, g));
  sp.Release();
  Modified = true;
  // Reopening the relations makes the copies show up in their grid and in the fields below it.
  Set(dsRelations).Refresh();
}

// Copies the fields of relation r of group g of schema s into the current relation, skipping any
// field id it already has.
void TSchemaEditorModel::CopyFieldsFrom(const std::string& schemaId, const std::string& groupId,
                                        const std::string& relationId) {
  RequireRow(dsRelations, "relation");
  const int32_t s = StrToInt(schemaId), g = StrToInt(groupId), r = StrToInt(relationId);
  TRowSet& rel = Set(dsRelations);
  const int32_t S = rel.Value("SCHEMAID").AsInteger(), G = rel.Value("GROUPID").AsInteger(),
                R = rel.Value("RELATIONID").AsInteger();
  ExecSQL(fmt::format(
      "INSERT INTO "
      "{0}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,OPTIONS)\n"
      "SELECT {1},{2},{3},FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,OPTIONS FROM {0}\n"
      "WHERE SCHEMAID={4} AND GROUPID={5} AND RELATIONID={6} AND FIELDID NOT IN\n"
      "(SELECT FIELDID FROM {0} WHERE SCHEMAID={1} AND GROUPID={2} AND RELATIONID={3})",
      TTandor::QuoteIdent(cfg_.SQLDialect, prefix_ + "FIELDS"), S, G, R, s, g, r));
  Modified = true;
  Set(dsFields).Refresh();
}

// A missing key yields kDefaultSortString.
std::string TSchemaEditorModel::SortString(int tag) const {
  return ini_.ReadString(kManagerSection, fmt::format("Sort.{}", tag), kDefaultSortString);
}

// Refresh reopens the set in the new order and returns to the same row by key.
void TSchemaEditorModel::SetSortString(TEditorSet set, const std::string& sortString) {
  const int tag = Set(set).Def().Tag;
  ini_.WriteString(kManagerSection, fmt::format("Sort.{}", tag), sortString);
  if (Set(set).Active()) Set(set).Refresh();
}

// An empty SCHEMATYPE value counts as type 0.
int TSchemaEditorModel::CurrentSchemaType() {
  const Variant t = Set(dsSchema).Value("SCHEMATYPE");
  return t.IsEmpty() ? 0 : t.AsInteger();
}

// An insert is given no master row; an edit needs a current database.
std::unique_ptr<TDatabaseRecord> TSchemaEditorModel::DatabaseEditor(bool insert) {
  auto e = std::make_unique<TDatabaseRecord>(cfg_, tr_, prefix_);
  if (insert) {
    e->InsertRecord(nullptr);
  } else {
    RequireRow(dsDatabases, "database");
    e->EditRecord(Set(dsDatabases));
  }
  return e;
}

std::unique_ptr<TSchemaRecord> TSchemaEditorModel::SchemaEditor(bool insert) {
  auto e = std::make_unique<TSchemaRecord>(cfg_, tr_, prefix_);
  if (insert) {
    e->InsertRecord(nullptr);
  } else {
    RequireRow(dsSchema, "schema");
    e->EditRecord(Set(dsSchema));
  }
  return e;
}

// A null SRCSCHID means the schema has no source row yet, so a new one is inserted under the
// schema; otherwise the existing row is edited.
std::unique_ptr<TSourceRecord> TSchemaEditorModel::SourceEditor() {
  RequireRow(dsSchema, "schema");
  auto e = std::make_unique<TSourceRecord>(cfg_, tr_, prefix_);
  e->SchemaType = CurrentSchemaType();
  if (Set(dsSchema).Value("SRCSCHID").IsEmpty())
    e->InsertRecord(&Set(dsSchema));
  else
    e->EditRecord(Set(dsSchema));
  return e;
}

// New groups go under the current schema and new members under the current group; editing needs a
// current member. Schema type 1 refuses new groups, and only new groups get GroupEditable.
std::unique_ptr<TTargetRecord> TSchemaEditorModel::TargetEditor(TTargetMode mode) {
  auto e = std::make_unique<TTargetRecord>(cfg_, tr_, prefix_);
  switch (mode) {
    case TTargetMode::NewGroup:
      RequireRow(dsSchema, "schema");
      if (CurrentSchemaType() == 1) TandorError("Not available for record history", ekConflict);
      e->GroupEditable = true;
      e->InsertRecord(&Set(dsSchema));
      break;
    case TTargetMode::NewMember:
      RequireRow(dsSchemaDB1, "group");
      e->InsertRecord(&Set(dsSchemaDB1));
      break;
    case TTargetMode::EditMember:
      RequireRow(dsSchemaDB2, "database of the group");
      e->EditRecord(Set(dsSchemaDB2));
      break;
  }
  return e;
}

// Inserts go under the current group and edits open on the current relation; the schema type is
// passed on in both cases.
std::unique_ptr<TRelationRecord> TSchemaEditorModel::RelationEditor(bool insert) {
  auto e = std::make_unique<TRelationRecord>(cfg_, tr_, prefix_);
  e->SchemaType = CurrentSchemaType();
  if (insert) {
    RequireRow(dsSchemaDB1, "group");
    e->InsertRecord(&Set(dsSchemaDB1));
  } else {
    RequireRow(dsRelations, "relation");
    e->EditRecord(Set(dsRelations));
  }
  return e;
}

std::unique_ptr<TFieldRecord> TSchemaEditorModel::FieldEditor(bool insert) {
  auto e = std::make_unique<TFieldRecord>(cfg_, tr_, prefix_);
  e->SchemaType = CurrentSchemaType();
  if (insert) {
    RequireRow(dsRelations, "relation");
    e->InsertRecord(&Set(dsRelations));
  } else {
    RequireRow(dsFields, "field");
    e->EditRecord(Set(dsFields));
  }
  return e;
}

// Each key value comes from the editor when it has that column, since an inserted row's key exists
// only there, and otherwise from the current row. All of them are read before Refresh moves the
// position; a key that is not found leaves the row Refresh chose.
void TSchemaEditorModel::AfterDialog(TEditorSet set, const TRecordEditor& editor) {
  Modified = true;
  TRowSet& rows = Set(set);
  std::vector<Variant> key;
  for (const auto& k : rows.Def().KeyFields)
    key.push_back(editor.Column(k) ? editor.Get(k) : rows.Value(k));
  rows.Refresh();
  rows.LocateKey(key);
  // When a database changes, the schemas are reloaded for the names they show, unless they are
  // closed or empty.
  if (set == dsDatabases) {
    // Schemas and group members show database names.
    if (Set(dsSchema).Active() && !Set(dsSchema).IsEmpty()) Set(dsSchema).Refresh();
  } else if (set == dsSchemaDB2 && editor.OpenedForInsert() && !Set(dsSchemaDB1).IsEmpty()) {
    // Both keys are saved first, because reopening the schemas rebuilds the two detail sets and
    // loses their positions.
    const auto group = Set(dsSchemaDB1).CurrentKey();
    const auto member = Set(dsSchemaDB2).CurrentKey();
    Set(dsSchema).Refresh();  // reopens the groups and their members
    Set(dsSchemaDB1).LocateKey(group);
    Set(dsSchemaDB2).LocateKey(member);
  }
}

}  // namespace tandor::manager
