// The chat interfaces served in this process: every request is decoded and
// kept, and each operation answers as the test tells it (a response, a
// transport failure, or nothing until released). The chat helper reaches it
// through its proxy source, so requests and answers cross real Ice.
#pragma once

#include "ZelkUIChatMsg.h"

#include <Ice/Ice.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkTest {

// Calls arrive as raw bytes in ice_invoke, which records them, applies the mode set for the
// operation and has WriteResponse encode the answer. m_mutex guards the state shared by Ice's
// dispatch threads and the test; m_cv wakes both held calls and WaitArrived.
class ChatServiceFake : public Ice::Blobject {
public:
    // Answer applies to an operation with no mode set. Hold delays the call until Release and then
    // answers it normally.
    enum Mode { Answer, Fail, Hold };

    explicit ChatServiceFake(const Ice::CommunicatorPtr& communicator) : m_communicator(communicator) {}

    bool ice_invoke(const std::vector<Ice::Byte>& in, std::vector<Ice::Byte>& out, const Ice::Current& current) override
    {
        const std::string& op = current.operation;
        Mode mode;
        int retCode;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Recorded before the mode takes effect, so failed and held requests also count in
            // WaitArrived and can be read with Last.
            requests[op].push_back(in);
            ++m_arrived;
            m_cv.notify_all();
            // Both values are copied under the lock, so a SetMode during a hold affects later
            // calls, not the one already waiting.
            mode = Lookup(m_modes, op, Answer);
            retCode = Lookup(m_retCodes, op, 0);
            // Waiting gives up the mutex, so other calls and Release can proceed. The held call
            // keeps its dispatch thread busy until then.
            if (mode == Hold)
                m_cv.wait(lock, [this] { return m_released; });
        }
        if (mode == Fail)
            throw Ice::ObjectNotExistException(__FILE__, __LINE__);
        Ice::OutputStream stream(m_communicator);
        stream.startEncapsulation();
        WriteResponse(stream, op, retCode);
        stream.endEncapsulation();
        stream.finished(out);
        return true;
    }

    // Both settings are replaced together: leaving out retCode sets it back to 0.
    void SetMode(const std::string& op, Mode mode, int retCode = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes[op] = mode;
        m_retCodes[op] = retCode;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is not reset, so after one Release later calls in Hold mode pass straight
        // through.
        m_released = true;
        m_cv.notify_all();
    }
    bool WaitArrived(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count covers all operations since construction. After two calls, waiting for the
        // next one takes WaitArrived(3); the result is false if ten seconds pass first.
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_arrived >= count; });
    }

    // The last request of an operation, decoded.
    template <class Request>
    Request Last(const std::string& op)
    {
        std::vector<Ice::Byte> bytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The operation must have been called at least once, since back() needs a non-empty
            // list. The bytes are copied so that decoding can run without the lock.
            bytes = requests[op].back();
        }
        Ice::InputStream stream(m_communicator, bytes);
        // The recorded bytes still include the encapsulation around the parameters, so it has to
        // be opened before reading.
        stream.startEncapsulation();
        Request request;
        stream.read(request);
        stream.endEncapsulation();
        return request;
    }

    std::map<std::string, std::vector<std::vector<Ice::Byte>>> requests;

private:
    template <class Map, class Value>
    static Value Lookup(const Map& map, const std::string& key, Value fallback)
    {
        // Using find avoids adding an entry for an operation that was never configured. The caller
        // holds m_mutex.
        auto it = map.find(key);
        return it == map.end() ? fallback : it->second;
    }

    template <class Response>
    static void Write(Ice::OutputStream& stream, int retCode)
    {
        Response response = Response();
        response.retCode = retCode;
        stream.write(response);
    }

    // An operation not listed here writes nothing, leaving an empty encapsulation from which a
    // caller cannot decode a response.
    void WriteResponse(Ice::OutputStream& stream, const std::string& op, int retCode)
    {
        using namespace Zelk;
        if (op == "sendUserMessage") {
            SendUserMessageResponse response = SendUserMessageResponse();
            response.retCode = retCode;
            // The ids are filled in even when retCode reports an error, and they differ from the
            // group answer's 901 and 13, so a test can tell which operation replied.
            response.msgID = 900;
            response.msgIdx = 12;
            response.sendTime = 1700000000;
            stream.write(response);
        } else if (op == "sendGroupMsg") {
            SendGroupMsgResponse response = SendGroupMsgResponse();
            response.retCode = retCode;
            response.msgID = 901;
            response.msgIdx = 13;
            stream.write(response);
        } else if (op == "getSessionMessage") {
            GetSessionMessageResponse response;
            response.retCode = retCode;
            // Two default messages: enough to check how many arrive, not what they contain.
            response.msgList.resize(2);
            stream.write(response);
        } else if (op == "setSessionConfig") {
            Write<SetSessionConfigResponse>(stream, retCode);
        } else if (op == "readUserMessage") {
            Write<ReadUserMessageResponse>(stream, retCode);
        } else if (op == "readGroupMessage") {
            Write<ReadGroupMessageResponse>(stream, retCode);
        } else if (op == "cancelMessage") {
            Write<CancelMessageResponse>(stream, retCode);
        } else if (op == "cancelMessageByAdmin") {
            Write<CancelMessageByAdminResponse>(stream, retCode);
        } else if (op == "sendMessageReport") {
            Write<SendMessageReportResponse>(stream, retCode);
        } else if (op == "getMessageReport") {
            GetMessageReportResponse response;
            response.retCode = retCode;
            response.msgID = 0;
            response.msgState = 0;
            stream.write(response);
        }
    }

    Ice::CommunicatorPtr m_communicator;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, Mode> m_modes;
    std::map<std::string, int> m_retCodes;
    bool m_released = false;
    int m_arrived = 0;
};
typedef IceUtil::Handle<ChatServiceFake> ChatServiceFakePtr;

} // namespace ZelkTest
