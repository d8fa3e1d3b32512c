#pragma once
// "Sync actions designer": the actions of a relation's SYNCACTIONS text as
// a list, with a panel for database targets and one for SQL-log targets.
#include <QDialog>

#include "SyncActionsDesigner.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tandor::manager {

class TSyncActionsDialog : public QDialog {
  Q_OBJECT
 public:
  // Raises the engine's error when text cannot be read.
  TSyncActionsDialog(const std::string& text, QWidget* parent = nullptr);
  std::string Text() const { return designer_.Text(); }
  TSyncActionsDesigner& Designer() { return designer_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Rebuild();
  void LoadControls();
  void StoreControls();
  void FillConditionNames();

  TSyncActionsDesigner designer_;
  bool loading_ = false;
  QRadioButton* interbase_;
  QRadioButton* sqlLog_;
  QListWidget* list_;
  QPushButton* delete_;
  QPlainTextEdit* condition_;
  QWidget* dbPanel_;
  QWidget* sqlPanel_;
  QComboBox* loop_;
  QCheckBox* update_;
  QCheckBox* insert_;
  QCheckBox* deleteBox_;
  QComboBox* log1_;
  QComboBox* where1Src_;
  QComboBox* where1Tgt_;
  QComboBox* log2_;
  QComboBox* where2Src_;
};

}  // namespace tandor::manager
