/*
 * Checks the conversions between clipboard HTML, picture markers such as /p["path"] and lists of
 * pieces, where a piece pairs a kind (0 for text, p for a picture, g for a GIF, c for a face) with
 * a text. The plain tests feed strings straight to the converters. The fixture tests lay out files
 * in a temporary folder first, because a marker is expected only for a file that exists and holds
 * a picture. Several tests go full circle, from pieces to an HTML block and back, or from page
 * HTML through the process-wide clipboard, so there each copy must come before its reads.
 */
#include "main/session_frame/content/ClipboardHtml.h"

#include "common/StringHelper.h"

#include <LogCapture.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Zelk;

namespace {

// Leaves out the offset lines that PiecesToHtmlFragment writes, so a test that reads a block built
// here shows that the fragment is found by its two comment marks and not by byte offsets.
std::string Block(const std::string& fragment)
{
    return "Version:0.9\r\n<html><body>\r\n<!--StartFragment-->" + fragment + "<!--EndFragment-->\r\n</body></html>";
}

std::wstring W(const QString& text)
{
    return text.toStdWString();
}

class ClipboardHtmlTest : public ::testing::Test {
protected:
    // Each test gets its own folder with a GIF, a PNG whose name holds a space, a face under
    // html/images/face, and a .png file that holds plain text. An ASSERT that fails here ends the
    // setup, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("Pics"));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("html/images/face"));
        for (const char* name : {"Pics/A.GIF", "Pics/my pic.png", "html/images/face/3.png"})
            ASSERT_TRUE(Picture(name));
        QFile text(m_dir.path() + "/Pics/text.png");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no picture\n");
    }

    // A small picture in the format its name says (Qt writes no GIF: that
    // one is a one-pixel GIF of its own).
    bool Picture(const QString& relative) const
    {
        const QString path = m_dir.path() + "/" + relative;
        if (!relative.endsWith("GIF", Qt::CaseInsensitive)) {
            QImage image(4, 3, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return image.save(path, "PNG");
        }
        // The data holds zero bytes, so its length must come from the array and not from strlen.
        // The literal is split before the D because D is a hex digit: joined, \x02D would be read
        // as one escape.
        static const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00"
                                   "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
        QFile file(path);
        // The array is one byte longer than the picture because of the literal's closing zero,
        // hence the minus one.
        return file.open(QIODevice::WriteOnly) && file.write(kGif, sizeof kGif - 1) == sizeof kGif - 1;
    }

    std::string Path(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }
    std::wstring WPath(const char* name) const { return W(m_dir.path() + "/" + name); }

    QTemporaryDir m_dir;
};

} // namespace

TEST(ClipboardHtml, FragmentBlockOffsets)
{
    const std::string block = PiecesToHtmlFragment({{0, L"a b"}});
    // The offsets count bytes from the start of the block. The five header lines take 13 + 20 + 18
    // + 24 + 22 = 97 bytes, which is StartHTML. The html and body line adds 14, giving 111 for
    // StartFragment. The start mark with its line end adds 22, the eight bytes of a&nbsp;b and a
    // line end add 10, giving 143 for EndFragment.
    EXPECT_EQ("Version:0.9\r\nStartHTML:00000097\r\nEndHTML:00000179\r\nStartFragment:00000111\r\n"
              "EndFragment:00000143\r\n<html><body>\r\n<!--StartFragment-->\r\na&nbsp;b\r\n<!--EndFragment-->\r\n"
              "</body>\r\n</html>",
              block);
    EXPECT_EQ(179u, block.size());

    const struct {
        ClipPiece piece;
        const char* fragment;
    } cases[] = {
        {{0, L"<b>&'\""}, "&lt;b&gt;&amp;&#39;&quot;"},
        {{0, L"a\r\nb"}, "a<br><br>b"},
        // A picture whose file is gone stays as its marker, in text.
        {{L'p', L"/no/such/file"}, "/p[&quot;/no/such/file&quot;]"},
        {{0, L"中"}, "中"},
    };
    for (const auto& c : cases) {
        const std::string out = PiecesToHtmlFragment({c.piece});
        // 22 is the start mark's 20 characters plus its line end, so start is the first byte of
        // the content.
        const size_t start = out.find("<!--StartFragment-->\r\n") + 22;
        const size_t end = out.find("\r\n<!--EndFragment-->");
        EXPECT_EQ(c.fragment, out.substr(start, end - start));
        // EndFragment points at the end mark itself, past the line end before it, hence the two
        // added to end. The eight digits are parsed so that leading zeros don't matter. Positions
        // are bytes: the single Chinese character takes three, so its block must say 133 + 3 + 2 =
        // 138.
        EXPECT_EQ(std::to_string(end + 2), std::to_string(std::stoul(out.substr(out.find("EndFragment:") + 12, 8))));
    }
}

