// The resource transfer over the server. So far it receives the server's
// transfer-result push; the transfer tasks themselves are still to come.
#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

namespace Zelk {

class ZelkResTransfer;
typedef IceUtil::Handle<ZelkResTransfer> ZelkResTransferPtr;

class ZelkResTransfer : public IceUtil::Shared {
public:
    static ZelkResTransferPtr GetInstance();

    // The server's result of a transfer; on the Ice server thread. The task
    // it names continues or reports its failure.
    void OnResTransResult(const ResTransResult& result);
};

} // namespace Zelk
