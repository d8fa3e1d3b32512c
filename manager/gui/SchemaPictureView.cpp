/*
 * Draws a schema as a left-to-right diagram: the source box at the left, then one group box per
 * target group with its target boxes stacked to its right, all linked by lines. SetPicture stores
 * the data and sets the widget's minimum height to fit the rows. paintEvent lays everything out
 * from fixed box sizes, advancing a running y for each target and adding an extra gap after each
 * group. Without a picture it draws only a prompt.
 */
#include "SchemaPictureView.h"

#include <QPainter>
#include <QPainterPath>

namespace tandor::manager {

namespace {

// Box width, box height and vertical gap, in pixels; one target row takes kBoxH + kGap = 58
// pixels.
constexpr int kBoxW = 170, kBoxH = 44, kGap = 14;

// Draws one database box, with the bold id and name at the top and a comma-joined note line at the
// bottom. Disabled overrides the colours while Offline only dashes the outline, so a node can be
// both grey and dashed.
void Box(QPainter& p, const QRect& r, const TPictureNode& n, const QString& extra) {
  QColor fill = n.DbType == 1 ? QColor(0xee, 0xee, 0xe4) : QColor(0xe3, 0xee, 0xfa);
  QColor line = QColor(0x2e, 0x6d, 0xb4);
  QColor text = Qt::black;
  if (n.Disabled) {
    fill = QColor(0xf0, 0xf0, 0xf0);
    line = QColor(0xa0, 0xa0, 0xa0);
    text = QColor(0x90, 0x90, 0x90);
  }
  QPen pen(line, 1.5, n.Offline ? Qt::DashLine : Qt::SolidLine);
  p.setPen(pen);
  p.setBrush(fill);
  p.drawRoundedRect(r, 6, 6);
  p.setPen(text);
  QFont f = p.font();
  f.setBold(true);
  p.setFont(f);
  const QRect inner = r.adjusted(8, 4, -8, -4);
  p.drawText(inner, Qt::AlignLeft | Qt::AlignTop,
             QString("%1  %2").arg(n.DBId).arg(QString::fromStdString(n.Name)));
  f.setBold(false);
  p.setFont(f);
  QStringList notes;
  // The extra text comes last, after the node's own notes, e.g. "text file, offline, source".
  if (n.DbType == 1) notes << "text file";
  if (n.Offline) notes << "offline";
  if (n.Disabled) notes << "disabled";
  if (!extra.isEmpty()) notes << extra;
  p.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, notes.join(", "));
}

}  // namespace

TSchemaPictureView::TSchemaPictureView(QWidget* parent) : QWidget(parent) {
  setObjectName("SchemaPicture");
  setAccessibleName("SchemaPicture");
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

void TSchemaPictureView::SetPicture(std::optional<TSchemaPicture> picture) {
  picture_ = std::move(picture);
  // One row is for the source, plus one for each target and one for each group. For example,
  // groups of 3 and 1 targets give 1 + 4 + 2 = 7 rows and a minimum height of 60 + 7 × 58 = 466.
  int rows = 1;
  if (picture_)
    for (const auto& g : picture_->Groups) rows += static_cast<int>(g.Targets.size()) + 1;
  setMinimumHeight(60 + rows * (kBoxH + kGap));
  update();
}

void TSchemaPictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!picture_) {
    p.drawText(rect(), Qt::AlignCenter, "Select a schema on the \"Schema editor\" page.");
    return;
  }
  const auto& pic = *picture_;
  QFont title = p.font();
  title.setPointSizeF(title.pointSizeF() * 1.2);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(12, 8, width() - 24, 24), Qt::AlignLeft,
             QString("Schema %1  %2 (%3)")
                 .arg(pic.SchemaId)
                 .arg(QString::fromStdString(pic.Name))
                 .arg(pic.SchemaType == 1 ? "record history" : "replication"));
  // Goes back to the widget's own font after the enlarged bold title.
  p.setFont(font());
  if (!pic.PendingError.empty()) {
    p.setPen(QColor(0xa0, 0x40, 0x20));
    // Only the first line of the error is shown, elided on the right to fit the width.
    const QString why = QString::fromStdString(pic.PendingError).section('\n', 0, 0);
    p.drawText(QRect(12, 32, width() - 24, 18), Qt::AlignLeft,
               p.fontMetrics().elidedText("Waiting changes unknown: " + why, Qt::ElideRight,
                                          width() - 24));
    p.setPen(Qt::black);
  }
  const int top = 64;
  const QRect source(16, top, kBoxW, kBoxH);
  if (pic.Source)
    Box(p, source, *pic.Source, "source");
  else {
    p.setPen(QPen(Qt::gray, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(source, 6, 6);
    p.drawText(source, Qt::AlignCenter, "no source database");
  }
  // source.right() is 185, because a QRect's right edge is left + width − 1, so groups start at x
  // 245 and targets at x 365.
  const int groupX = source.right() + 60;
  const int targetX = groupX + 120;
  int y = top;
  // Every group's line starts at the same point on the source. y advances one row per target and
  // then by kGap after the group, so a group without targets takes up only kGap.
  for (const auto& g : pic.Groups) {
    const QRect group(groupX, y + 6, 90, kBoxH - 12);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5));
    p.drawLine(source.right(), source.center().y(), group.left(), group.center().y());
    p.setBrush(QColor(0xf6, 0xf1, 0xdc));
    p.drawRoundedRect(group, 10, 10);
    p.drawText(group, Qt::AlignCenter, QString("group %1").arg(g.GroupId));
    for (const auto& t : g.Targets) {
      const QRect r(targetX, y, kBoxW + 80, kBoxH);
      p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.2, t.Offline ? Qt::DashLine : Qt::SolidLine));
      p.drawLine(group.right(), group.center().y(), r.left(), r.center().y());
      // A negative Pending shows no count.
      const QString pending = t.Pending < 0 ? QString() : QString("%1 waiting").arg(t.Pending);
      // The mask is printed as eight zero-padded hex digits, e.g. 255 gives "mask $000000ff".
      Box(p, r, t,
          QString("mask $%1").arg(static_cast<uint32_t>(t.Mask), 8, 16, QChar('0')) +
              (pending.isEmpty() ? "" : ", " + pending));
      y += kBoxH + kGap;
    }
    y += kGap;
  }
}

}  // namespace tandor::manager
