// Reads the history page of a live history window: the window is made with
// one more function on its page, testAnswer, through which an expression
// evaluated in the page comes back. Also draws the window (and its calendar
// pop-up when open) into an image. User-interface thread.
#pragma once

#include "message_manager/MessageManagerFrame.h"

#include <cef/V8Value.h>

#include <EventWait.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace historytest {

class PageAnswers : public cef::V8Handler {
public:
    bool Execute(const std::wstring&, const cef::V8ValueList& arguments) override
    {
        if (!arguments.empty() && arguments[0]->IsString())
            lines.push_back(QString::fromStdWString(arguments[0]->GetStringValue()));
        return true;
    }
    std::vector<QString> lines;
};

class ReadableFrame : public DuiLib::CMessageManagerFrame {
public:
    ReadableFrame(DuiLib::HistoryWindowServices services, std::shared_ptr<PageAnswers> answers)
        : CMessageManagerFrame(std::move(services)), m_answers(std::move(answers))
    {
    }
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override
    {
        auto bridge = CMessageManagerFrame::GetJSSession(global);
        global->SetValue(L"testAnswer", cef::V8Value::CreateFunction(L"testAnswer", m_answers));
        return bridge;
    }

private:
    std::shared_ptr<PageAnswers> m_answers;
};

// Every record of the page: sender, text, marked keyword pieces, own and
// highlighted; notices with their text.
const char kPageRecords[] =
    "Array.prototype.map.call(document.querySelectorAll('#records .record, #records .notice'), function (r) {"
    " var n = r.querySelector('.name'); var b = r.querySelector('.body');"
    " return {id: r.dataset.msgid || '', name: n ? n.textContent : '', text: b ? b.textContent : r.textContent,"
    " marks: Array.prototype.map.call(r.querySelectorAll('mark'), function (m) { return m.textContent; }),"
    " own: r.classList.contains('own'), hl: r.classList.contains('highlight')}; })";

class PageReader {
public:
    PageReader(DuiLib::CMessageManagerFrame* frame, std::shared_ptr<PageAnswers> answers)
        : m_frame(frame), m_answers(std::move(answers))
    {
    }

    // expression evaluated in the page; null when no answer came.
    QJsonValue Read(const std::string& expression)
    {
        const std::string tag = "read-" + std::to_string(++m_reads);
        QJsonValue value;
        m_answers->lines.clear();
        if (auto frame = PageFrame())
            frame->ExecuteJavaScript("testAnswer(JSON.stringify({k: '" + tag + "', v: (" + expression + ")}));");
        zelktest::WaitUntil(
            [&] {
                for (const QString& line : m_answers->lines) {
                    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
                    if (object.value(QStringLiteral("k")).toString().toStdString() == tag) {
                        value = object.value(QStringLiteral("v"));
                        return true;
                    }
                }
                return false;
            },
            3000);
        return value;
    }

    // Reads until check holds for the value (or ms passed); the last value.
    QJsonValue ReadUntil(const std::string& expression, const std::function<bool(const QJsonValue&)>& check,
                         int ms = 60000)
    {
        QJsonValue value;
        zelktest::WaitUntil(
            [&] {
                value = Read(expression);
                return check(value);
            },
            ms);
        return value;
    }

    // The page's records once there are count of them.
    QJsonArray Records(int count)
    {
        return ReadUntil(kPageRecords, [count](const QJsonValue& v) { return v.toArray().size() == count; })
            .toArray();
    }

    static std::vector<std::string> Ids(const QJsonArray& records)
    {
        std::vector<std::string> ids;
        for (const QJsonValue& r : records)
            ids.push_back(r.toObject().value(QStringLiteral("id")).toString().toStdString());
        return ids;
    }

    // The window as drawn, with the calendar pop-up over it when it is open.
    QImage Shot()
    {
        QWidget* widget = m_frame->GetWidget();
        const QSize size = widget->size();
        QElapsedTimer since;
        since.start();
        int step = 0;
        QImage shot;
        // The view paints on its own schedule: a size change asks for a frame,
        // grabbed a little later.
        zelktest::WaitUntil(
            [&] {
                if (since.elapsed() < 150)
                    return false;
                since.restart();
                switch (step++) {
                case 0:
                    widget->resize(size.width(), size.height() - 1);
                    return false;
                case 1:
                    widget->resize(size);
                    return false;
                case 4:
                    shot = widget->grab().toImage();
                    return true;
                default:
                    return false;
                }
            },
            10000);
        DuiLib::CMsgManagerCalendar* calendar = m_frame->Calendar();
        if (!shot.isNull() && calendar && calendar->GetHWND() && calendar->GetWidget()) {
            QPainter painter(&shot);
            const QPoint at = widget->mapFromGlobal(calendar->GetWidget()->mapToGlobal(QPoint(0, 0)));
            painter.drawImage(at, calendar->GetWidget()->grab().toImage());
        }
        return shot;
    }

private:
    std::shared_ptr<cef::Frame> PageFrame()
    {
        auto* web = dynamic_cast<DuiLib::CCEFUI*>(m_frame->FindControl(L"ie_msg"));
        return web ? web->GetBrowser() : nullptr;
    }

    DuiLib::CMessageManagerFrame* m_frame;
    std::shared_ptr<PageAnswers> m_answers;
    int m_reads = 0;
};

} // namespace historytest
