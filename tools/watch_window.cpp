// Drawing the field. Field units map to pixels with one scale on both axes; y grows downwards, as
// on a screen. A hit box is drawn over the 31 values it covers, so (x, y) to (x + 30, y + 30)
// inclusive fills a 31-unit square from the tank's corner: not centred on the position.
#include "tools/watch_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
// A box covers the values from its corner to corner + HitBoxReach inclusive, so it is one unit
// wider than the reach.
constexpr int BoxSide = HitBoxReach + 1;
constexpr int StatusHeight = 44;
constexpr qint64 FlashMs = 600;

// Hues step 47 degrees per slot around the wheel: slot 0 is 0, slot 1 is 47, slot 8 is 16.
QColor SlotColour(int Slot) { return QColor::fromHsv((Slot * 47) % 360, 170, 235); }

QString Code(char C) {
  const auto Byte = static_cast<unsigned char>(C);
  // A printable, non-space ASCII byte is shown as itself; anything else is shown in hex, so byte 5
  // shows as 0x05.
  if (Byte >= 0x21 && Byte < 0x7F) return QString(QChar(Byte));
  return QString("0x%1").arg(Byte, 2, 16, QChar('0'));
}
}  // namespace

TWatchWindow::TWatchWindow(const QString& AHost, const TTankState& AObserver)
    : Host(AHost), Observer(AObserver), View(0, 0, 640, 480) {
  // Starting every slot at -FlashMs means no flash at first: at time 0 the difference is 600, not
  // less than 600.
  HitSeen.fill(-FlashMs);
  Clock.start();
  setWindowTitle(QString("tankbots watch - %1").arg(Host));
  setMouseTracking(true);
  setMinimumSize(480, 400);
  resize(860, 700);
}

void TWatchWindow::ShowReply(const TServerReply& Reply) {
  Latest = Reply;
  OwnIndex = FindOwnRecord(Latest, Observer);
  const qint64 Now = Clock.elapsed();
  for (int I = 0; I < Latest.Count; ++I) {
    if (I == OwnIndex) continue;
    // Each reply marking a slot hit restamps it, so a slot keeps flashing until 600 ms after the
    // last reply that marked it.
    if (Latest.Records[I].TankD == HitMark) HitSeen[I] = Now;
    // Every box and bullet seen is kept in view with a 20-unit margin; the view never shrinks.
    GrowView(Latest.Records[I]);
  }
  ReplyTimes.push_back(Now);
  while (ReplyTimes.front() < Now - 1000) ReplyTimes.pop_front();
  update();
}

void TWatchWindow::GrowView(const TTankState& S) {
  QRectF Seen(S.TankX, S.TankY, BoxSide, BoxSide);
  // A bullet is counted as one unit cell.
  if (S.BulletD != NoBullet) Seen = Seen.united(QRectF(S.BulletX, S.BulletY, 1, 1));
  View = View.united(Seen.adjusted(-20, -20, 20, 20));
}

QRectF TWatchWindow::FieldArea() const {
  // Room is left for the y labels (34 px at the left), the x labels (22 px at the top) and the
  // status strip below.
  return QRectF(0, 0, width(), height() - StatusHeight).adjusted(34, 22, -12, -8);
}

QPointF TWatchWindow::ToScreen(double X, double Y) const {
  const QRectF Area = FieldArea();
  // One scale for both axes, the smaller of the two fits, keeps the field undistorted: an 860 x
  // 700 window and the starting view give min(814/640, 626/480), about 1.27.
  const double Scale = std::min(Area.width() / View.width(), Area.height() / View.height());
  return Area.topLeft() + QPointF((X - View.left()) * Scale, (Y - View.top()) * Scale);
}

QPointF TWatchWindow::ToField(QPointF Screen) const {
  const QRectF Area = FieldArea();
  const double Scale = std::min(Area.width() / View.width(), Area.height() / View.height());
  // Exactly the inverse of ToScreen, with the same scale.
  return QPointF(View.left() + (Screen.x() - Area.left()) / Scale, View.top() + (Screen.y() - Area.top()) / Scale);
}

void TWatchWindow::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.fillRect(rect(), QColor(24, 26, 30));
  P.setRenderHint(QPainter::Antialiasing);
  DrawGrid(P);
  DrawTanks(P);
  DrawBullets(P);
  DrawStatus(P);
}

