/*
 * Draws the task and program icons at run time as colored badges with a letter. TaskImage maps an
 * image index from the ui constants to a fill color, a letter and a shape. Badge renders that at
 * five sizes through BadgePixmap, so one icon serves lists, the tray and title bars.
 */
#include "Images.h"

#include <QPainter>
#include <QPixmap>

#include "TaskList.h"

namespace tandor::gui {

namespace {

QPixmap BadgePixmap(int Size, QColor Fill, const QString& Letter, bool Round) {
  QPixmap pm(Size, Size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Fill.darker(150));
  p.setBrush(Fill);
  // All measures scale with Size/16: at 32 pixels m is 2, giving a 2-pixel margin, a 6-pixel
  // corner radius and a 20-pixel letter.
  const double m = Size / 16.0;
  const QRectF r(m, m, Size - 2 * m, Size - 2 * m);
  if (Round)
    p.drawEllipse(r);
  else
    p.drawRoundedRect(r, 3 * m, 3 * m);
  QFont f = p.font();
  f.setPixelSize(qRound(10 * m));
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  // The letter is centered in the whole pixmap rather than in the inset shape.
  p.drawText(QRect(0, 0, Size, Size), Qt::AlignCenter, Letter);
  return pm;
}

// Drawn for the sizes lists, tray and title bars ask for.
QIcon Badge(QColor Fill, const QString& Letter, bool Round = true) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(BadgePixmap(size, Fill, Letter, Round));
  return icon;
}

}  // namespace

QIcon TaskImage(int Index) {
  using namespace ui;
  switch (Index) {
    case imgDisabled:
      return Badge(QColor(160, 160, 160), "-");
    case imgEnabled:
      return Badge(QColor(40, 150, 60), "+");
    case imgSync:
      return Badge(QColor(120, 60, 160), "S", false);
    case imgOnline:
      return Badge(QColor(30, 110, 200), "O", false);
    case imgOfflineSource:
      return Badge(QColor(200, 120, 20), "P", false);
    case imgOnlineLog:
      return Badge(QColor(20, 80, 150), "L", false);
    case imgOfflineTarget:
      return Badge(QColor(170, 90, 10), "R", false);
    case imgOnlineTarget:
      return Badge(QColor(0, 140, 140), "T", false);
    case imgOfflineTargetLog:
      return Badge(QColor(130, 70, 10), "L", false);
    case imgStateCron:
      return Badge(QColor(60, 120, 180), "C");
    case imgStateEvent:
      return Badge(QColor(200, 160, 0), "E");
    case imgStateCronEvent:
      return Badge(QColor(90, 140, 60), "B");
    case imgRunning:
      return Badge(QColor(220, 50, 40), ">");
    // Any other index, including -1, yields a null icon.
    default:
      return {};
  }
}

// The program icon uses the same blue as imgOnline, in a rounded square with a T.
QIcon AppIcon() { return Badge(QColor(30, 110, 200), "T", false); }

}  // namespace tandor::gui