TEST(ClipboardHtml, FragmentToText)
{
    // Rows whose names pair up pin a distinction that a tidier parser would lose: lower-case p
    // breaks a line but upper-case P doesn't, and a script is removed with its content only when
    // its tag is bare and closed. Text between table cells is joined without a separator, while a
    // new row starts a new line.
    const struct {
        const char* name;
        std::string fragment;
        const wchar_t* expected;
    } cases[] = {
        {"lower-case p breaks lines", "<p>a</p><p>b</p>", L"a\nb"},
        {"upper-case P does not", "<P>a</P><P>b</P>", L"ab"},
        {"one unescape pass", "&amp;lt;", L"&lt;"},
        {"entities", "&nbsp;&quot;&#39;&gt;&lt;&copy;", L" \"'><&copy;"},
        {"break runs collapse", "a<br><br><br>b", L"a\nb"},
        {"source line breaks mean nothing", "a\r\nb", L"ab"},
        {"script with attributes stays", "<script type=x>s</script>t", L"st"},
        {"bare upper-case script removed", "<SCRIPT>alert(1)</SCRIPT>t", L"t"},
        {"style and noscript removed", "<style>p{}</style>x<noscript>n</noscript>y", L"xy"},
        {"unclosed script ends", "<script>never closed", L"never closed"},
        {"table rows", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", L"ab\nc"},
        {"closing table alone", "x</table>y", L"xy"},
        {"lists and divs", "<ul><li>a</li><li>b</li></ul><div>c</div>", L"a\nb\nc"},
        {"unclosed tag stays text", "a<b", L"a<b"},
        {"missing picture vanishes", "a<img src=\"file:///no/such.png\">b", L"ab"},
        {"web picture vanishes", "a<IMG src=\"http://host/x.gif\">b", L"ab"},
        {"img without end", "a<img src=x", L"a<img src=x"},
        {"outer line feeds trimmed", "<br>a<br>", L"a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, HtmlFragmentToText(Block(c.fragment).c_str())) << c.name;
    // No input, no marks, and marks in the wrong order each give an empty text.
    EXPECT_EQ(L"", HtmlFragmentToText(nullptr));
    EXPECT_EQ(L"", HtmlFragmentToText("<html><body>a</body></html>"));
    EXPECT_EQ(L"", HtmlFragmentToText("<!--EndFragment--><!--StartFragment-->"));
}

TEST_F(ClipboardHtmlTest, PicturesBecomeMarkersAndBack)
{
    const std::wstring gif = WPath("Pics/A.GIF");
    // ImgTagToMarker takes what follows "<img" up to the closing bracket, hence the leading space.
    // The marker's letter tells the GIF from the PNG below.
    EXPECT_EQ(L"/g[\"" + gif + L"\"]", ImgTagToMarker(L" src=\"file://" + gif + L"\" alt=\"x\""));
    // The scheme is matched without regard to case, and %20 must turn back into the space of the
    // real file name before the file is looked up.
    EXPECT_EQ(L"/p[\"" + WPath("Pics/my pic.png") + L"\"]",
              ImgTagToMarker(L" src=\"FILE://" + W(QString::fromStdWString(WPath("Pics/my pic.png")).replace(" ", "%20")) +
                             L"\""));
    const std::wstring program = W(m_dir.path() + "/");
    // A relative face source is resolved under the html folder of the program folder. The next two
    // expectations give an empty marker, one for a face whose file doesn't exist and one for a web
    // address.
    EXPECT_EQ(L"/c[\"" + program + L"html/images/face/3.png\"]", ImgTagToMarker(L" src=\"images/face/3.png\"", program));
    EXPECT_EQ(L"", ImgTagToMarker(L" src=\"images/face/4.png\"", program));
    EXPECT_EQ(L"", ImgTagToMarker(L" src=\"https://host/a.png\"", program));

    // A page's picture copy: a name holding quotes, brackets and an ampersand
    // stays inside its one attribute and reads back as itself.
    const char* const oddName = "Pics/a\"><b onclick=\"x\">&amp;.png";
    ASSERT_TRUE(Picture(oddName));
    const std::wstring odd = WPath(oddName);
    const std::string copied = PictureCopyHtml(L"file://" + odd);
    // One opening bracket and two quotes mean a single tag with a single quoted attribute, so
    // nothing in the name has started markup of its own.
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '<'), 1) << copied;
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '"'), 2) << copied;
    ASSERT_EQ(copied.rfind("<img", 0), 0u) << copied;
    // Four characters skip "<img" and the fifth dropped one is the closing bracket, which leaves
    // the attribute part that ImgTagToMarker expects.
    EXPECT_EQ(L"/p[\"" + odd + L"\"]", ImgTagToMarker(W(QString::fromStdString(copied.substr(4, copied.size() - 5)))));

    const ClipPieces pieces{{0, L"a b\n"}, {L'p', WPath("Pics/my pic.png")}, {0, L"x"}, {L'g', gif}};
    const std::string block = PiecesToHtmlFragment(pieces);
    EXPECT_NE(std::string::npos, block.find("%20pic.png\" >"));
    // Both routes must agree: pieces written directly as marker text, and pieces written as HTML
    // and then read as text. The line feed after the first text has to survive the HTML form too.
    EXPECT_EQ(PiecesToMarkerText(pieces), HtmlFragmentToText(block.c_str()));
}