void TWatchWindow::DrawGrid(QPainter& P) const {
  // Grid lines are 100 units apart up to a view width of 900, 200 up to 2000, and 1000 beyond
  // that.
  const double Step = View.width() > 2000 ? 1000 : View.width() > 900 ? 200 : 100;
  QFont Small = font();
  Small.setPointSize(7);
  P.setFont(Small);
  // The first line falls on the first multiple of Step at or after the view's left edge: a left of
  // -20 with a step of 100 starts at 0.
  for (double X = std::ceil(View.left() / Step) * Step; X <= View.right(); X += Step) {
    // The line through 0 is drawn brighter than the others, marking the axis.
    P.setPen(QColor(X == 0 ? 90 : 48, X == 0 ? 96 : 52, X == 0 ? 110 : 60));
    P.drawLine(ToScreen(X, View.top()), ToScreen(X, View.bottom()));
    P.setPen(QColor(130, 136, 150));
    P.drawText(ToScreen(X, View.top()) + QPointF(-10, -6), QString::number(X));
  }
  for (double Y = std::ceil(View.top() / Step) * Step; Y <= View.bottom(); Y += Step) {
    P.setPen(QColor(Y == 0 ? 90 : 48, Y == 0 ? 96 : 52, Y == 0 ? 110 : 60));
    P.drawLine(ToScreen(View.left(), Y), ToScreen(View.right(), Y));
    P.setPen(QColor(130, 136, 150));
    P.drawText(QRectF(0, ToScreen(0, Y).y() - 8, 30, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(Y));
  }
}

void TWatchWindow::DrawTanks(QPainter& P) const {
  const qint64 Now = Clock.elapsed();
  QFont Label = font();
  Label.setBold(true);
  P.setFont(Label);
  for (int I = 0; I < Latest.Count; ++I) {
    if (I == OwnIndex) continue;
    const TTankState& S = Latest.Records[I];
    const QRectF Box(ToScreen(S.TankX, S.TankY), ToScreen(S.TankX + BoxSide, S.TankY + BoxSide));
    const bool Flashing = Now - HitSeen[I] < FlashMs;
    QColor Fill = SlotColour(I);
    Fill.setAlpha(60);
    // While flashing, the fill alternates between two colours every 80 ms.
    if (Flashing) Fill = (Now / 80) % 2 ? QColor(255, 60, 40) : QColor(255, 230, 90);
    P.fillRect(Box, Fill);
    P.setPen(QPen(Flashing ? QColor(255, 255, 255) : SlotColour(I), 1.5));
    P.drawRect(Box);
    P.setPen(Flashing ? QColor(0, 0, 0) : QColor(235, 235, 235));
    P.drawText(Box, Qt::AlignCenter, Code(S.TankD));
    P.setPen(QColor(170, 175, 185));
    P.drawText(Box.bottomLeft() + QPointF(0, 12), QString("#%1").arg(I));
  }
}

void TWatchWindow::DrawBullets(QPainter& P) const {
  for (int I = 0; I < Latest.Count; ++I) {
    const TTankState& S = Latest.Records[I];
    if (I == OwnIndex || S.BulletD == NoBullet) continue;
    // The bullet's coordinate is one value: the middle of its unit cell.
    const QPointF At = ToScreen(S.BulletX + 0.5, S.BulletY + 0.5);
    P.setPen(Qt::NoPen);
    P.setBrush(SlotColour(I).lighter(130));
    P.drawEllipse(At, 3.5, 3.5);
    P.setBrush(Qt::NoBrush);
  }
}

QString TWatchWindow::PointerText() const {
  if (!Pointer || !FieldArea().contains(*Pointer)) return "move the mouse over the field to read its coordinates";
  const QPointF F = ToField(*Pointer);
  // Flooring picks the unit cell under the pointer, also for negative values: -0.3 gives -1.
  const int X = static_cast<int>(std::floor(F.x())), Y = static_cast<int>(std::floor(F.y()));
  QString Text = QString("x %1, y %2").arg(X).arg(Y);
  // The hit pass marks the lowest slot whose box holds the bullet, so that is the one named.
  for (int I = 0; I < Latest.Count; ++I) {
    const TTankState& S = Latest.Records[I];
    // The test matches the inclusive box of DrawTanks, x from TankX to TankX + HitBoxReach and the
    // same for y, and skips the observer's own record.
    if (I == OwnIndex || X < S.TankX || X > S.TankX + HitBoxReach || Y < S.TankY || Y > S.TankY + HitBoxReach) continue;
    return Text + QString("  - a bullet here hits #%1 (box x %2..%3, y %4..%5)")
                      .arg(I)
                      .arg(S.TankX)
                      .arg(S.TankX + HitBoxReach)
                      .arg(S.TankY)
                      .arg(S.TankY + HitBoxReach);
  }
  return Text;
}

void TWatchWindow::DrawStatus(QPainter& P) const {
  const QRectF Strip(0, height() - StatusHeight, width(), StatusHeight);
  P.fillRect(Strip, QColor(36, 39, 45));
  QFont Plain = font();
  Plain.setPointSize(9);
  P.setFont(Plain);
  P.setPen(QColor(225, 228, 235));
  // The observer's own record is not counted as another client when the reply holds it.
  const int Others = Latest.Count - (OwnIndex >= 0 ? 1 : 0);
  P.drawText(Strip.adjusted(8, 4, -8, -StatusHeight / 2), Qt::AlignLeft | Qt::AlignVCenter,
             QString("%1   %2 other client%3 in the reply   %4 replies/s   %5")
                 .arg(Host)
                 .arg(Others)
                 .arg(Others == 1 ? "" : "s")
                 .arg(ReplyTimes.size())
                 .arg(PointerText()));
  P.setPen(QColor(150, 155, 165));
  P.drawText(Strip.adjusted(8, StatusHeight / 2, -8, -2), Qt::AlignLeft | Qt::AlignVCenter,
             QString("watching as one parked observer: tank at (%1, %2), the top-left corner of the coordinate "
                     "range, no bullet (not drawn)")
                 .arg(Observer.TankX)
                 .arg(Observer.TankY));
}

void TWatchWindow::mouseMoveEvent(QMouseEvent* Event) {
  // Every mouse move stores the position and repaints, so the coordinates in the status line
  // follow the pointer.
  Pointer = Event->position();
  update();
}

void TWatchWindow::leaveEvent(QEvent*) {
  // With no pointer stored, the status line shows its prompt again.
  Pointer.reset();
  update();
}
