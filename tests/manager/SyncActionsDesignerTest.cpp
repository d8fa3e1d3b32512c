/*
 * Checks TSyncActionsDesigner. It loads CRLF-separated sync-action text: action lines of flags
 * with optional ";WHERE:SRC=" and ";WHERE:TGT=" parts, followed by NAME=expression condition
 * lines. It shows each action as a list line in the current view and edits the selected action
 * through a TSyncControls record. Flags are written in hex and listed with "$". Bit 1 is UPDATE,
 * bit 2 is INSERT while looping the source and DELETE while looping the target, bit 4 loops the
 * target and bit 8 follows the DiffLog box.
 */
#include <gtest/gtest.h>

#include "SyncActionsDesigner.h"
#include "core/TandorError.h"

namespace tandor::manager {
namespace {

TEST(SyncActionsDesignerTest, ListTextsInBothViews) {
  TSyncActionsDesigner d;
  d.Load("1\r\n6;WHERE:SRC=ACTIVE\r\n3\r\n0\r\nACTIVE=A='Y'");
  ASSERT_EQ(d.Data().Actions.size(), 4u);
  EXPECT_EQ(d.ListText(0), "$1: Loop source  UPDATE              Direct");
  EXPECT_EQ(d.ListText(1), "$6: Loop target  WHERE DELETE        Direct");
  EXPECT_EQ(d.ListText(2), "$3: Loop source  UPDATE INSERT       Direct");
  EXPECT_EQ(d.ListText(3), "$0: Loop source  ?                   Direct");
  EXPECT_EQ(d.ConditionsText(), "ACTIVE=A='Y'");
  d.View = TSyncView::SqlLog;
  EXPECT_EQ(d.ListText(1), "$6: to database log     WHERE  ");
}

TEST(SyncActionsDesignerTest, ControlsWriteFlagsByView) {
  TSyncActionsDesigner d;
  d.Load("1");
  d.Selected = 0;
  TSyncControls c = d.Controls();
  EXPECT_TRUE(c.Update);
  // INSERT counts only while looping the source, DELETE only the target.
  c.Insert = true;
  c.Delete = false;
  c.DiffLog = true;
  d.Apply(c);
  // 11 is 1 for UPDATE, 2 for INSERT and 8 for DiffLog.
  EXPECT_EQ(d.Data().Actions[0].Flags, 11);
  c.LoopTarget = true;
  d.Apply(c);
  // Looping the target adds 4; INSERT no longer counts and Delete is off, so 1+4+8 gives 13.
  EXPECT_EQ(d.Data().Actions[0].Flags, 13);
  c.SrcWhere = "X=1";
  c.TgtWhere = "Y=2";
  d.Apply(c);
  // Flags 13 are written as hex "d", followed by both WHERE parts.
  EXPECT_EQ(d.Text(), "d;WHERE:SRC=X=1;WHERE:TGT=Y=2");

  d.View = TSyncView::SqlLog;
  c.ToDBLog = true;
  c.SqlWhere = "Z=3";
  d.Apply(c);
  // The SQL-log view rewrites the flags from its own boxes, turning 13 into 9; SqlWhere lands in
  // SrcWhere while TgtWhere keeps its value.
  EXPECT_EQ(d.Data().Actions[0].Flags, 9);
  EXPECT_EQ(d.Data().Actions[0].SrcWhere, "Z=3");
  EXPECT_EQ(d.Data().Actions[0].TgtWhere, "Y=2");
}

TEST(SyncActionsDesignerTest, AddCopiesTheSelectionAndDeleteKeepsAPosition) {
  TSyncActionsDesigner d;
  d.Load("1\r\n6");
  d.Add();  // nothing selected: an empty action at the end, still nothing selected
  EXPECT_EQ(d.Data().Actions.size(), 3u);
  EXPECT_EQ(d.Selected, -1);
  EXPECT_EQ(d.Data().Actions[2].Flags, 0);
  d.Selected = 0;
  // With a selection, Add puts a copy of the selected action right after it and selects the copy.
  d.Add();
  EXPECT_EQ(d.Selected, 1);
  EXPECT_EQ(d.Data().Actions[1].Flags, 1);
  d.Selected = 3;
  // Deleting the last of four selects the new last; deleting the first keeps position 0; with
  // nothing selected, Delete does nothing.
  d.Delete();
  EXPECT_EQ(d.Selected, 2);
  d.Selected = 0;
  d.Delete();
  EXPECT_EQ(d.Selected, 0);
  EXPECT_EQ(d.Data().Actions.size(), 2u);
  d.Selected = -1;
  d.Delete();
  EXPECT_EQ(d.Data().Actions.size(), 2u);
}

TEST(SyncActionsDesignerTest, ConditionsAreReplacedFromTheirText) {
  TSyncActionsDesigner d;
  d.Load("1;WHERE:SRC=OLD\r\nOLD=A=1");
  d.SetConditionsText("NEW=B=2\nOTHER=C=3");
  // Conditions given with LF come back CRLF-separated after the action lines, and the old
  // condition is gone.
  EXPECT_EQ(d.Text(), "1;WHERE:SRC=OLD\r\nNEW=B=2\r\nOTHER=C=3");
  // A line that does not parse makes Load throw ETandorError.
  EXPECT_THROW(d.Load("not a line"), ETandorError);
}

}  // namespace
}  // namespace tandor::manager
