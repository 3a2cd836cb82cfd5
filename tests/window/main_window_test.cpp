// The main window in-process: its layout as designed, and Start/Stop as the button drives it.
#include "shell/main_window.h"

#include <QApplication>
#include <QHeaderView>

#include <gtest/gtest.h>

#include "core/loopback.h"
#include "platform/sockets.h"
#include "server/listener.h"

namespace {
TEST(MainWindow, NewWindowShowsItsDesignedTextsColumnsAndPlaces) {
  TForm1 Form;
  EXPECT_EQ(Form.windowTitle(), QString("Brindlecart server  v.1.2b"));
  EXPECT_EQ(Form.size(), QSize(578, 507));
  EXPECT_EQ(Form.pos(), QPoint(786, 120));
  EXPECT_EQ(Form.Button1->text(), QString("Start server"));
  EXPECT_EQ(Form.Edit1->text(), QString("Brindlecart test server"));
  EXPECT_TRUE(Form.Edit1->isEnabled());
  EXPECT_FALSE(Form.Timer1->Enabled());
  EXPECT_EQ(Form.Timer1->Interval(), 1000u);
  EXPECT_EQ(Form.ClientsTable->RowCount(), 0);

  const char* Captions[] = {"ClientIP", "tankX", "tankY", "TankD", "BulletX", "BulletY", "BulletD", "Latency", "LastTimestamp"};
  const int Widths[] = {150, 45, 45, 45, 50, 50, 50, 50, 90};
  auto* Model = Form.ClientsTable->model();
  ASSERT_EQ(Model->columnCount(), 9);
  for (int C = 0; C < 9; ++C) {
    EXPECT_EQ(Model->headerData(C, Qt::Horizontal).toString(), QString(Captions[C]));
    EXPECT_EQ(Form.ClientsTable->columnWidth(C), Widths[C]) << Captions[C];
  }
  Form.show();
  QApplication::processEvents();
  EXPECT_EQ(Form.Panel1->geometry(), QRect(0, 466, 578, 41));
  EXPECT_EQ(Form.ClientsTable->geometry(), QRect(0, 0, 578, 466));
  EXPECT_EQ(Form.Button1->geometry(), QRect(8, 8, 75, 25));
  EXPECT_EQ(Form.Edit1->geometry(), QRect(96, 8, 417, 21));
}

TEST(MainWindow, ClickTogglesTheServerCaptionAndTheNameBox) {
  TForm1 Form;
  Form.Button1->click();
  EXPECT_EQ(Form.Button1->text(), QString("Stop server"));
  EXPECT_FALSE(Form.Edit1->isEnabled());
  EXPECT_TRUE(Form.Timer1->Enabled());
  EXPECT_NE(ServerRunning.load(), 0u);
  {
    TTestClient Client(2);
    EXPECT_TRUE(Client.Exchange({1, 2, 3, 4, 'T', ' '}));
    Form.Button1->click();
    EXPECT_TRUE(Client.CutOff(1000));
  }
  EXPECT_EQ(Form.Button1->text(), QString("Start server"));
  EXPECT_TRUE(Form.Edit1->isEnabled());
  EXPECT_FALSE(Form.Timer1->Enabled());
  EXPECT_EQ(ServerRunning.load(), 0u);
  EXPECT_EQ(HeldSocketCount(), 0u);
  EXPECT_TRUE(PortRefusesConnections());
}
}  // namespace