TEST(ClipboardHtml, SmallHelpers)
{
    // A percent sign without two hex digits after it stays as it is. The last row needs its three
    // escapes gathered as bytes and decoded together as UTF-8, since none of them is a character
    // alone.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } urls[] = {{L"a%41b", L"aAb"}, {L"50%", L"50%"}, {L"x%4", L"x%4"}, {L"%zz", L"%zz"}, {L"%E4%B8%AD", L"中"}};
    for (const auto& u : urls)
        EXPECT_EQ(u.out, UrlUnescape(u.in)) << u.in;

    // An empty result also stands for a missing opening or closing mark, so a caller can't tell
    // that from an empty text between them.
    EXPECT_EQ(L"path", TextBetween(L"x[\"path\"]y", L"[\"", L"\"]"));
    EXPECT_EQ(L"", TextBetween(L"x[\"path", L"[\"", L"\"]"));
    EXPECT_EQ(L"", TextBetween(L"path\"]", L"[\"", L"\"]"));
    // Only elements whose opening tag is bare go, whatever the case of the letters. The one with
    // an attribute keeps its closing tag as well.
    EXPECT_EQ(L"<b ok>keep</b>", RemoveHtmlElements(L"<B>x</b><b ok>keep</b><b>y</B>", L"b"));
    std::wstring text = L"a b\r";
    HtmlEscapeText(text);
    EXPECT_EQ(L"a&nbsp;b<br>", text);
}

TEST_F(ClipboardHtmlTest, PageSelectionGoesToTheClipboard)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(nullptr, clipboard);
    // The second image names a file that doesn't exist, so it must leave no trace in the copied
    // forms, while the first one exists and must stay.
    const std::string html = "hi there<br><img src=\"file://" + Path("Pics/A.GIF") + "\"><img src=\"file:///gone.png\">";
    // The capture has to exist before the copy, since the copy's own log lines are what the next
    // checks search.
    zelktest::LogCapture log(google::GLOG_INFO);
    ASSERT_TRUE(CopyHtmlToClipboard(html.c_str(), clipboard));
    EXPECT_EQ(std::string::npos, log.Text().find("hi there")) << "clipboard text is not logged";
    EXPECT_NE(std::string::npos, log.Text().find("AnalysisClipHtml")) << log.Text();
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(QString("hi there\n"), data->text());
    const std::string block = ClipboardHtmlBlock(data);
    // The single line feed of the text is written as two breaks. Reading the block back collapses
    // that run, so the next check sees one line feed again.
    EXPECT_NE(std::string::npos, block.find("hi&nbsp;there<br><br><IMG src=\"file:///"));
    EXPECT_EQ(L"hi there\n/g[\"" + WPath("Pics/A.GIF") + L"\"]", HtmlFragmentToText(block.c_str()));
    EXPECT_FALSE(CopyHtmlToClipboard("x", nullptr));

    QMimeData files;
    // Only the local file may come out in the list; the web address is dropped. With no HTML in
    // the data, the block asked for below is empty.
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(Path("Pics/A.GIF"))), QUrl("http://host/x")});
    const std::vector<std::wstring> list = ClipboardFileList(&files);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(WPath("Pics/A.GIF"), list[0]);
    EXPECT_TRUE(ClipboardHtmlBlock(&files).empty());
}

