// Pictures of the chat input box and picture files: the four kinds of object
// embedded in a rich input (animated picture, picture, face, @-mention), how
// they are put in and found again, viewing and saving a picture file (the
// picture-file work itself is in main/PictureFiles.h), the font boxes of the
// input tool bar and the placement of pop-up menus.
#pragma once

#include "main/PictureFiles.h"

#include <duilib/UIlib.h>

#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

// Class identifiers of the embedded object kinds.
extern const wchar_t kClsidGifObject[];
extern const wchar_t kClsidImageObject[];
extern const wchar_t kClsidFaceObject[];
extern const wchar_t kClsidAtObject[];

// An animated or still picture: shown at most 200 by 100, never enlarged.
class CPictureObject : public IRichEditObject {
public:
    explicit CPictureObject(bool animated) : m_animated(animated) {}
    // False when the file is no picture.
    bool Load(const std::wstring& path, int maxWidth, int maxHeight);
    std::wstring GetPath() const { return m_path; }
    std::wstring GetClassId() const override { return m_animated ? kClsidGifObject : kClsidImageObject; }
    SIZE GetExtent() const override { return m_extent; }
    void Draw(HDC hDC, const RECT& rc) override;

private:
    bool m_animated;
    std::wstring m_path;
    QImage m_image;
    SIZE m_extent;
};

// A face picture with its text (the tag) that stands for it in a message.
class CFaceObject : public IRichEditObject {
public:
    bool Load(const std::wstring& picturePath);
    void SetTag(const std::wstring& tag) { m_tag = tag; }
    std::wstring GetTag() const { return m_tag; }
    std::wstring GetClassId() const override { return kClsidFaceObject; }
    SIZE GetExtent() const override { return m_extent; }
    void Draw(HDC hDC, const RECT& rc) override;

private:
    std::wstring m_tag;
    QImage m_image;
    SIZE m_extent{24, 24};
};

// An @-mention drawn as its text on its background.
class CAtObject : public IRichEditObject {
public:
    void SetUp(const std::wstring& text, int first, int second, HWND owner, const std::wstring& fontFace,
               int fontSize, DWORD textColor, DWORD backColor);
    std::wstring GetText() const { return m_text; }
    int GetFirst() const { return m_first; }
    int GetSecond() const { return m_second; }
    std::wstring GetClassId() const override { return kClsidAtObject; }
    SIZE GetExtent() const override { return m_extent; }
    void Draw(HDC hDC, const RECT& rc) override;

private:
    std::wstring m_text, m_fontFace;
    int m_first = 0, m_second = 0, m_fontSize = 12;
    HWND m_owner = nullptr;
    DWORD m_textColor = 0, m_backColor = 0;
    SIZE m_extent;
};

using HRESULT = win::HRESULT;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// Character position (or position from the selection start) → path or tag.
using OleObjectMap = std::map<long, std::wstring>;

HRESULT InsertOleObject(CRichEditUI* input, std::shared_ptr<IRichEditObject> object, DWORD user);
void InsertGifOleObject(CRichEditUI* input, const std::wstring& path);
void InsertImageOleObject(CRichEditUI* input, const std::wstring& path);
void InsertFaceOleObject(CRichEditUI* input, const std::wstring& picturePath, const std::wstring& tag);
void InsertAtOleObject(CRichEditUI* input, const std::wstring& text, int first, int second, HWND owner,
                       const std::wstring& fontFace, int fontSize, DWORD textColor, DWORD backColor);

// The path of the first selected object when it is a picture.
bool GetSelectedOleObjectPath(CRichEditUI* input, std::wstring& path);
// The first picture or face under the point (window coordinates): its path
// or tag.
bool GetOleObjectPathAtPoint(CRichEditUI* input, POINT pt, std::wstring& path);
// Pictures and faces inside the selection, by position from its start.
void GetSelectedOleObjects(CRichEditUI* input, OleObjectMap& objects);
// The pictures as files in the account's image folder. Animated pictures
// are written only with writeFiles; still pictures always.
void GetRichEditImages(CRichEditUI* input, OleObjectMap& images, bool writeFiles);
void GetRichEditImages(CRichEditUI* input, OleObjectMap& images, bool writeFiles, const std::wstring& folder);
void GetRichEditFaces(CRichEditUI* input, OleObjectMap& faces);
// The pictures by position with the paths they are shown from; no file is
// written. For what only names them (the summary of a draft).
void GetRichEditPicturePaths(CRichEditUI* input, OleObjectMap& pictures);

// The desktop's picture viewer shows the file; false (nothing started) for a
// path that is no picture file. A desktop without a viewer shows in the log
// only.
bool ViewPictureFile(const std::wstring& path);
// Where a picture saved under the name chosen in a save dialog lands: the
// chosen name, with the picture's extension (".png" when it has no plain
// one) when the name has none, always in the chosen folder. Empty when the
// choice names no file.
std::wstring PictureSaveTarget(const std::wstring& chosen, const std::wstring& source);
// A picture file saved under a name the user chooses: the save dialog
// "保存图片" proposes "zelk_image" with the picture's extension, and the
// picture is copied there, replacing what the dialog agreed to replace.
// False when nothing was saved (no file, cancelled, the copy failed).
bool SavePictureFileAs(HWND owner, const std::wstring& source);

void FillFontCombo(CComboUI* combo);
void FillFontSizeCombo(CComboUI* combo);
// A font database name as the user knows the family: Qt tells apart families
// of one name from several foundries as "C059 [UKWN]"; the user picks "C059".
std::wstring FontFamilyName(const std::wstring& databaseName);
// The installed families by that name, each once, in the database's order.
std::vector<std::wstring> InstalledFontFamilies();

// A rich-edit character format as the chat input reports it.
struct CharFormat {
    std::wstring faceName;
    long heightTwips = 0;
    DWORD effects = 0; // 1 bold, 2 italic, 4 underline
    DWORD textColor = 0;
};
void GetFontFromCharFormat(const CharFormat& format, std::wstring& face, int& size, bool& bold, bool& italic,
                           bool& underline, DWORD& color);

// Menu alignment near the screen edges: 6 right and down, 12 left and down,
// 18 right and up, 24 left and up.
enum : int { kMenuAlignRightDown = 6, kMenuAlignLeftDown = 12, kMenuAlignRightUp = 18, kMenuAlignLeftUp = 24 };
int CalcMenuAlign(int menuHeight, int menuWidth, POINT pt);
// The same against a given screen size.
int CalcMenuAlign(int menuHeight, int menuWidth, POINT pt, SIZE screen);

} // namespace DuiLib
