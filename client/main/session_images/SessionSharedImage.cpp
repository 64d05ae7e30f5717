/*
 * Puts pictures, faces and mentions into a rich edit and finds them again, with helpers for fonts,
 * menus and picture files. The insert functions build an object and place it in the input; the
 * finders walk the input through ForEachObject, tell the kinds apart by class id and mostly
 * collect a path or tag by position. GetRichEditImages also makes the copies that are used for
 * sending. The helpers stand apart from this: they fill the font boxes, choose the side a menu
 * opens to, and open a picture file or save it under a chosen name.
 */
#include "main/SessionSharedImage.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/FileDialogEx.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <set>

namespace DuiLib {

// The finders tell object kinds by these ids, and their static_casts to CPictureObject and
// CFaceObject rest on them. Both the GIF id and the image id stand for a CPictureObject.
const wchar_t kClsidGifObject[] = L"{52CB244B-9007-467C-A836-33AF6DEBCF53}";
const wchar_t kClsidImageObject[] = L"{5F57D662-F124-4B8A-A0C0-D749D996D2D2}";
const wchar_t kClsidFaceObject[] = L"{8FC87C77-A8D9-4C18-8FF6-51A772EB1ADB}";
const wchar_t kClsidAtObject[] = L"{23CFA101-03C6-4AD6-9400-691EAF5750DC}";

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Fits w × h into the box without enlarging.
SIZE FitInto(int w, int h, int maxW, int maxH)
{
    // Keeps a picture without a size out of the divisions below.
    if (w <= 0 || h <= 0)
        return SIZE{0, 0};
    // 400 × 100 in a box of 200 × 100 gets scale 0.5 and becomes 200 × 50, while 100 × 50 stays as
    // it is because the scale is capped at 1. A flat 1000 × 2 would end up with height 0, so each
    // side is held at 1 or more.
    const double scale = std::min({1.0, static_cast<double>(maxW) / w, static_cast<double>(maxH) / h});
    return SIZE{std::max(1L, static_cast<long>(w * scale)), std::max(1L, static_cast<long>(h * scale))};
}

QRectF ToRectF(const RECT& rc) { return QRectF(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }

void DrawScaled(HDC hDC, const RECT& rc, const QImage& image)
{
    if (image.isNull())
        return;
    // Save and restore keep the smoothing hint from reaching whatever is drawn later with the same
    // painter.
    hDC->save();
    hDC->setRenderHint(QPainter::SmoothPixmapTransform, true);
    hDC->drawImage(ToRectF(rc), image);
    hDC->restore();
}

std::wstring ImageCacheFolder()
{
    // Stays null when the data source in the program folder does not provide the interface; the
    // folder returned is then empty.
    Quarn::IZelkShareData* share = nullptr;
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, share);
    if (!share)
        return std::wstring();
    return share->GetImageCacheDir();
}

bool EndsWith(const std::wstring& s, const std::wstring& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// ---- the embedded objects ---------------------------------------------------------------------

bool CPictureObject::Load(const std::wstring& path, int maxWidth, int maxHeight)
{
    // The path is stored before the picture is read and stays even if that fails, so the return
    // value, not the path, tells whether there is a picture to show.
    m_path = path;
    m_image = QImage();
    if (!m_image.load(Q(path)) || m_image.isNull())
        return false;
    m_extent = FitInto(m_image.width(), m_image.height(), maxWidth, maxHeight);
    return true;
}

void CPictureObject::Draw(HDC hDC, const RECT& rc) { DrawScaled(hDC, rc, m_image); }

bool CFaceObject::Load(const std::wstring& picturePath)
{
    m_image = QImage();
    return m_image.load(Q(picturePath)) && !m_image.isNull();
}

void CFaceObject::Draw(HDC hDC, const RECT& rc) { DrawScaled(hDC, rc, m_image); }

void CAtObject::SetUp(const std::wstring& text, int first, int second, HWND owner, const std::wstring& fontFace,
                      int fontSize, DWORD textColor, DWORD backColor)
{
    m_text = text;
    m_first = first;
    m_second = second;
    m_owner = owner;
    m_fontFace = fontFace;
    // QFont takes only pixel sizes above zero, so zero or a negative size falls back to 12.
    m_fontSize = fontSize > 0 ? fontSize : 12;
    m_textColor = textColor;
    m_backColor = backColor;
    QFont font(Q(m_fontFace));
    font.setPixelSize(m_fontSize);
    const QFontMetrics metrics(font);
    // Measured with the same face and pixel size that Draw sets, plus 2 pixels of width, so the
    // centred text fits its box. A change to the font in one place has to be made in the other.
    m_extent = SIZE{metrics.horizontalAdvance(Q(m_text)) + 2, metrics.height()};
}

void CAtObject::Draw(HDC hDC, const RECT& rc)
{
    // The colours are given as 0xBBGGRR.
    auto color = [](DWORD bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); };
    // With the lambda above, 0xFF8000 becomes red 0, green 128, blue 255.
    hDC->save();
    hDC->fillRect(ToRectF(rc), color(m_backColor));
    QFont font(Q(m_fontFace));
    font.setPixelSize(m_fontSize);
    hDC->setFont(font);
    hDC->setPen(color(m_textColor));
    hDC->drawText(ToRectF(rc), Qt::AlignCenter, Q(m_text));
    hDC->restore();
}

// ---- inserting and finding objects ---------------------------------------------------------------

HRESULT InsertOleObject(CRichEditUI* input, std::shared_ptr<IRichEditObject> object, DWORD user)
{
    // A missing input, a missing object or an input that cannot hold objects is refused before
    // anything is handed over.
    if (!input || !object || !input->CanHoldObjects())
        return E_FAIL;
    return input->InsertObject(std::move(object), user) ? win::S_OK : E_FAIL;
}

void InsertGifOleObject(CRichEditUI* input, const std::wstring& path)
{
    auto object = std::make_shared<CPictureObject>(true);
    // The box of 200 × 100 limits the display size alone; GetRichEditImages later works from the
    // stored path, not from the reduced size. A picture that does not load is left out without a
    // message.
    if (object->Load(path, 200, 100))
        InsertOleObject(input, object, 0);
}

void InsertImageOleObject(CRichEditUI* input, const std::wstring& path)
{
    auto object = std::make_shared<CPictureObject>(false);
    if (object->Load(path, 200, 100))
        InsertOleObject(input, object, 0);
}

void InsertFaceOleObject(CRichEditUI* input, const std::wstring& picturePath, const std::wstring& tag)
{
    auto object = std::make_shared<CFaceObject>();
    if (!object->Load(picturePath))
        return;
    // The tag is what the finders return for a face; the path of its picture is not kept by Load.
    object->SetTag(tag);
    InsertOleObject(input, object, 0);
}

void InsertAtOleObject(CRichEditUI* input, const std::wstring& text, int first, int second, HWND owner,
                       const std::wstring& fontFace, int fontSize, DWORD textColor, DWORD backColor)
{
    auto object = std::make_shared<CAtObject>();
    object->SetUp(text, first, second, owner, fontFace, fontSize, textColor, backColor);
    InsertOleObject(input, object, 0);
}

namespace {

// The path of a picture, the tag of a face; false for other kinds.
bool PathOrTag(const IRichEditObject* object, std::wstring& text, bool withFaces)
{
    if (!object)
        return false;
    // The id has to be compared first, since the casts below check nothing themselves. On false
    // the output text is untouched; mentions end up there too.
    const std::wstring clsid = object->GetClassId();
    if (clsid == kClsidGifObject || clsid == kClsidImageObject) {
        text = static_cast<const CPictureObject*>(object)->GetPath();
        return true;
    }
    if (withFaces && clsid == kClsidFaceObject) {
        text = static_cast<const CFaceObject*>(object)->GetTag();
        return true;
    }
    return false;
}

template <class Visit>
void ForEachObject(CRichEditUI* input, Visit visit)
{
    if (!input)
        return;
    RichEditObjectInfo info;
    // GetObject ends the walk by returning false past the last object. A visitor returns true to
    // go on and false to stop early.
    for (int i = 0; input->GetObject(i, info); ++i)
        if (!visit(info))
            return;
}

} // namespace

bool GetSelectedOleObjectPath(CRichEditUI* input, std::wstring& path)
{
    bool result = false;
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        // The first selected object settles the answer. If it is a face or a mention, the search
        // still ends there, the result is false and path keeps its old value.
        if (!info.selected)
            return true;
        result = PathOrTag(info.object.get(), path, false);
        return false;
    });
    return result;
}

