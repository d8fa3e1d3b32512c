/*
 * Decides which schema editor actions are enabled and which action each generic tool button runs.
 * The inputs are the focused control's category, the record bits of its data set and the visible
 * page. CategoryOfControl and RecordBits compute those inputs, and ComputeEditorActions combines
 * them with the action list. PrefixOf extracts the word a generic button matches in action names.
 */
#include "EditorActions.h"

#include <algorithm>

#include "RowSet.h"

namespace tandor::manager {

TControlCategory CategoryOfControl(const std::string& objectName, bool exists) {
  if (!exists) return {" dummy ", ""};
  const auto us = objectName.find('_');
  if (us == std::string::npos) return {objectName, ""};
  const std::string rest = objectName.substr(us + 1);
  // Sub is the text between the first and second "_": "Schema_Grid_1" gives "Schema" and "Grid",
  // and a name without "_" gives the whole name and an empty Sub.
  return {objectName.substr(0, us), rest.substr(0, rest.find('_'))};
}

int RecordBits(const TRowSet& set) {
  int bits = 0;
  if (set.Active() && !set.IsEmpty()) bits |= 1;
  const TRowSet* master = set.Master();
  // A detail grid with no rows whose master has a current row gives 2; a grid without a master and
  // with a current row gives 3.
  if (!master || (master->Active() && !master->IsEmpty())) bits |= 2;
  return bits;
}

std::string PrefixOf(const std::string& button) {
  static const std::string head = "Prefix_";
  // rfind at position 0 tests only for the prefix: "Prefix_Insert_ToolButton" gives "Insert".
  if (button.rfind(head, 0) != 0) return {};
  const std::string rest = button.substr(head.size());
  return rest.substr(0, rest.find('_'));
}

TActionStates ComputeEditorActions(const std::vector<TEditorAction>& actions,
                                   const std::vector<std::string>& buttons,
                                   const TControlCategory& control, int bits, int page,
                                   bool connected) {
  TActionStates out;
  out.Enabled.assign(actions.size(), false);
  const auto exists = [&](const std::string& name) {
    return std::any_of(actions.begin(), actions.end(),
                       [&](const TEditorAction& a) { return a.Name == name; });
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    const TEditorAction& a = actions[i];
    if (a.Category.empty()) continue;
    // On the log page no action is enabled; statistics actions are also enabled on the statistics
    // page.
    const bool onPage =
        page == kEditorPage || (a.Category == "Statistics" && page == kStatisticsPage);
    out.Enabled[i] = connected && a.Category == control.Category && onPage &&
                     (a.Tag == 0 || (a.Tag & bits) != 0);
  }
  // The generic buttons follow the enabled actions whose names hold their
  // word; the last such action in menu order wins.
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!out.Enabled[i]) continue;
    for (const std::string& b : buttons) {
      const std::string word = PrefixOf(b);
      if (!word.empty() && actions[i].Name.find(word) != std::string::npos)
        out.Bind[b] = actions[i].Name;
    }
  }
  if (control.Category == "Statistics") {
    const auto bind = [&](const std::string& button, const std::string& action) {
      // Only buttons the window listed are touched, and exists searches the whole action list,
      // whether the action is enabled or not.
      if (std::find(buttons.begin(), buttons.end(), button) == buttons.end()) return;
      if (exists(action)) {
        out.Bind[button] = action;
      } else {
        // Also drops any binding the generic loop gave this button.
        out.Bind.erase(button);
        out.Disable.push_back(button);
      }
    };
    bind("StatToolButton", "StatClear" + control.Sub + "Action");
    bind("Prefix_Sort_ToolButton", "StatSort" + control.Sub + "Action");
  }
  return out;
}

}  // namespace tandor::manager
