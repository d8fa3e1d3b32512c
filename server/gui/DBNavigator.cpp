/*
 * Builds the row of record buttons and ties them to the current TTablePage. Each click calls a
 * page method through a guard that does nothing when there is no page. SetPage moves the Changed
 * connection to the new page. UpdateButtons recomputes which buttons show and which are enabled
 * from the page's row count, current row and edit abilities, each time the page is set or signals
 * a change.
 */
#include "DBNavigator.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "FieldControls.h"
#include "TablePage.h"

namespace tandor::gui {

TDBNavigator::TDBNavigator(QWidget* Parent) : QWidget(Parent) {
  NameControl(this, "DBNavigator1", "Record navigator");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(1);
  // The entries follow the order of TButton, because the loop indexes defs and buttons_ by the
  // enum values.
  struct Def {
    const char* name;
    QStyle::StandardPixmap icon;
    const char* hint;
  } const defs[] = {
      {"FirstButton", QStyle::SP_MediaSkipBackward, "First record"},
      {"PriorButton", QStyle::SP_MediaSeekBackward, "Prior record"},
      {"NextButton", QStyle::SP_MediaSeekForward, "Next record"},
      {"LastButton", QStyle::SP_MediaSkipForward, "Last record"},
      {"InsertButton", QStyle::SP_ArrowUp, "Insert record to REPL$LOG and delete from REPL$MAN"},
      {"DeleteButton", QStyle::SP_TrashIcon, "Delete record"},
      {"PostButton", QStyle::SP_DialogApplyButton, "Post edit"},
      {"CancelButton", QStyle::SP_DialogCancelButton, "Cancel edit"},
      {"RefreshButton", QStyle::SP_BrowserReload, "Refresh data (restart transaction)"},
  };
  // nbRefresh is the last enum value, so the loop creates all nine buttons.
  for (int i = 0; i <= nbRefresh; ++i) {
    auto* b = new QToolButton;
    b->setIcon(style()->standardIcon(defs[i].icon));
    b->setToolTip(defs[i].hint);
    b->setStatusTip(defs[i].hint);
    b->setAutoRaise(true);
    NameControl(b, defs[i].name, defs[i].hint);
    row->addWidget(b);
    buttons_[i] = b;
  }
  // run wraps a TTablePage member function into a slot; page_ is a QPointer, so a deleted page
  // reads as null and the click is ignored.
  auto run = [this](void (TTablePage::*op)()) {
    return [this, op] {
      if (page_) (page_->*op)();
    };
  };
  connect(buttons_[nbFirst], &QToolButton::clicked, this, run(&TTablePage::First));
  connect(buttons_[nbPrior], &QToolButton::clicked, this, run(&TTablePage::Prior));
  connect(buttons_[nbNext], &QToolButton::clicked, this, run(&TTablePage::Next));
  connect(buttons_[nbLast], &QToolButton::clicked, this, run(&TTablePage::Last));
  connect(buttons_[nbInsert], &QToolButton::clicked, this, run(&TTablePage::ManToLog));
  connect(buttons_[nbDelete], &QToolButton::clicked, this, run(&TTablePage::DeleteCurrent));
  connect(buttons_[nbPost], &QToolButton::clicked, this, run(&TTablePage::Post));
  connect(buttons_[nbCancel], &QToolButton::clicked, this, run(&TTablePage::Cancel));
  connect(buttons_[nbRefresh], &QToolButton::clicked, this, run(&TTablePage::Refresh));
  UpdateButtons();
}

void TDBNavigator::SetPage(TTablePage* Page) {
  // Setting the same page again keeps its connection and skips the refresh.
  if (page_ == Page) return;
  // Drops the previous page's Changed connection so that page no longer drives these buttons; an
  // empty connection handle simply fails to disconnect.
  disconnect(changed_);
  page_ = Page;
  if (page_) changed_ = connect(page_, &TTablePage::Changed, this, &TDBNavigator::UpdateButtons);
  UpdateButtons();
}

void TDBNavigator::UpdateButtons() {
  // A disabled navigator, or no page, counts as zero rows with no current row (-1), which turns
  // off every enabled state below.
  const bool on = page_ && isEnabled();
  const int rows = on ? page_->RowCount() : 0;
  const int row = on ? page_->CurrentRow() : -1;
  const bool edits = on && page_->CanEdit();
  // The buttons a page kind offers stay visible; the rest hide.
  buttons_[nbInsert]->setVisible(!page_ || page_->CanInsert());
  buttons_[nbDelete]->setVisible(!page_ || page_->CanDelete());
  buttons_[nbPost]->setVisible(!page_ || edits);
  buttons_[nbCancel]->setVisible(!page_ || edits);
  // Example: with 5 rows and row 4 current, First and Prior are on, while Next and Last are off
  // because 4 is not below 4; with row -1 all four are off.
  buttons_[nbFirst]->setEnabled(row > 0);
  buttons_[nbPrior]->setEnabled(row > 0);
  buttons_[nbNext]->setEnabled(row >= 0 && row < rows - 1);
  buttons_[nbLast]->setEnabled(row >= 0 && row < rows - 1);
  // Insert and Delete also need a current row, so an empty table leaves them disabled.
  buttons_[nbInsert]->setEnabled(on && page_->CanInsert() && row >= 0);
  buttons_[nbDelete]->setEnabled(on && page_->CanDelete() && row >= 0);
  // Post and Cancel are enabled only while an editable page has unsaved changes.
  buttons_[nbPost]->setEnabled(edits && page_->Modified());
  buttons_[nbCancel]->setEnabled(edits && page_->Modified());
  buttons_[nbRefresh]->setEnabled(on);
}

}  // namespace tandor::gui