TEST_F(ClipboardHtmlTest, OurOwnCopiesKeepPicturesApartFromText)
{
    // A peer's text that looks like a marker is text; only img elements are
    // pictures.
    const std::string gif = Path("Pics/A.GIF");
    const std::string html = "see /p[&quot;" + gif + "&quot;]<br><img src=\"file://" + gif + "\">";
    ASSERT_TRUE(CopyHtmlToClipboard(html.c_str(), QGuiApplication::clipboard()));
    ClipPieces pieces;
    ASSERT_TRUE(GetOwnClipPieces(QGuiApplication::clipboard()->mimeData(), pieces));
    // The entities in the source decode to something spelled exactly like a marker for a file that
    // does exist. It must stay in the kind 0 piece, and only the img element gives a g piece.
    EXPECT_EQ(pieces, (ClipPieces{{0, L"see /p[\"" + WPath("Pics/A.GIF") + L"\"]\n"}, {L'g', WPath("Pics/A.GIF")}}));

    // What cannot be our own form is not read as one.
    const char* broken[] = {"not json", "{\"text\":\"a\"}", "[{\"kind\":\"x\",\"text\":\"/etc/passwd\"}]",
                            "[{\"kind\":\"p\"}]"};
    for (const char* form : broken) {
        QMimeData data;
        data.setData(kOwnPiecesMime, form);
        EXPECT_FALSE(GetOwnClipPieces(&data, pieces)) << form;
    }
    QMimeData roundTrip;
    // The face and picture paths name no file that the fixture creates, so the own form must carry
    // them as written, quotes, line feed and Chinese text included.
    const ClipPieces written{{0, L"中文 \"quoted\"\n"}, {L'c', L"/faces/1.png"}, {L'p', L"/a b.png"}};
    SetOwnClipPieces(&roundTrip, written);
    ASSERT_TRUE(GetOwnClipPieces(&roundTrip, pieces));
    EXPECT_EQ(pieces, written);
}

TEST_F(ClipboardHtmlTest, PicturePathsStayAttributeValues)
{
    // File names a peer can choose; none may add markup around its picture.
    const char* const names[] = {
        "q\"onerror=\"alert(1)", "a\"><img src=x onerror=alert(1)>", "x' onload='y", "<script>alert(1)",
        "a&quot;b",              "%22%3E%3Cb%3E",                  "a b\tc",       "line\nbreak\r",
        "中文\"名",              "&lt;img&gt;",                    "--><!--",      "\" \"",
        "%",                     "a#b?c=d",                        "'\"><svg onload=x>", "a&amp;b;c=\"d\"",
    };
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("Hostile"));
    for (const char* name : names) {
        // The names hold no slash, so each file lands directly in the Hostile folder, and the
        // added .png makes Picture write a real PNG there.
        const QString relative = QString("Hostile/") + name + ".png";
        ASSERT_TRUE(Picture(relative)) << name;
        const std::wstring path = W(m_dir.path() + "/" + relative);
        const ClipPieces pieces{{0, L"see "}, {L'p', path}};

        const std::string block = PiecesToHtmlFragment(pieces);
        const size_t start = block.find("<!--StartFragment-->\r\n") + 22;
        const std::string fragment = block.substr(start, block.find("\r\n<!--EndFragment-->") - start);
        const std::string head = "see&nbsp;<IMG src=\"file:///";
        ASSERT_EQ(fragment.compare(0, head.size(), head), 0) << fragment;
        ASSERT_EQ(fragment.substr(fragment.size() - 3), "\" >") << fragment;
        // The fragment must be the head, the URL and the three closing characters, nothing else.
        // The head is 9 + 10 + 8 = 27 characters long, so the URL is what remains after taking
        // away 30.
        const std::string url = fragment.substr(head.size(), fragment.size() - head.size() - 3);
        EXPECT_EQ(url.find_first_of("\"'<>& \t\r\n"), std::string::npos) << name << ": " << url;
        // Reading back proves that the percent sign is encoded too: a file really named
        // %22%3E%3Cb%3E would otherwise come back with quotes and brackets in its name.
        EXPECT_EQ(HtmlFragmentToPieces(block.c_str()), pieces) << name;

        // The chat page hands over its selection with the picture's URL as
        // the browser writes it; the copy keeps the picture and its name.
        QString source = QUrl::fromLocalFile(QString::fromStdWString(path)).toString(QUrl::FullyEncoded);
        const std::string html = "see <img src=\"" + source.replace("&", "&amp;").toStdString() + "\">";
        ASSERT_TRUE(CopyHtmlToClipboard(html.c_str(), QGuiApplication::clipboard()));
        ClipPieces copied;
        ASSERT_TRUE(GetOwnClipPieces(QGuiApplication::clipboard()->mimeData(), copied));
        EXPECT_EQ(copied, pieces) << name;
        // Copying from the page must give the same bytes as building the block from the pieces, so
        // both routes share one way of writing the picture's URL.
        EXPECT_EQ(ClipboardHtmlBlock(QGuiApplication::clipboard()->mimeData()), block) << name;
    }
}

