// The window of tankbots watch: the field as the server's replies describe it, every tank's hit box,
// every bullet in flight, a tank flashing when the server marks it hit, and the coordinates under
// the mouse. Qt's main thread only.
#ifndef TOOLS_WATCH_WINDOW_H
#define TOOLS_WATCH_WINDOW_H

#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <optional>

#include "server/wire_format.h"

class TWatchWindow : public QWidget {
 public:
  // A window for the server at Host, watching as Observer, whose record it leaves out of the view.
  TWatchWindow(const QString& AHost, const TTankState& AObserver);

  // Takes the latest reply and redraws.
  void ShowReply(const TServerReply& Reply);

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void leaveEvent(QEvent* Event) override;

 private:
  QRectF FieldArea() const;
  QPointF ToScreen(double X, double Y) const;
  QPointF ToField(QPointF Screen) const;
  void GrowView(const TTankState& State);
  void DrawGrid(class QPainter& P) const;
  void DrawTanks(QPainter& P) const;
  void DrawBullets(QPainter& P) const;
  void DrawStatus(QPainter& P) const;
  QString PointerText() const;

  QString Host;
  TTankState Observer;
  TServerReply Latest;
  int OwnIndex = -1;                            // the observer's record in Latest, -1 when absent
  QRectF View;                                  // field units shown; grows to hold all that was seen
  std::array<qint64, MaxReplyRecords> HitSeen;  // when each slot last carried "E", ms on Clock
  std::deque<qint64> ReplyTimes;                // arrival of the replies of the last second, ms on Clock
  std::optional<QPointF> Pointer;               // the mouse, in window pixels
  QElapsedTimer Clock;
};

#endif
