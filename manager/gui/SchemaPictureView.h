#pragma once
// Draws a schema: its source database on the left, arrows to each target
// group and its databases; offline targets dashed, disabled ones grey,
// waiting changes beside each target when the source could be asked.
#include <QWidget>

#include "SchemaPicture.h"

namespace tandor::manager {

class TSchemaPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit TSchemaPictureView(QWidget* parent = nullptr);
  void SetPicture(std::optional<TSchemaPicture> picture);
  const std::optional<TSchemaPicture>& Picture() const { return picture_; }
  QSize sizeHint() const override { return {640, 360}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<TSchemaPicture> picture_;
};

}  // namespace tandor::manager
