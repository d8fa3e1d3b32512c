#pragma once
// The manager's main window: the log terminal, the schema editor page with
// its master-detail grids and the statistics page, the actions of the
// grids (enabled for the focused grid only, so one shortcut serves every
// grid), the incremental search, and the window's own transaction with
// Commit, Rollback and the "commit changes?" question.
#include <QMainWindow>
#include <QMap>
#include <QTimer>
#include <array>
#include <memory>

#include "CmdLine.h"
#include "ManagerDataModule.h"
#include "SchemaEditorModel.h"

class QLabel;
class QMenu;
class QTabWidget;
class QTableView;
class QToolButton;
class TTerminal;

namespace tandor::manager {

class TCommandActions;
class TRowSetTableModel;
class TSchemaPictureView;

// The page that draws the current schema.
inline constexpr int kPicturePage = 3;

class TSchemaEditor : public QMainWindow {
  Q_OBJECT
 public:
  TSchemaEditor(TIniFile& ini, TCmdLineOptions options, QWidget* parent = nullptr);
  ~TSchemaEditor() override;

  TManagerDataModule& DataModule() { return *dm_; }
  // Null while the configuration database is closed.
  TSchemaEditorModel* Model() { return model_.get(); }
  QAction* Action(const QString& name) const { return actions_.value(name); }
  QTableView* Grid(TEditorSet set) const { return grids_.at(set); }
  TTerminal* Log() const { return dbLog_; }
  QTabWidget* Pages() const { return pages_; }
  TSchemaPictureView* PictureView() const { return picture_; }
  // The deployment and maintenance commands (owned by the window).
  TCommandActions* Commands() const { return commandActions_; }
  const QString& IncSearchText() const { return incSearch_; }
  // The key length passed to the commands that create replication objects.
  int KeyLength() const { return keyLength_; }

  // Opens the configuration database and the active page's data sets;
  // errors are shown and leave the window closed.
  bool OpenDatabase();
  void CloseDatabase();
  // Runs the enabling rule for a control (the focused one by default).
  void UpdateActions(QWidget* control = nullptr);
  // The context menu of a grid: the items of its main-menu submenu.
  // The caller owns it; null for grids without one.
  QMenu* MakeContextMenu(TEditorSet set);
  // The grid the data navigator moves in: the focused one, or none.
  QTableView* NavigatorGrid() const { return navGrid_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void BuildActions();
  void BuildPages();
  void BuildToolBar();
  void BindGridShortcuts();
  QTableView* MakeGrid(TEditorSet set, const QString& name, bool titles);
  void BindModel();
  void SetChanged(TEditorSet set);
  void SchemaLayout();
  void UpdatePicture();
  void PageChanged(int page);
  void Disconnected();
  void ShowStatus();
  bool IncSearchKey(QTableView* grid, QKeyEvent* k);
  void EndIncSearch();
  void Run(const std::function<void()>& command);
  void Sort(TEditorSet set);
  void CopyFrom(bool relations);
  void Settings();
  void ReadManagerSettings();
  TAnswer Ask(const std::string& text, TQuestion kind);

  std::unique_ptr<TManagerDataModule> dm_;
  std::unique_ptr<TSchemaEditorModel> model_;
  TIniFile& ini_;
  TTerminal* dbLog_ = nullptr;
  QTabWidget* pages_ = nullptr;
  std::array<QTableView*, dsCount> grids_{};
  std::array<TRowSetTableModel*, dsCount> tableModels_{};
  QMap<QString, QAction*> actions_;
  QList<QAction*> actionList_;  // in menu order, for the enabling rule
  QList<QToolButton*> prefixButtons_;
  QToolButton* statButton_ = nullptr;
  QLabel* status_ = nullptr;
  TSchemaPictureView* picture_ = nullptr;
  QTimer incTimer_;
  QString incSearch_;
  int keyLength_ = kDefaultKeyLength;
  bool syncing_ = false;
  QWidget* lastGrid_ = nullptr;
  QTableView* navGrid_ = nullptr;  // the grid the navigator moves in
  TCommandActions* commandActions_ = nullptr;
};

}  // namespace tandor::manager
