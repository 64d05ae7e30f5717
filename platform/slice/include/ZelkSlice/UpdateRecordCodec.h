// The bytes of an update description file: the client writes one record, an
// update program reads it back. A record is the Ice encoding 1.1 of its
// members in declaration order with nothing around it (no encapsulation, no
// message header, no type id). No communicator is involved, so no string
// converter either: strings travel as the bytes the program holds.
#pragma once

#include <ZelkSlice/ZelkUpdate.h>

#include <Ice/BuiltinSequences.h>
#include <Ice/InputStream.h>
#include <Ice/OutputStream.h>

#include <string>

namespace Zelk {

class UpdateRecordCodec
{
public:
    // UpgradeDescription, DfsClientUpdateInfo or HttpClientUpdateInfo.
    template <class Record>
    static Ice::ByteSeq Encode(const Record& record)
    {
        Ice::OutputStream out;
        out.write(record);
        Ice::ByteSeq bytes;
        out.finished(bytes);
        return bytes;
    }

    // One record from the start of bytes; what follows it is not looked at.
    // False, with the reason in error, when the bytes end inside the record
    // or a size runs past their end.
    template <class Record>
    static bool Decode(const Ice::ByteSeq& bytes, Record& record, std::string* error = nullptr)
    {
        try {
            Ice::InputStream in(bytes);
            in.read(record);
            return true;
        } catch (const Ice::Exception& ex) {
            if (error)
                *error = ex.ice_id();
            return false;
        }
    }
};

} // namespace Zelk
