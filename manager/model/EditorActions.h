#pragma once
// Which actions of the schema editor are enabled and what the generic tool
// buttons run, for the control that has the focus. Every grid action names
// its grid by a category ("Databases", "Schema", "SchemaDB1", ...) and says
// in its tag what it needs: 1 a current row in the grid's own data set, 2 a
// current row in the master (or no master), 0 nothing. A control's category
// is its name up to the first "_", so one shortcut serves every grid: only
// the focused grid's actions are enabled.
//
// Pure functions; the window applies the result.
#include <map>
#include <string>
#include <vector>

namespace tandor::manager {

class TRowSet;

struct TEditorAction {
  std::string Name;      // "DatabasesInsertAction"
  std::string Category;  // empty: never touched by the rule
  int Tag = 0;
};

// Category and sub-name of a control ("Statistics_Relation" gives
// "Statistics" and "Relation"); a missing control gives " dummy ", which
// matches no action.
struct TControlCategory {
  std::string Category;
  std::string Sub;
};
TControlCategory CategoryOfControl(const std::string& objectName, bool exists = true);

// Bit 1: the grid's data set has a current row; bit 2: its master has one,
// or it has no master.
int RecordBits(const TRowSet& set);

// The editor page, the schema editor page and the statistics page.
inline constexpr int kLogPage = 0;
inline constexpr int kEditorPage = 1;
inline constexpr int kStatisticsPage = 2;

struct TActionStates {
  std::vector<bool> Enabled;  // per action, in the order given
  // Tool button name -> action it runs from now on; a button that is not
  // listed keeps its action.
  std::map<std::string, std::string> Bind;
  // Buttons whose action does not exist (there is no group statistics
  // sort): they are disabled.
  std::vector<std::string> Disable;
};

// Actions in menu order; buttons are the names of the generic buttons
// ("Prefix_Insert_ToolButton", ...) and the statistics button
// "StatToolButton". connected: the configuration database is open.
TActionStates ComputeEditorActions(const std::vector<TEditorAction>& actions,
                                   const std::vector<std::string>& buttons,
                                   const TControlCategory& control, int bits, int page,
                                   bool connected);

// The text a generic button looks for in the names of enabled actions:
// "Prefix_CopyFrom_ToolButton" gives "CopyFrom"; empty for other buttons.
std::string PrefixOf(const std::string& button);

}  // namespace tandor::manager
