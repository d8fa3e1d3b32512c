#pragma once
// The sync actions designer without its window: the actions and named
// conditions of a relation's SYNCACTIONS text, the list text of an action
// in the database or SQL-log view, the controls' state of the selected
// action and writing the controls back into its flags and conditions.
#include <string>

#include "core/Tandor.h"

namespace tandor::manager {

enum class TSyncView { Database, SqlLog };

// The controls of both panels.
struct TSyncControls {
  bool LoopTarget = false;  // "loop target table"
  bool Update = false;
  bool Insert = false;   // only with the source loop
  bool Delete = false;   // only with the target loop
  bool DiffLog = false;  // "log differential SQL commands"
  std::string SrcWhere, TgtWhere;
  bool ToDBLog = false;  // SQL-log view: "log to DB Log"
  std::string SqlWhere;  // SQL-log view condition
};

class TSyncActionsDesigner {
 public:
  // Raises the engine's error for a line it cannot read.
  void Load(const std::string& text);
  std::string Text() const;

  TSyncView View = TSyncView::Database;
  int Selected = -1;
  const TSyncActions& Data() const { return data_; }

  std::string ListText(size_t index) const;
  // The named conditions as NAME=TEXT lines, and reading them back.
  std::string ConditionsText() const;
  void SetConditionsText(const std::string& text);

  TSyncControls Controls() const;  // of the selected action
  void Apply(const TSyncControls& c);

  // A copy of the selected action right after it (selected), or a new empty
  // action at the end (nothing selected).
  void Add();
  // Removes the selected action; selects the one now there, or the last.
  void Delete();

 private:
  TSyncActions data_;
};

}  // namespace tandor::manager
