/*
 * Gives the part of a screen left free by panels and taskbars, for the primary screen or the one
 * under a point; a point on no screen gets the primary's.
 */
#include "duilib/UIScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace DuiLib {

namespace {

bool WorkAreaOf(QScreen* s, RECT* rc)
{
    // On failure rc keeps its old content.
    if (!s || !rc)
        return false;
    const QRect area = s->availableGeometry();
    *rc = RECT{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    return true;
}

} // namespace

bool GetPrimaryWorkArea(RECT* rc) { return WorkAreaOf(QGuiApplication::primaryScreen(), rc); }

bool GetWorkAreaAt(POINT pt, RECT* rc)
{
    QScreen* s = QGuiApplication::screenAt(QPoint(static_cast<int>(pt.x), static_cast<int>(pt.y)));
    return WorkAreaOf(s ? s : QGuiApplication::primaryScreen(), rc);
}

} // namespace DuiLib
