#pragma once
// The "Monitor" page: two live charts over the last hour, one line per
// task: the changes applied per minute, and the changes still pending in
// the task's log. Fed by the display-free sampler (Monitor.h).
#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <vector>

#include "Monitor.h"

class QChart;
class QChartView;
class QDateTimeAxis;
class QLabel;
class QValueAxis;

namespace tandor::gui {

class TMonitorPage : public QWidget {
  Q_OBJECT
 public:
  explicit TMonitorPage(QWidget* Parent = nullptr);

  // Shows the series; the time axes end at Now.
  void Show(const std::vector<ui::TMonitorSeries>& Series, ui::TMonitorClock::time_point Now);

  QChart* AppliedChart() const { return applied_.chart; }
  QChart* PendingChart() const { return pending_.chart; }

 private:
  struct TChart {
    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QDateTimeAxis* time = nullptr;
    QValueAxis* value = nullptr;
  };
  TChart MakeChart(const QString& Name, const QString& Title, const QString& ValueTitle);
  struct TLine {
    QString Name;  // the task's
    QColor Colour;
    QList<QPointF> Points;  // x: ms since the epoch
  };
  // Replaces the lines of Chart by Lines.
  void Update(TChart& Chart, const std::vector<TLine>& Lines, qint64 FromMs, qint64 ToMs);

  TChart applied_, pending_;
  QLabel* status_ = nullptr;
};

}  // namespace tandor::gui
