// The enabling rule of the schema editor's actions and the binding of its
// generic tool buttons, as a table of focused controls.
#include <gtest/gtest.h>

#include <algorithm>

#include "EditorActions.h"

namespace tandor::manager {
namespace {

// The editor's actions as its menus list them (a representative part of
// every category, in menu order).
const std::vector<TEditorAction> kActions = {
    {"CommitAction", "", 0},
    {"DatabasesInsertAction", "Databases", 2},
    {"DatabasesEditAction", "Databases", 1},
    {"DatabasesDeleteAction", "Databases", 1},
    {"DatabasesCreateObjectsAction", "Databases", 1},
    {"DatabasesSortAction", "Databases", 0},
    {"SchemaInsertAction", "Schema", 2},
    {"SchemaEditAction", "Schema", 1},
    {"SchemaSourceAction", "Schema", 1},
    {"SchemaSortAction", "Schema", 0},
    {"Group1InsertAction", "SchemaDB1", 2},
    {"GroupCreateObjectsAction", "SchemaDB1", 1},
    {"GroupInsertAction", "SchemaDB2", 2},
    {"GroupEditAction", "SchemaDB2", 1},
    {"Group2CreateObjectsAction", "SchemaDB2", 1},
    {"Group2CreateServerObjectsAction", "SchemaDB2", 1},
    {"Group2SortAction", "SchemaDB2", 0},
    {"RelationsInsertAction", "Relations", 2},
    {"RelationsEditAction", "Relations", 1},
    {"RelationsCopyFromAction", "Relations", 2},
    {"RelationsSortAction", "Relations", 0},
    {"FieldsInsertAction", "Fields", 2},
    {"FieldsCopyFromAction", "Fields", 2},
    {"StatClearSchemaAction", "Statistics", 1},
    {"StatClearGroupAction", "Statistics", 1},
    {"StatSortSchemaAction", "Statistics", 0},
    {"StatSortRelationAction", "Statistics", 0},
};

// The generic buttons. PrefixOf gives the middle part of a "Prefix_..._ToolButton" name, which the
// cases bind to the matching action of the focused category. StatToolButton has no such part, and
// the cases bind it according to the statistics sub-grid.
const std::vector<std::string> kButtons = {"Prefix_Insert_ToolButton",
                                           "Prefix_Edit_ToolButton",
                                           "Prefix_Delete_ToolButton",
                                           "Prefix_Sort_ToolButton",
                                           "Prefix_CopyFrom_ToolButton",
                                           "Prefix_CreateObjects_ToolButton",
                                           "Prefix_CreateServerObjects_ToolButton",
                                           "StatToolButton"};

// One focused control and what the editor should then show. bits is checked against the third
// field of kActions: in the cases, bits 3 enables actions marked 0, 1 or 2, while bits 2 enables
// only those marked 0 or 2. With bits 0 nothing is enabled in the Fields grid, whose actions are
// all marked 2.
struct Case {
  const char* name;
  const char* control;  // objectName; nullptr: no control
  int bits;
  int page;
  std::vector<std::string> enabled;         // exactly these
  std::map<std::string, std::string> bind;  // exactly these bindings
  std::vector<std::string> disabled = {};   // buttons without an action
  bool connected = true;
};

// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EditorActionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(EditorActionsTest, EnablesTheFocusedGridsActionsAndBindsTheButtons) {
  const Case& c = GetParam();
  // A null control becomes CategoryOfControl("", false). Its category " dummy " matches no
  // action's category, so the NoControl case enables and binds nothing.
  const auto control = CategoryOfControl(c.control ? c.control : "", c.control != nullptr);
  // connected set to false, or a page other than the control's, leaves every action disabled, as
  // the NotConnected and EditorGridOnTheStatisticsPage cases expect.
  const TActionStates s =
      ComputeEditorActions(kActions, kButtons, control, c.bits, c.page, c.connected);
  // Collects names in kActions order, so each expected enabled list must follow the menu order of
  // the table.
  std::vector<std::string> enabled;
  for (size_t i = 0; i < kActions.size(); ++i)
    if (s.Enabled[i]) enabled.push_back(kActions[i].Name);
  EXPECT_EQ(enabled, c.enabled);
  // Bind and Disable are compared whole. A button absent from both keeps whatever action it had
  // before, as the EmptyRelationsUnderAGroup case expects for the edit button.
  EXPECT_EQ(s.Bind, c.bind);
  EXPECT_EQ(s.Disable, c.disabled);
}

// Statistics grids enable the Stat actions their bits allow, whatever the sub-grid. The buttons
// follow the sub-grid: StatToolButton takes the clear action named after it and the sort button
// takes the sort action, and a button whose action is absent from the table is listed as disabled.
const Case kCases[] = {
    {"DatabasesWithRows",
     "Databases_DBGrid",
     3,
     kEditorPage,
     {"DatabasesInsertAction", "DatabasesEditAction", "DatabasesDeleteAction",
      "DatabasesCreateObjectsAction", "DatabasesSortAction"},
     {{"Prefix_Insert_ToolButton", "DatabasesInsertAction"},
      {"Prefix_Edit_ToolButton", "DatabasesEditAction"},
      {"Prefix_Delete_ToolButton", "DatabasesDeleteAction"},
      {"Prefix_CreateObjects_ToolButton", "DatabasesCreateObjectsAction"},
      {"Prefix_Sort_ToolButton", "DatabasesSortAction"}}},
    // An empty grid under a current master: insert, copy and sort only;
    // the edit button keeps its previous, now disabled, action.
    {"EmptyRelationsUnderAGroup",
     "Relations_DBGrid3",
     2,
     kEditorPage,
     {"RelationsInsertAction", "RelationsCopyFromAction", "RelationsSortAction"},
     {{"Prefix_Insert_ToolButton", "RelationsInsertAction"},
      {"Prefix_CopyFrom_ToolButton", "RelationsCopyFromAction"},
      {"Prefix_Sort_ToolButton", "RelationsSortAction"}}},
    // No master row: not even Insert.
    {"FieldsWithoutARelation", "Fields_DBGrid4", 0, kEditorPage, {}, {}},
    {"GroupsGrid",
     "SchemaDB1_DBGrid1",
     3,
     kEditorPage,
     {"Group1InsertAction", "GroupCreateObjectsAction"},
     {{"Prefix_Insert_ToolButton", "Group1InsertAction"},
      {"Prefix_CreateObjects_ToolButton", "GroupCreateObjectsAction"}}},
    // "CreateObjects" is not part of "CreateServerObjects".
    {"MembersGrid",
     "SchemaDB2_DBGrid1",
     3,
     kEditorPage,
     {"GroupInsertAction", "GroupEditAction", "Group2CreateObjectsAction",
      "Group2CreateServerObjectsAction", "Group2SortAction"},
     {{"Prefix_Insert_ToolButton", "GroupInsertAction"},
      {"Prefix_Edit_ToolButton", "GroupEditAction"},
      {"Prefix_CreateObjects_ToolButton", "Group2CreateObjectsAction"},
      {"Prefix_CreateServerObjects_ToolButton", "Group2CreateServerObjectsAction"},
      {"Prefix_Sort_ToolButton", "Group2SortAction"}}},
    // A grid of the editor page while the statistics page shows.
    {"EditorGridOnTheStatisticsPage", "Databases_DBGrid", 3, kStatisticsPage, {}, {}},
    {"NotConnected", "Databases_DBGrid", 3, kEditorPage, {}, {}, {}, false},
    {"NoControl", nullptr, 3, kEditorPage, {}, {}},
    {"StatisticsSchemaGrid",
     "Statistics_Schema",
     3,
     kStatisticsPage,
     {"StatClearSchemaAction", "StatClearGroupAction", "StatSortSchemaAction",
      "StatSortRelationAction"},
     {{"StatToolButton", "StatClearSchemaAction"},
      {"Prefix_Sort_ToolButton", "StatSortSchemaAction"}}},
    // There is no group sort action: the sort button is disabled.
    {"StatisticsGroupGrid",
     "Statistics_Group",
     2,
     kStatisticsPage,
     {"StatSortSchemaAction", "StatSortRelationAction"},
     {{"StatToolButton", "StatClearGroupAction"}},
     {"Prefix_Sort_ToolButton"}},
    // Nor a relation clear action in this table: that button is disabled.
    {"StatisticsRelationGrid",
     "Statistics_Relation",
     3,
     kStatisticsPage,
     {"StatClearSchemaAction", "StatClearGroupAction", "StatSortSchemaAction",
      "StatSortRelationAction"},
     {{"Prefix_Sort_ToolButton", "StatSortRelationAction"}},
     {"StatToolButton"}},
};

// The generator makes each case's name the test name, so names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Controls, EditorActionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name is split at its underscore into category and sub-part; a name without an underscore is
// all category.
TEST(EditorActionsCategoryTest, SplitsTheControlName) {
  EXPECT_EQ(CategoryOfControl("Statistics_Relation").Category, "Statistics");
  EXPECT_EQ(CategoryOfControl("Statistics_Relation").Sub, "Relation");
  EXPECT_EQ(CategoryOfControl("SchemaDB2_DBGrid1").Category, "SchemaDB2");
  EXPECT_EQ(CategoryOfControl("SchemaDB2_DBGrid1").Sub, "DBGrid1");
  EXPECT_EQ(CategoryOfControl("PageControl1").Category, "PageControl1");
  EXPECT_EQ(CategoryOfControl("x", false).Category, " dummy ");
  EXPECT_EQ(PrefixOf("Prefix_CreateServerObjects_ToolButton"), "CreateServerObjects");
  EXPECT_EQ(PrefixOf("StatToolButton"), "");
}

}  // namespace
}  // namespace tandor::manager