bool GetOleObjectPathAtPoint(CRichEditUI* input, POINT pt, std::wstring& path)
{
    bool result = false;
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        std::wstring text;
        // Pictures and faces both count here, so for a face the caller receives its tag in path. A
        // mention under the point is passed over.
        if (!PathOrTag(info.object.get(), text, true) || !PtInRect(info.rc, pt))
            return true;
        path = text;
        result = true;
        return false;
    });
    return result;
}

void GetSelectedOleObjects(CRichEditUI* input, OleObjectMap& objects)
{
    if (!input)
        return;
    long start = 0, end = 0;
    input->GetSel(start, end);
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        std::wstring text;
        // The selection is half open and the keys are relative to its start: with 5 to 9 selected,
        // an object at 7 gets key 2 and one at 9 is left out.
        if (info.cp >= start && info.cp < end && PathOrTag(info.object.get(), text, true))
            objects[info.cp - start] = text;
        return true;
    });
}

void GetRichEditFaces(CRichEditUI* input, OleObjectMap& faces)
{
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        // The keys are input positions as the control reports them; OnBnClickedSend converts them
        // to text indexes.
        if (info.object && info.object->GetClassId() == kClsidFaceObject)
            faces[info.cp] = static_cast<const CFaceObject*>(info.object.get())->GetTag();
        return true;
    });
}

