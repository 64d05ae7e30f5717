/*
 * Covers a host widget with one opaque text label, made on the first call and reused after, which
 * an event filter keeps at the host's size.
 */
#include "PageNotice.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace cef::detail {

namespace {

const char kNoticeName[] = "zelkPageNotice";

// Keeps the notice the size of its host.
class FollowHost : public QObject {
public:
    // As a child of the label the filter goes with it and cannot outlive it.
    FollowHost(QLabel* label, QWidget* host) : QObject(label), m_label(label) { host->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The host already has its new size when this event comes, and it still handles the event
        // itself because the base call returns false.
        if (event->type() == QEvent::Resize) {
            m_label->setGeometry(static_cast<QWidget*>(watched)->rect());
            m_label->raise();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* m_label;
};

} // namespace

void ShowPageNotice(QWidget* host, PageNotice notice)
{
    if (!host)
        return;
    // Direct children only, so a notice inside a nested widget is not taken for this host's.
    auto* label = host->findChild<QLabel*>(QString::fromLatin1(kNoticeName), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(host);
        label->setObjectName(QString::fromLatin1(kNoticeName));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
        palette.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
        label->setPalette(palette);
        new FollowHost(label, host);
    }
    label->setText(notice == PageNotice::EngineUnavailable ? QStringLiteral("网页组件无法启动，此处的内容不能显示。")
                                                           : QStringLiteral("网页组件出错，此处的内容不能显示。"));
    // The filter sees only later resizes, so the first size is set here.
    label->setGeometry(host->rect());
    label->raise();
    label->show();
}

} // namespace cef::detail
