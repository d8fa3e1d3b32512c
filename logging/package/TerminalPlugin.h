#pragma once
// Qt Designer entry for the terminal view: TTerminal appears in the widget
// box under "Communication" and can be placed on forms like any widget.

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class TTerminalDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  explicit TTerminalDesignerPlugin(QObject* aParent = nullptr);

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override;
  QWidget* createWidget(QWidget* aParent) override;
  bool isInitialized() const override;
  void initialize(QDesignerFormEditorInterface* aCore) override;
  QString domXml() const override;

 private:
  bool initialized_ = false;
};