void GetRichEditPicturePaths(CRichEditUI* input, OleObjectMap& pictures)
{
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        std::wstring path;
        // These are the stored paths of the pictures themselves; unlike GetRichEditImages, nothing
        // is copied.
        if (PathOrTag(info.object.get(), path, false))
            pictures[info.cp] = path;
        return true;
    });
}

void GetRichEditImages(CRichEditUI* input, OleObjectMap& images, bool writeFiles)
{
    if (!input)
        return;
    GetRichEditImages(input, images, writeFiles, ImageCacheFolder());
}

void GetRichEditImages(CRichEditUI* input, OleObjectMap& images, bool writeFiles, const std::wstring& folder)
{
    ForEachObject(input, [&](const RichEditObjectInfo& info) {
        if (!info.object)
            return true;
        const std::wstring clsid = info.object->GetClassId();
        if (clsid != kClsidGifObject && clsid != kClsidImageObject)
            return true;
        // The map receives the path of the new copy, not this source path, which is why
        // OnBnClickedSend can delete its entries when it refuses an input. A picture whose copy
        // fails gets no entry.
        const std::wstring source = static_cast<const CPictureObject*>(info.object.get())->GetPath();
        if (clsid == kClsidGifObject) {
            const std::wstring target = NewGuidPath(folder, L".png");
            if (!writeFiles || SaveImageAsPng(source, target, 30))
                images[info.cp] = target;
        } else if (EndsWith(source, L".gif")) {
            // Copied byte for byte, so an animated GIF keeps its frames; a PNG would hold a single
            // still picture.
            const std::wstring target = NewGuidPath(folder, L".gif");
            if (win::CopyFile(source, target, false))
                images[info.cp] = target;
        } else {
            const std::wstring target = NewGuidPath(folder, L".png");
            if (SaveImageAsPng(source, target, 30))
                images[info.cp] = target;
        }
        return true;
    });
}

// ---- font boxes ----------------------------------------------------------------------------

