// The one road of every service request: issuing it, and settling its
// answer. A request is built and started inside IssueRequest, which turns an
// Ice failure on the way into a log line and a false; an answer is judged by
// AnswerRequest, where the server's refusal is a value (RequestOutcome), not
// an exception, and the answer's one report runs on the thread the answer
// names (ReportThread).
#pragma once

#include "ZelkRequestCommon.h"

#include <Ice/Ice.h>
#include <ZelkIce/Error2String.h>
#include <ZelkIce/ZelkError.h>
#include <ZelkSlice/ZelkLocalException.h>
#include <ZelkSlice/ZelkTypes.h>
#include <win/MessageWindow.h>

#include <functional>
#include <string>
#include <utility>

namespace Zelk {

// How a request ended, as its answer judged it.
class RequestOutcome {
public:
    enum Kind {
        kAnswered,     // the server did it
        kRefused,      // the server's code, other than 0
        kLocalFailure, // the answer's own work (a store write) failed; code is the local code
        kIceFailure,   // no answer: Ice's failure; text is the exception as Ice prints it
        kQuiet,        // answered, with nothing for anyone to hear (an unchanged list)
    };

    RequestOutcome() = default;

    static RequestOutcome Answered() { return RequestOutcome(); }
    static RequestOutcome Quiet() { return RequestOutcome(kQuiet, 0, std::string()); }
    // 0 answered, any other value refused.
    static RequestOutcome FromRetCode(int retCode)
    {
        return retCode == 0 ? Answered() : RequestOutcome(kRefused, retCode, Error2String::Err2Str(retCode));
    }
    // words: the failed step's own account of it, for the log; the text of
    // the code is what the user is shown.
    static RequestOutcome Local(int code, std::string words = std::string())
    {
        RequestOutcome outcome(kLocalFailure, code, Error2String::LocalErr2Str(code));
        outcome.m_words = std::move(words);
        return outcome;
    }
    // A failure in place of an answer. The server's refusal may also come
    // this way, thrown by the operation; it is a refusal all the same.
    static RequestOutcome Failed(const IceUtil::Exception& ex)
    {
        if (const auto* server = dynamic_cast<const ZelkException*>(&ex)) {
            RequestOutcome outcome = FromRetCode(server->code);
            outcome.m_words = server->reason;
            return outcome;
        }
        if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex))
            return Local(local->code(), local->text());
        return RequestOutcome(kIceFailure, 0, ExceptionText(ex));
    }

    // The record a coordinator's error signal carries.
    CZelkError Error() const
    {
        switch (m_kind) {
        case kRefused:
            return CZelkError(CZelkError::FromServer, m_code, m_text);
        case kLocalFailure:
            return CZelkError(CZelkError::FromClient, m_code, m_text);
        default:
            return CZelkError(CZelkError::FromConnection, -1, "网络异常");
        }
    }

    // The log's words for it: the reason (the words the server or a local
    // step gave with it, when there were some) and its code, or for a
    // failure of Ice the exception's own text (it has no code).
    std::string Describe() const
    {
        if (m_kind == kIceFailure)
            return m_text;
        return (m_words.empty() ? m_text : m_words) + "(" + std::to_string(m_code) + ")";
    }

    bool ok() const { return m_kind == kAnswered; }
    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const std::string& text() const { return m_text; }

private:
    RequestOutcome(Kind kind, int code, std::string text) : m_kind(kind), m_code(code), m_text(std::move(text)) {}

    Kind m_kind = kAnswered;
    int m_code = 0;
    std::string m_text;
    std::string m_words;
};

// The usual start of a failed request's log line: "[ReqName]==>".
inline std::string RequestLabel(const char* method) { return std::string("[") + method + "]==>"; }

// Builds and starts one request: send() makes the proxy, the answer object
// and the request and calls the asynchronous operation. An Ice failure on the
// way (among them the missing session of a dropped connection) is logged
// through the Ice process logger as label and the exception's text, handed to
// notIssued on the caller's thread, and the request returns false.
template <class Send, class NotIssued>
bool IssueRequest(const std::string& label, Send&& send, NotIssued&& notIssued)
{
    try {
        send();
        return true;
    } catch (const IceUtil::Exception& ex) {
        Ice::getProcessLogger()->error(label + ExceptionText(ex));
        notIssued(RequestOutcome::Failed(ex));
        return false;
    }
}

template <class Send>
bool IssueRequest(const std::string& label, Send&& send)
{
    return IssueRequest(label, std::forward<Send>(send), [](const RequestOutcome&) {});
}

// Runs work on the user-interface thread: at once when already there,
// queued otherwise. Without a user-interface loop (none yet, or it has
// ended) it runs on the calling thread, as an answer did before it had one.
inline void RunOnUi(const std::function<void()>& work)
{
    if (win::IsUiThread() || !win::PostToUi(work))
        work();
}

// Where an answer's one report runs. Each answer names it where it calls
// AnswerRequest or AnswerFailure.
enum class ReportThread {
    // Queued to the user-interface thread (at once when already there): the
    // signal's slots may then touch windows themselves.
    kUserInterface,
    // At once, on the Ice client thread that delivered the answer, before the
    // answer method returns: for answers whose receivers are written for that
    // thread and hand their window work over themselves.
    kIceClient,
};

// The checks and store work of one answer, on the answer's thread: what
// settle() says, or the failure when that work raised.
template <class Settle>
RequestOutcome SettleAnswer(Settle&& settle)
{
    try {
        return settle();
    } catch (const IceUtil::Exception& ex) {
        return RequestOutcome::Failed(ex);
    }
}

// Runs report(outcome) once on the named thread; a quiet outcome reports
// nothing. A report queued to the user-interface thread runs on a copy of
// report, so it must hold copies of what it needs; one on the Ice client
// thread runs before the answer method returns and may use its arguments.
template <class Report>
void ReportOutcome(ReportThread thread, const RequestOutcome& outcome, Report report)
{
    if (outcome.kind() == RequestOutcome::kQuiet)
        return;
    if (thread == ReportThread::kIceClient) {
        report(outcome);
        return;
    }
    RunOnUi([outcome, report] { report(outcome); });
}

// One answer. settle() runs on the answer's thread: it judges the server's
// code and does the answer's own store work, and says how that ended (an
// exception of that work ends as a failure). report() then runs exactly once,
// with the outcome, on the named thread: it emits the answer's signal and
// does what follows it; a quiet outcome reports nothing.
template <class Settle, class Report>
void AnswerRequest(ReportThread thread, Settle&& settle, Report report)
{
    ReportOutcome(thread, SettleAnswer(std::forward<Settle>(settle)), std::move(report));
}

// The failure that came instead of an answer: reported like one.
template <class Report>
void AnswerFailure(ReportThread thread, const IceUtil::Exception& ex, Report report)
{
    ReportOutcome(thread, RequestOutcome::Failed(ex), std::move(report));
}

} // namespace Zelk
