// The group request helper. So far it carries the signal through which a
// group's or discussion's new name reaches the session list.
#pragma once

#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <string>

namespace Zelk {

class ZelkGroup;
typedef IceUtil::Handle<ZelkGroup> ZelkGroupPtr;

class ZelkGroup : public IceUtil::Shared {
public:
    // Created on the first call (any thread) and kept for the process.
    static ZelkGroupPtr GetInstance();

    // Group id and error text: empty when the group got its new name.
    sigslot::signal2<const int&, const std::string&> SignalModifyGroupInfo;

private:
    ZelkGroup() = default;
};

} // namespace Zelk