namespace {

void AddComboLabel(CComboUI* combo, const std::wstring& text, const std::wstring& tip)
{
    // The label is handed to the combo as a raw pointer and is not freed here.
    auto* label = new CListLabelElementUI;
    label->SetText(text);
    if (!tip.empty())
        label->SetToolTip(tip);
    label->SetFixedHeight(20);
    label->SetKeyboardEnabled(false);
    combo->Add(label);
}

} // namespace

std::wstring FontFamilyName(const std::wstring& databaseName)
{
    // Qt adds the foundry in brackets when a family comes from more than one: "Song [Foundry]"
    // becomes "Song". A name without the closing bracket at its end is returned unchanged.
    const size_t open = databaseName.rfind(L" [");
    if (open == std::wstring::npos || databaseName.empty() || databaseName.back() != L']')
        return databaseName;
    return databaseName.substr(0, open);
}

std::vector<std::wstring> InstalledFontFamilies()
{
    std::vector<std::wstring> names;
    std::set<std::wstring> seen;
    for (const QString& family : QFontDatabase::families()) {
        // Families that differ just in their foundry fall together here. The set remembers what
        // was seen, while the vector keeps the order of the database.
        const std::wstring name = FontFamilyName(family.toStdWString());
        if (!name.empty() && seen.insert(name).second)
            names.push_back(name);
    }
    return names;
}

void FillFontCombo(CComboUI* combo)
{
    if (!combo)
        return;
    // Clearing first lets the box be filled again without doubled entries. The families then go in
    // from last to first, the reverse of the database order.
    combo->RemoveAll();
    const std::vector<std::wstring> families = InstalledFontFamilies();
    for (auto it = families.crbegin(); it != families.crend(); ++it)
        AddComboLabel(combo, *it, *it);
}

void FillFontSizeCombo(CComboUI* combo)
{
    if (!combo)
        return;
    combo->RemoveAll();
    // Both ends are included, which gives 15 sizes.
    for (int size = 8; size <= 22; ++size)
        AddComboLabel(combo, std::to_wstring(size), std::wstring());
}

void GetFontFromCharFormat(const CharFormat& format, std::wstring& face, int& size, bool& bold, bool& italic,
                           bool& underline, DWORD& color)
{
    face = format.faceName;
    // Twips are twentieths of a point, and the added 5 rounds up from three quarters of a point:
    // 195 twips give 10, 194 give 9.
    size = static_cast<int>((format.heightTwips + 5) / 20);
    // The bits are independent: effects of 5 mean bold and underlined but not italic.
    bold = (format.effects & 1) != 0;
    italic = (format.effects & 2) != 0;
    underline = (format.effects & 4) != 0;
    color = format.textColor;
}

// ---- menus ---------------------------------------------------------------------------------

int CalcMenuAlign(int menuHeight, int menuWidth, POINT pt, SIZE screen)
{
    // On a 1920 × 1080 screen a menu 200 wide and 300 high at (1800, 900) would reach 2000 and
    // 1200, so it opens to the left and up. One that ends exactly on the edge still fits. Mind the
    // parameters: height stands before width.
    const bool right = pt.x + menuWidth > screen.cx;
    const bool bottom = pt.y + menuHeight > screen.cy;
    if (right && bottom)
        return kMenuAlignLeftUp;
    if (bottom)
        return kMenuAlignRightUp;
    if (right)
        return kMenuAlignLeftDown;
    return kMenuAlignRightDown;
}

int CalcMenuAlign(int menuHeight, int menuWidth, POINT pt)
{
    // This size is used just when Qt reports no primary screen.
    SIZE screen{1920, 1080};
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.cx = primary->geometry().width();
        screen.cy = primary->geometry().height();
    }
    return CalcMenuAlign(menuHeight, menuWidth, pt, screen);
}

// ---- viewing and saving pictures ------------------------------------------------------

bool ViewPictureFile(const std::wstring& path)
{
    const QString file = QString::fromStdWString(path);
    // The picture format has to be recognised too, so another kind of file is not passed on to its
    // default program.
    if (path.empty() || !QFileInfo(file).isFile() || QImageReader::imageFormat(file).isEmpty())
        return false;
    // The true returned below says that the file was handed over, not that it was shown; a failure
    // to open reaches the log alone.
    win::OpenWithDefaultApp(QFileInfo(file).absoluteFilePath().toStdString(), [](bool opened) {
        if (!opened)
            LOG(WARNING) << "ViewPictureFile: no program showed the picture";
    });
    return true;
}

