// The one road of every service request: issuing it, and settling its
// answer. A request is built and started inside IssueRequest, which turns an
// Ice failure on the way into a log line and a false; an answer is judged by
// AnswerRequest, where the server's refusal is a value (RequestOutcome), not
// an exception, and the answer's one report runs on the user-interface
// thread.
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
    static RequestOutcome Local(int code) { return RequestOutcome(kLocalFailure, code, Error2String::LocalErr2Str(code)); }
    // A failure in place of an answer. The server's refusal may also come
    // this way, thrown by the operation; it is a refusal all the same.
    static RequestOutcome Failed(const IceUtil::Exception& ex)
    {
        if (const auto* server = dynamic_cast<const ZelkException*>(&ex))
            return FromRetCode(server->code);
        if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex))
            return Local(local->code());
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

    // The log's words for it: the reason and its code, or for a failure of
    // Ice the exception's own text (it has no code).
    std::string Describe() const
    {
        return m_kind == kIceFailure ? m_text : m_text + "(" + std::to_string(m_code) + ")";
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

// One answer. settle() runs on the answer's thread: it judges the server's
// code and does the answer's own store work, and says how that ended (an
// exception of that work ends as a failure). report() then runs exactly once,
// with the outcome, on the user-interface thread: it emits the answer's
// signal and does what follows it; a quiet outcome reports nothing. Both take
// copies of what they need; the answer's thread does not wait for the report.
template <class Settle, class Report>
void AnswerRequest(Settle&& settle, Report report)
{
    const RequestOutcome outcome = SettleAnswer(std::forward<Settle>(settle));
    if (outcome.kind() == RequestOutcome::kQuiet)
        return;
    RunOnUi([outcome, report] { report(outcome); });
}

// The failure that came instead of an answer: reported like one.
template <class Report>
void AnswerFailure(const IceUtil::Exception& ex, Report report)
{
    const RequestOutcome outcome = RequestOutcome::Failed(ex);
    RunOnUi([outcome, report] { report(outcome); });
}

} // namespace Zelk
