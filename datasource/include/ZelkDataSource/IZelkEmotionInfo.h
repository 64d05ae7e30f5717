// The faces (emoticons) of messages: each face's code as written in a message
// text, the language-text key of its tip and its picture ("faces/<n>.gif"
// beside the program). Made per request and counted by references: the holder
// gives it up with one Release. One object belongs to one thread at a time.
#pragma once

#include <string>

class QImage;

namespace Quarn {

class IZelkEmotionInfo {
public:
    virtual ~IZelkEmotionInfo() = default;

    virtual int AddRef() = 0;
    virtual int Release() = 0;
    // Texts of the constant table, valid for the life of the process; null
    // for an index outside 0 .. GetFaceCount() - 1.
    virtual const wchar_t* GetFaceCode(int index) = 0;
    virtual const wchar_t* GetFaceTipKey(int index) = 0;
    virtual int GetFaceCount() = 0;
    // The running program's folder (not this library's) followed by "/faces".
    virtual std::wstring GetFaceDir() = 0;
    // Index of the first face whose code begins the text (the leading '/' of
    // both is not compared); -1 when none does.
    virtual int FindFaceIndex(const wchar_t* text) = 0;
    // Picture number 1 .. GetFaceCount() (index + 1); null until loaded. The
    // picture belongs to this object.
    virtual QImage* GetFaceImage(int number) = 0;
    virtual void LoadFaceImages() = 0;
};

} // namespace Quarn
