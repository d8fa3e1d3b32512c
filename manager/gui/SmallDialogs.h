#pragma once
// The small modal dialogs of the editor: order by, copy from, and the
// relation and field option boxes.
#include <QDialog>
#include <vector>

#include "OptionBits.h"
#include "SortOrder.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;

namespace tandor::manager {

// "Order by": the columns of a grid, checked when they take part.
class TSortDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TSortDlg(QWidget* parent = nullptr);
  void SetColumns(const QString& captions);
  void SetSortString(const QString& text);
  QString GetSortString();
  TSortList& List() { return list_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Show(int select);
  void ReadChecks();
  void MoveUp();
  void MoveDown();
  TSortList list_;
  QTreeWidget* view_;
};

// "Copy from": schema, group and relation ids as text.
class TCopyFromDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TCopyFromDlg(QWidget* parent = nullptr);
  QLineEdit* SchemaId;
  QLineEdit* GroupId;
  QLineEdit* RelationId;
};

// The option bits of a relation or a field as check boxes "Options_<bit>".
class TOptionsDlg : public QDialog {
  Q_OBJECT
 public:
  // fieldType 0 for the relation dialog; targetType for the relation's.
  TOptionsDlg(bool fieldOptions, int fieldType, char targetType, int options,
              QWidget* parent = nullptr);
  int Options() const;
  QCheckBox* Box(int bit) const;

 private:
  void UpdateEnabled();
  bool field_;
  int fieldType_;
  char targetType_;
  std::vector<std::pair<int, QCheckBox*>> boxes_;
};

}  // namespace tandor::manager
