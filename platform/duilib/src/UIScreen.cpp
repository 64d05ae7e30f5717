#include "duilib/UIScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace DuiLib {

bool GetPrimaryWorkArea(RECT* rc)
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s || !rc)
        return false;
    const QRect area = s->availableGeometry();
    *rc = RECT{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    return true;
}

} // namespace DuiLib