std::wstring PictureSaveTarget(const std::wstring& chosen, const std::wstring& source)
{
    // With "/home/me/cat" chosen and "a.jpg" as source the result is "/home/me/cat.jpg", while a
    // chosen "cat.bmp" keeps its name. An empty result means that there is no usable file name.
    const QFileInfo picked(QString::fromStdWString(chosen));
    const QString folder = picked.absolutePath();
    QString name = picked.fileName();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return std::wstring();
    if (picked.suffix().isEmpty()) {
        // The picture's own extension, when it is a plain one.
        QString extension = QFileInfo(QString::fromStdWString(source)).suffix();
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
        // A source extension that is missing, longer than ten characters or not purely ASCII
        // letters and digits is replaced by png.
        if (!plain.match(extension).hasMatch())
            extension = QStringLiteral("png");
        name += QLatin1Char('.') + extension;
    }
    // Whatever the names hold, the copy lands in the folder the user chose.
    const QString target = QDir(folder).filePath(name);
    if (QFileInfo(target).absolutePath() != folder)
        return std::wstring();
    return target.toStdWString();
}

namespace {

// The copy is written beside the target and renamed over it once whole: a
// copy that fails (the source gone, the disk full) leaves the file it was
// to replace as it was.
bool CopyReplacing(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // readAll returns what it has even when reading breaks off, so both the error and the size are
    // checked before the target is touched.
    if (in.error() != QFileDevice::NoError || bytes.size() != in.size())
        return false;
    return WriteReplacing(to.toStdWString(), bytes);
}

} // namespace

bool SavePictureFileAs(HWND owner, const std::wstring& source)
{
    const QString from = QString::fromStdWString(source);
    if (source.empty() || !QFileInfo(from).isFile())
        return false;
    const QString suffix = QFileInfo(from).suffix();
    const std::wstring proposed = L"zelk_image" + (suffix.isEmpty() ? std::wstring(L".png") : L"." + suffix.toStdWString());
    CFileDialogEx dialog;
    dialog.SetFileName(proposed.c_str());
    dialog.SetFlags(CFileDialogEx::OFN_OVERWRITEPROMPT | CFileDialogEx::OFN_HIDEREADONLY |
                    CFileDialogEx::OFN_NOCHANGEDIR | CFileDialogEx::OFN_EXTENSIONDIFFERENT);
    static const wchar_t kFilter[] = L"图像文件(*.jpg;*.bmp;*.png;*.jpeg;*.gif)\0*.jpg;*.bmp;*.png;*.jpeg;*.gif\0";
    // The filter is a label and a pattern, each closed by a NUL, and the literal's own last NUL
    // ends the list. Passed through a std::wstring built from the pointer, it would be cut off
    // after the label.
    dialog.SetFilter(kFilter);
    dialog.m_ofn.hwndOwner = owner;
    dialog.SetTitle(L"保存图片");
    // A cancelled dialog returns false like a failed save, but writes nothing to the log.
    if (!dialog.ShowSaveFileDlg())
        return false;
    const std::wstring target = PictureSaveTarget(dialog.GetPathName(), source);
    if (target.empty()) {
        LOG(ERROR) << "[SavePictureFileAs]==>no place to save in the chosen folder";
        return false;
    }
    // The dialog asked before an existing file is replaced.
    const QString to = QString::fromStdWString(target);
    // Saving a picture onto itself counts as done, since the file is already where the user wants
    // it.
    if (QFileInfo(to).absoluteFilePath() == QFileInfo(from).absoluteFilePath())
        return true;
    if (!CopyReplacing(from, to)) {
        LOG(ERROR) << "[SavePictureFileAs]==>picture not saved";
        return false;
    }
    return true;
}

} // namespace DuiLib
