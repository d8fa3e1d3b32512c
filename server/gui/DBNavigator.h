#pragma once
// DBNavigator1: the tool bar's record buttons for the current table page
// (first, prior, next, last, insert, delete, post, cancel, refresh). Each
// page kind shows the buttons it offers; without a table page all are off.
#include <QPointer>
#include <QWidget>

#include "TablePage.h"

class QToolButton;

namespace tandor::gui {

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum TButton {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbPost,
    nbCancel,
    nbRefresh
  };

  explicit TDBNavigator(QWidget* Parent = nullptr);

  // The page the buttons work on; null when no table page is shown.
  void SetPage(TTablePage* Page);
  TTablePage* Page() const { return page_; }
  QToolButton* Button(TButton B) const { return buttons_[B]; }
  // Refreshes which buttons show and which are enabled.
  void UpdateButtons();

 private:
  QToolButton* buttons_[nbRefresh + 1] = {};
  QPointer<TTablePage> page_;
  QMetaObject::Connection changed_;
};

}  // namespace tandor::gui