TEST_F(ClipboardHtmlTest, PeerTextThatLooksLikeAMarkerStaysThatText)
{
    const std::wstring texts[] = {
        L"/p[\"/etc/hostname\"]",
        L"look: /p[\"" + WPath("Pics/my pic.png") + L"\"] here",
        L"/g[\"" + WPath("Pics/A.GIF") + L"\"]/c[\"" + WPath("html/images/face/3.png") + L"\"]",
        L"/p[\"\"] /p[\"/no/such/file\"]",
    };
    for (const std::wstring& text : texts) {
        std::wstring html = text;
        // Escaping first makes the string what a page would hold for this text: its quotes are
        // entities, and the marker look-alike only appears once they are decoded.
        HtmlEscapeText(html);
        ASSERT_TRUE(CopyHtmlToClipboard(WideToUtf8(html).c_str(), QGuiApplication::clipboard()));
        // Fetched anew after each copy, because the clipboard owns the data and the pointer may
        // become invalid when its contents change.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        EXPECT_EQ(data->text().toStdWString(), text);
        const std::string block = ClipboardHtmlBlock(data);
        EXPECT_EQ(block.find("<IMG"), std::string::npos) << block;
        // The first three texts name files that may well exist, so it is not a missing file that
        // keeps them text. One undivided piece of kind 0 must come back.
        EXPECT_EQ(HtmlFragmentToPieces(block.c_str()), (ClipPieces{{0, text}}));
        ClipPieces pieces;
        ASSERT_TRUE(GetOwnClipPieces(data, pieces));
        EXPECT_EQ(pieces, (ClipPieces{{0, text}}));
    }
}

TEST_F(ClipboardHtmlTest, FacesOnlyFromTheFaceFolderPicturesOnlyFromPictureFiles)
{
    const std::wstring program = W(m_dir.path() + "/");
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("other/images/face"));
    // The same folder tail as the program's own faces, but below another folder. Its picture must
    // come out as a p marker and not as a c marker.
    ASSERT_TRUE(Picture("other/images/face/3.png"));
    // The link lies in the face folder while its target lies outside, so a check of the path text
    // alone would accept it.
    ASSERT_TRUE(QFile::link(m_dir.path() + "/Pics/my pic.png", m_dir.path() + "/html/images/face/link.png"));
    const std::wstring face = WPath("html/images/face/3.png");
    const struct {
        const char* what;
        std::wstring src;
        std::wstring marker;
    } cases[] = {
        {"a face of the page", L"images/face/3.png", L"/c[\"" + face + L"\"]"},
        {"out of the face folder to a picture", L"images/face/../../../Pics/my%20pic.png", L""},
        {"out of the face folder to a system file", L"images/face/../../../../../../../../../../etc/hostname", L""},
        {"a link in the face folder to elsewhere", L"images/face/link.png", L""},
        {"the face by its file", L"file://" + face, L"/c[\"" + face + L"\"]"},
        {"a picture", L"file://" + WPath("Pics/my%20pic.png"), L"/p[\"" + WPath("Pics/my pic.png") + L"\"]"},
        {"an animation", L"file://" + WPath("Pics/A.GIF"), L"/g[\"" + WPath("Pics/A.GIF") + L"\"]"},
        {"a face folder of another program", L"file://" + WPath("other/images/face/3.png"),
         L"/p[\"" + WPath("other/images/face/3.png") + L"\"]"},
        {"a system file", L"file:///etc/hostname", L""},
        {"a file named like a picture that is none", L"file://" + WPath("Pics/text.png"), L""},
    };
    // Three steps up from html/images/face reach the temporary folder, so the first way out leads
    // to a PNG that does exist and is still refused. Given by its file address, the same PNG is
    // accepted as a picture: what counts is the form of the source together with where it really
    // leads.
    for (const auto& c : cases)
        EXPECT_EQ(ImgTagToMarker(L" src=\"" + c.src + L"\"", program), c.marker) << c.what;
}
