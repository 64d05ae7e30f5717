// What every store of the library tells of its file beside its own
// operations. A file that does not read back (cut short, overwritten, or not
// written with the database key) is moved aside when the store opens it, under
// its name with ".damaged-" and the local date and time, and a new file takes
// its place; the holder tells the user.
#pragma once

#include <functional>
#include <string>

namespace Quarn {

class IZelkStoreFile {
public:
    virtual ~IZelkStoreFile() = default;

    // Where the store's last opens moved a damaged file; empty when they
    // moved none. Told once: the next call gives empty.
    virtual std::string TakeSetAsideFile() = 0;
    // handler runs once when the open file proves damaged while in use (the
    // store's next open of the same file moves it aside), or when a later
    // open (another window opening the store again) found the file damaged
    // and moved it aside; on the thread that met it, inside the store's
    // operation: it may only hand the news on. Null removes it.
    virtual void SetDamageHandler(std::function<void()> handler) = 0;
};

} // namespace Quarn
