// The Qt widgets behind the window layer's controls, for the Qt side's own tests and tools: the
// shared headers (platform/gui/controls.h, application.h) name no Qt type. Main thread only.
#ifndef PLATFORM_GUI_QT_NATIVE_H
#define PLATFORM_GUI_QT_NATIVE_H

#include <QRect>

class QLineEdit;
class QPushButton;
class QTreeView;
class QWidget;
class TButton;
class TControl;
class TEdit;
class TListView;

// The widget of Control (a form's is its top-level window); it lives as long as Control.
QWidget* QtWidget(const TControl& Control);
QPushButton* QtButton(const TButton& Button);
QLineEdit* QtEdit(const TEdit& Edit);
QTreeView* QtListView(const TListView& List);

// Where a window's outer frame goes so that it lies wholly in Available (the available geometry of
// the screen that shows it, in the same device-independent pixels): a frame larger than Available
// on an axis is cut to Available's size on it, then the frame is moved in by as little as it takes.
// A frame that lies in Available already is returned as it is, to the pixel. Pure.
QRect FitOnScreen(const QRect& Frame, const QRect& Available);

// Makes Qt's painting need no new thread: its helper threads for large paints are one thread, made
// now and kept, so that a window still paints (and shows its boxes) when no thread can be made.
// Main thread, after the QApplication exists; TApplication::Initialize does it.
void KeepPaintingWithoutNewThreads();

#endif
