/*
 * Serves a fixed table of face codes and the pictures that go with them. Two numberings meet here:
 * table indexes start at 0, picture numbers at 1, so an index from FindFaceIndex needs 1 added
 * before it goes to GetFaceImage. Codes and tip keys are available at once, while pictures exist
 * only after LoadFaceImages has read them from the face folder. The object counts its references
 * and deletes itself when the last one is released.
 */
#include "ZelkEmotionInfo.h"

#include "DataSourceHelpers.h"

#include <QString>

#include <iterator>

namespace Quarn {

namespace {

// Both pointers refer to string literals, so what the getters hand out stays valid while the
// library is loaded and must not be freed.
struct FaceRow {
    const wchar_t* code;
    const wchar_t* tipKey;
};

// Index i is face picture i + 1. The tip keys name texts of the language pack.
constexpr FaceRow kFaces[] = {
    {L"/:^_^", L"immsg.faces.f01"},
    {L"/:Q", L"immsg.faces.f02"},
    {L"/:^$^", L"immsg.faces.f03"},
    {L"/:815", L"immsg.faces.f04"},
    {L"/:^O^", L"immsg.faces.f05"},
    {L"/:007", L"immsg.faces.f06"},
    {L"/:008", L"immsg.faces.f07"},
    {L"/:^W^", L"immsg.faces.f08"},
    {L"/:^x^", L"immsg.faces.f09"},
    {L"/:H", L"immsg.faces.f10"},
    {L"/:012", L"immsg.faces.f11"},
    {L"/:805", L"immsg.faces.f12"},
    {L"/:814", L"immsg.faces.f13"},
    {L"/:015", L"immsg.faces.f14"},
    {L"/:818", L"immsg.faces.f15"},
    {L"/:>_<", L"immsg.faces.f16"},
    {L"/:018", L"immsg.faces.f17"},
    {L"/:>O<", L"immsg.faces.f18"},
    {L"/:020", L"immsg.faces.f19"},
    {L"/:!", L"immsg.faces.f20"},
    {L"/:?", L"immsg.faces.f21"},
    {L"/:817", L"immsg.faces.f22"},
    {L"/:802", L"immsg.faces.f23"},
    {L"/:'\"\"", L"immsg.faces.f24"},
    {L"/:026", L"immsg.faces.f25"},
    {L"/:027", L"immsg.faces.f26"},
    {L"/:028", L"immsg.faces.f27"},
    {L"/:>M<", L"immsg.faces.f28"},
    {L"/:>@<", L"immsg.faces.f29"},
    {L"/:*_*", L"immsg.faces.f30"},
    {L"/:(Zz)", L"immsg.faces.f31"},
    {L"/:O-", L"immsg.faces.f32"},
    {L"/:808", L"immsg.faces.f33"},
    {L"/:>W<", L"immsg.faces.f34"},
    {L"/:036", L"immsg.faces.f35"},
    {L"/:b", L"immsg.faces.f36"},
    {L"/:O=O", L"immsg.faces.f37"},
    {L"/:039", L"immsg.faces.f38"},
    {L"/:P", L"immsg.faces.f39"},
    {L"/:816", L"immsg.faces.f40"},
    {L"/:043", L"immsg.faces.f41"},
    {L"/:044", L"immsg.faces.f42"},
    {L"/:046", L"immsg.faces.f43"},
    {L"/:047", L"immsg.faces.f44"},
    {L"/:048", L"immsg.faces.f45"},
    {L"/:8*8", L"immsg.faces.f46"},
    {L"/:)-(", L"immsg.faces.f47"},
    {L"/:(OK)", L"immsg.faces.f48"},
    {L"/:065", L"immsg.faces.f49"},
    {L"/:066", L"immsg.faces.f50"},
    {L"/:067", L"immsg.faces.f51"},
    {L"/:068", L"immsg.faces.f52"},
    {L"/:069", L"immsg.faces.f53"},
    {L"/:804", L"immsg.faces.f54"},
    {L"/:071", L"immsg.faces.f55"},
    {L"/:072", L"immsg.faces.f56"},
    {L"/:076", L"immsg.faces.f57"},
    {L"/:077", L"immsg.faces.f58"},
    {L"/:807", L"immsg.faces.f59"},
    {L"/:079", L"immsg.faces.f60"},
    {L"/:080", L"immsg.faces.f61"},
    {L"/:806", L"immsg.faces.f62"},
    {L"/:083", L"immsg.faces.f63"},
    {L"/:084", L"immsg.faces.f64"},
    {L"/:085", L"immsg.faces.f65"},
    {L"/:086", L"immsg.faces.f66"},
    {L"/:087", L"immsg.faces.f67"},
    {L"/:809", L"immsg.faces.f68"},
    {L"/:801", L"immsg.faces.f69"},
    {L"/:803", L"immsg.faces.f70"},
    {L"/:819", L"immsg.faces.f71"},
    {L"/:Y", L"immsg.faces.f72"},
    {L"/:qp", L"immsg.faces.f73"},
    {L"/:-F", L"immsg.faces.f74"},
    {L"/:-W", L"immsg.faces.f75"},
    {L"/:(&)", L"immsg.faces.f76"},
    {L"/:~B", L"immsg.faces.f77"},
    {L"/:@", L"immsg.faces.f78"},
    {L"/:$", L"immsg.faces.f79"},
    {L"/:U*U", L"immsg.faces.f80"},
    {L"/:R", L"immsg.faces.f81"},
    {L"/:C", L"immsg.faces.f82"},
};

// Follows the table, 82 rows now. A row inserted in the middle shifts the picture number of every
// later row, so the numbered files would have to move with it.
constexpr int kFaceCount = static_cast<int>(std::size(kFaces));

} // namespace

CZelkEmotionInfo::CZelkEmotionInfo() = default;

CZelkEmotionInfo::~CZelkEmotionInfo() = default;

int CZelkEmotionInfo::AddRef()
{
    return ++m_nRef;
}

// The count starts at 0, so the creator must call AddRef before a Release can bring it back to 0
// and delete the object.
int CZelkEmotionInfo::Release()
{
    if (--m_nRef == 0) {
        delete this;
        // m_nRef went with the object, so the result has to be a literal.
        return 0;
    }
    return m_nRef;
}

const wchar_t* CZelkEmotionInfo::GetFaceCode(int index)
{
    return index >= 0 && index < kFaceCount ? kFaces[index].code : nullptr;
}

const wchar_t* CZelkEmotionInfo::GetFaceTipKey(int index)
{
    return index >= 0 && index < kFaceCount ? kFaces[index].tipKey : nullptr;
}

int CZelkEmotionInfo::GetFaceCount()
{
    return kFaceCount;
}

std::wstring CZelkEmotionInfo::GetFaceDir()
{
    return GetExeDir(false) + L"/faces";
}

// Finds the code that text begins with; whatever follows the code is ignored. For "/:Qabc" row 0
// fails at '^' against 'Q', row 1 matches to its end, and the result is 1, which is picture 2. No
// code in the table is the beginning of another, so row order does not matter; if a new code broke
// that, the lower index would win.
int CZelkEmotionInfo::FindFaceIndex(const wchar_t* text)
{
    // The first characters are not compared: a text shorter than that matches
    // nothing.
    if (!text || !text[0])
        return -1;
    for (int index = 0; index < kFaceCount; ++index) {
        const wchar_t* code = kFaces[index].code + 1;
        // The check for an empty text above guarantees that this points at a character or at the
        // terminator, not past it.
        const wchar_t* at = text + 1;
        // Stops at the text's end too: a mismatch with its terminator.
        while (*code && *code == *at) {
            ++code;
            ++at;
        }
        if (!*code)
            return index;
    }
    return -1;
}

// The object keeps ownership. Pictures are not replaced or removed once loaded, so the pointer
// holds until the object is deleted. Null means the number is out of range, or its picture was not
// loaded.
QImage* CZelkEmotionInfo::GetFaceImage(int number)
{
    const auto found = m_images.find(number);
    return found == m_images.end() ? nullptr : found->second.get();
}

void CZelkEmotionInfo::LoadFaceImages()
{
    const std::wstring folder = GetFaceDir();
    for (int number = 1; number <= kFaceCount; ++number) {
        if (m_images.count(number))
            continue; // a loaded picture stays as it was
        // Numbers are not padded: row 0 belongs to "1.gif", row 81 to "82.gif".
        const std::wstring path = folder + L"/" + std::to_wstring(number) + L".gif";
        auto image = std::make_unique<QImage>();
        // A picture that fails gets no entry, so the others still load and a later call tries this
        // one again.
        if (!image->load(QString::fromStdWString(path)) || image->isNull())
            continue;
        m_images.emplace(number, std::move(image));
    }
}

} // namespace Quarn
