// The answers of every ResourceTransfer operation, on Ice client threads: each
// continues its transfer, ends it with a code and a text, or raises the
// roster's head-icon signals. One object per request.
#pragma once

#include "TransferInfo.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkService.h>

#include <Ice/LocalObject.h>
#include <Ice/Logger.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <string>

namespace Zelk {

class RequestOutcome;

// The cookie of the chunk and direct operations.
class FileTransferCookie : public Ice::LocalObject {
public:
    int tid = 0;
    int run = 0; // the task's run the request was sent in
    int userId = 0;
    bool toBitmap = false;
    std::wstring iconPath;
};
typedef IceUtil::Handle<FileTransferCookie> FileTransferCookiePtr;

// The cookie of the quick-upload question.
class QuickUploadFileTransferCookie : public Ice::LocalObject {
public:
    TransferInfo info;
    int32_t key = 0;
    int64_t size = 0;
    std::string hash;
};
typedef IceUtil::Handle<QuickUploadFileTransferCookie> QuickUploadFileTransferCookiePtr;

// The cookie of the end-of-upload notice.
class EndQuickUploadCookie : public Ice::LocalObject {
public:
    QuickUploadFileInfo file;
};
typedef IceUtil::Handle<EndQuickUploadCookie> EndQuickUploadCookiePtr;

class ZelkResourceTransferCallback : public IceUtil::Shared {
public:
    ZelkResourceTransferCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_logger(logger), m_coordinator(coordinator)
    {
    }

    void createResUpTaskCB(const CreateResUpTaskResponse& response, const FileTransferCookiePtr& cookie);
    void uploadResCB(const UpResResponse& response, const FileTransferCookiePtr& cookie);
    void endResUpTaskCB(const EndResUpTaskResponse& response, const FileTransferCookiePtr& cookie);
    void createResDownTaskCB(const CreateResDownTaskResponse& response, const FileTransferCookiePtr& cookie);
    void downResCB(const DownResResponse& response, const FileTransferCookiePtr& cookie);
    void endResDownTaskCB(const EndResDownTaskResponse& response, const FileTransferCookiePtr& cookie);
    // The Ice failure of any chunk operation.
    void resTransferFailureCB(const Ice::Exception& ex, const FileTransferCookiePtr& cookie);
    // The one report of a chunk operation that failed: to the task's observer,
    // with the code and text of the outcome, or -1 and text for a failure of Ice.
    void handleResTransferException(const RequestOutcome& outcome, const FileTransferCookiePtr& cookie,
                                    const std::string& text);

    void directUploadCB(const DirectUploadResponse& response, const FileTransferCookiePtr& cookie);
    void handleDirectUploadException(const Ice::Exception& ex, const FileTransferCookiePtr& cookie);
    void directDownloadCB(const DirectDownloadResponse& response, const FileTransferCookiePtr& cookie);
    void handleDirectDownloadException(const Ice::Exception& ex, const FileTransferCookiePtr& cookie);

    void beginQuickUploadCB(const BeginQuickUploadResponse& response, const QuickUploadFileTransferCookiePtr& cookie);
    void beginQuickUploadFailureCB(const Ice::Exception& ex, const QuickUploadFileTransferCookiePtr& cookie);
    void endQuickUploadCB(const EndQuickUploadResponse& response, const EndQuickUploadCookiePtr& cookie);
    void endQuickUploadFailureCB(const Ice::Exception& ex, const EndQuickUploadCookiePtr& cookie);

private:
    // The common part of the six chunk answers: a non-zero retCode, a failed
    // step (body's outcome, or the local failure it raised) goes to the
    // shared handler.
    template <class Body>
    void ChunkAnswer(int retCode, const FileTransferCookiePtr& cookie, const char* failureText, Body body);
    void ReportIconUpload(const RequestOutcome& outcome, const FileTransferCookiePtr& cookie, const std::string& uri);
    static void ReportIconDownloadFailure(const RequestOutcome& outcome, const FileTransferCookiePtr& cookie);

    Ice::LoggerPtr m_logger;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};
typedef IceUtil::Handle<ZelkResourceTransferCallback> ZelkResourceTransferCallbackPtr;

} // namespace Zelk
