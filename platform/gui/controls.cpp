// The control tree's part that is the same on both window systems.
#include "platform/gui/controls.h"

TControl* TControl::TopLevel() {
  TControl* Top = this;
  while (Top->ParentControl) Top = Top->ParentControl;
  return Top;
}
