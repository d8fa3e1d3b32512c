#pragma once
// The schema editor without its window: the editor's own transaction on
// the configuration database, the nine data sets with their master-detail
// chain, the sort orders kept in the settings file, pending changes with
// commit, rollback and the "commit changes?" question, deleting with its
// cascades and refusals, copying definitions from another group, and the
// record editors opened on the current rows.
//
// The configuration database connection and the settings file belong to
// the caller and must outlive the model. Questions go through Ask, which
// the window answers with a message box and tests answer directly.
// Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "EditorDataSets.h"
#include "IBTransaction.h"
#include "RecordDialogs.h"
#include "RowSet.h"

namespace tandor {
class TIBDatabase;
class TIniFile;
}  // namespace tandor

namespace tandor::manager {

enum class TAnswer { Yes, No, Cancel };
enum class TQuestion { YesNo, YesNoCancel };

// The manager's own section of the settings file.
inline constexpr const char* kManagerSection = "Tandor.Manager";

class TSchemaEditorModel {
 public:
  TSchemaEditorModel(TIBDatabase& cfg, TIniFile& ini, std::string configPrefix);
  ~TSchemaEditorModel();
  TSchemaEditorModel(const TSchemaEditorModel&) = delete;
  TSchemaEditorModel& operator=(const TSchemaEditorModel&) = delete;

  std::function<TAnswer(const std::string& text, TQuestion kind)> Ask;
  // The data module's macro expansion, for the dialogs' checks of typed
  // names; the text as typed when unset.
  TExpandFn Expand;

  TRowSet& Set(TEditorSet s) { return *sets_.at(s); }
  TIBTransaction& Transaction() { return tr_; }
  TIBDatabase& Database() { return cfg_; }
  const std::string& ConfigPrefix() const { return prefix_; }

  // Opens the data sets of a page (1 editor, 2 statistics; 0 nothing) and
  // starts the transaction. REQUIRES: the configuration database is open.
  void OpenPage(int page);
  void CloseAll();

  bool Modified = false;
  void Commit();
  // Asks first when something is pending; false when the user said No.
  bool Rollback(int page);
  // Before engine commands, closing the database and closing the window:
  // false when the user cancelled.
  bool CheckCommit();

  // Deletes with their questions; false when the user said No.
  bool DeleteDatabase();
  bool DeleteSchema();
  bool DeleteGroupMember();
  bool DeleteRelation();
  bool DeleteField();

  // Copy definitions into the current group / relation; texts as typed.
  void CopyRelationsFrom(const std::string& schemaId, const std::string& groupId);
  void CopyFieldsFrom(const std::string& schemaId, const std::string& groupId,
                      const std::string& relationId);

  // Sort string of a tag ("Sort.%d" of the manager section, "*0" by default).
  std::string SortString(int tag) const;
  // Stores a sort string and reopens the data set of that tag.
  void SetSortString(TEditorSet set, const std::string& sortString);

  // Record editors, opened on a new record (insert) or on the current row
  // of their grid; the caller sets values and Posts, then calls AfterDialog.
  std::unique_ptr<TDatabaseRecord> DatabaseEditor(bool insert);
  std::unique_ptr<TSchemaRecord> SchemaEditor(bool insert);
  // A new source row while the schema has none, else its source row.
  std::unique_ptr<TSourceRecord> SourceEditor();
  enum class TTargetMode { NewGroup, NewMember, EditMember };
  // NewGroup refuses with "Not available for record history" on a
  // record-history schema.
  std::unique_ptr<TTargetRecord> TargetEditor(TTargetMode mode);
  std::unique_ptr<TRelationRecord> RelationEditor(bool insert);
  std::unique_ptr<TFieldRecord> FieldEditor(bool insert);
  // After a confirmed dialog: Modified, reopen and locate the edited row.
  // A new group member also refreshes the groups (their counts) and the
  // schemas, keeping every position.
  void AfterDialog(TEditorSet set, const TRecordEditor& editor);

  int CurrentSchemaType();

 private:
  TPreparedStatements Prepare(const TRowSet& set) const;
  bool Confirm(const std::string& text);
  void ExecSQL(const std::string& sql);
  void RequireRow(TEditorSet set, const char* what);

  TIBDatabase& cfg_;
  TIniFile& ini_;
  std::string prefix_;
  TIBTransaction tr_;
  std::array<std::unique_ptr<TRowSet>, dsCount> sets_;
};

}  // namespace tandor::manager
