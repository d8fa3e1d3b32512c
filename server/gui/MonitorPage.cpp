#include "MonitorPage.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QSplitter>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

#include "FieldControls.h"

namespace tandor::gui {

namespace {

qint64 Ms(ui::TMonitorClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A round upper end for a value axis (1, 2, 5 times a power of ten).
double NiceTop(double Max) {
  if (Max <= 4) return 4;
  const double p = std::pow(10.0, std::floor(std::log10(Max)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (Max <= m * p) return m * p;
  return 10 * p;
}

}  // namespace

TMonitorPage::TMonitorPage(QWidget* Parent) : QWidget(Parent) {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(2, 2, 2, 2);
  auto* split = new QSplitter(Qt::Vertical);
  applied_ = MakeChart("AppliedChart", "Changes applied per minute", "changes/min");
  pending_ = MakeChart("PendingChart", "Changes pending", "changes");
  split->addWidget(applied_.view);
  split->addWidget(pending_.view);
  top->addWidget(split, 1);
  status_ = new QLabel;
  NameControl(status_, "MonitorStatus", "Monitor status");
  status_->setWordWrap(true);
  top->addWidget(status_);
}

TMonitorPage::TChart TMonitorPage::MakeChart(const QString& Name, const QString& Title,
                                             const QString& ValueTitle) {
  TChart c;
  c.chart = new QChart;
  c.chart->setObjectName(Name);
  c.chart->setTitle(Title);
  c.chart->legend()->setAlignment(Qt::AlignRight);
  // Legends of the same width keep the two time axes one above the other.
  c.chart->legend()->setMinimumWidth(130);
  c.chart->legend()->setMaximumWidth(130);
  c.chart->setMargins(QMargins(4, 4, 4, 4));
  c.time = new QDateTimeAxis;
  c.time->setFormat("hh:mm");
  c.time->setTickCount(8);  // every ten minutes
  c.value = new QValueAxis;
  c.value->setLabelFormat("%.0f");
  c.value->setTitleText(ValueTitle);
  c.value->setMin(0);
  c.chart->addAxis(c.time, Qt::AlignBottom);
  c.chart->addAxis(c.value, Qt::AlignLeft);
  c.view = new QChartView(c.chart);
  NameControl(c.view, Name + "View", Title);
  c.view->setRenderHint(QPainter::Antialiasing);
  c.view->setMinimumHeight(160);
  return c;
}

void TMonitorPage::Update(TChart& Chart, const std::vector<TLine>& Lines, qint64 FromMs,
                          qint64 ToMs) {
  // Lines of tasks that went go; the others keep their colours.
  for (QAbstractSeries* s : Chart.chart->series()) {
    bool keep = false;
    for (const TLine& l : Lines) keep = keep || s->name() == l.Name;
    if (!keep) {
      Chart.chart->removeSeries(s);
      delete s;
    }
  }
  double max = 0;
  for (const TLine& l : Lines) {
    QLineSeries* line = nullptr;
    for (QAbstractSeries* s : Chart.chart->series())
      if (s->name() == l.Name) line = static_cast<QLineSeries*>(s);
    if (!line) {
      line = new QLineSeries;
      line->setName(l.Name);
      line->setPointsVisible(true);
      Chart.chart->addSeries(line);
      line->attachAxis(Chart.time);
      line->attachAxis(Chart.value);
    }
    // A task has the same colour in both charts.
    QPen pen = line->pen();
    pen.setColor(l.Colour);
    pen.setWidth(2);
    line->setPen(pen);
    line->setColor(l.Colour);
    line->replace(l.Points);
    for (const QPointF& p : l.Points) max = std::max(max, p.y());
  }
  Chart.time->setRange(QDateTime::fromMSecsSinceEpoch(FromMs),
                       QDateTime::fromMSecsSinceEpoch(ToMs));
  Chart.value->setRange(0, NiceTop(max));
}

void TMonitorPage::Show(const std::vector<ui::TMonitorSeries>& Series,
                        ui::TMonitorClock::time_point Now) {
  static const QColor palette[] = {
      QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(214, 39, 40),
      QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
      QColor(188, 189, 34),  QColor(23, 190, 207)};
  std::vector<TLine> applied, pending;
  QStringList errors;
  for (size_t i = 0; i < Series.size(); ++i) {
    const ui::TMonitorSeries& s = Series[i];
    const QColor colour = palette[i % std::size(palette)];
    const QString name = FromStd(s.TaskName);
    QList<QPointF> a, p;
    // Each minute's count shows at the minute's end, when it is complete.
    for (const auto& [t, n] : s.Applied)
      a << QPointF(static_cast<double>(Ms(t + std::chrono::minutes(1))), static_cast<double>(n));
    for (const auto& [t, n] : s.Pending)
      p << QPointF(static_cast<double>(Ms(t)), static_cast<double>(n));
    applied.push_back({name, colour, a});
    // A synchronization has no log: no pending line for it.
    if (!p.isEmpty()) pending.push_back({name, colour, p});
    if (!s.PendingError.empty()) errors << QString("%1: %2").arg(name, FromStd(s.PendingError));
  }
  // The axis ends at the next ten minutes, so its ticks fall on them, and
  // reaches back far enough for the whole hour.
  const qint64 tenMinutes = 10 * 60 * 1000;
  const qint64 to = (Ms(Now) / tenMinutes + 1) * tenMinutes, from = to - 7 * tenMinutes;
  Update(applied_, applied, from, to);
  Update(pending_, pending, from, to);
  status_->setText(errors.join('\n'));
  status_->setVisible(!errors.isEmpty());
}

}  // namespace tandor::gui
