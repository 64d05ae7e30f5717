/*
 * Checks the emotion table that the data source factory hands out: codes and tip keys by
 * zero-based index, recognition of a code at the start of a text, and pictures numbered from one.
 * EmotionInfoRef requests the object for a test and gives its reference back at the end. The
 * language and picture tests read files beside the running test program, so those must be in
 * place. Pictures can be fetched only after LoadFaceImages has run.
 */
#include "DataSourceFactory.h"
#include "DataSourceTestSupport.h"
#include "ZelkEmotionInfo.h"
#include "ZelkLang.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;

namespace {

// Per-request objects are counted: the factory hands each out with one reference.
struct EmotionInfoRef {
    EmotionInfoRef()
    {
        // Starts null so that a request that writes nothing leaves info null, which the destructor
        // checks before Release.
        void* out = nullptr;
        EXPECT_EQ(factory.QueryInterface(&IID_IZelkEmotionInfo, &out), ZQ_S_OK);
        info = static_cast<IZelkEmotionInfo*>(out);
    }
    ~EmotionInfoRef()
    {
        if (info)
            info->Release();
    }
    // Release is called in the destructor's body, before members are destroyed, so the factory
    // outlives the object it gave out.
    CDataSourceFactory factory;
    IZelkEmotionInfo* info = nullptr;
};

// Follows the Linux link to the running executable, so it still gives the real folder while a
// ScopedProgramDir has another one in force.
std::wstring RealProgramDir()
{
    return Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

} // namespace

TEST(ZelkEmotionInfoTest, CodesAndTipKeysByIndex)
{
    EmotionInfoRef ref;
    IZelkEmotionInfo* info = ref.info;
    ASSERT_EQ(info->GetFaceCount(), 82);
    // Index and tip number differ by one: index 0 has f01 and index 81 has f82. With 82 faces,
    // index 82 is the first one past the end.
    const struct {
        int index;
        const wchar_t* code;
        const wchar_t* tip;
    } cases[] = {
        {0, L"/:^_^", L"immsg.faces.f01"},
        {9, L"/:H", L"immsg.faces.f10"},
        {23, L"/:'\"\"", L"immsg.faces.f24"},
        {45, L"/:8*8", L"immsg.faces.f46"},
        {81, L"/:C", L"immsg.faces.f82"},
        {82, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const wchar_t* code = info->GetFaceCode(c.index);
        const wchar_t* tip = info->GetFaceTipKey(c.index);
        if (!c.code) {
            EXPECT_EQ(code, nullptr) << c.index;
            EXPECT_EQ(tip, nullptr) << c.index;
            continue;
        }
        ASSERT_NE(code, nullptr) << c.index;
        EXPECT_STREQ(code, c.code) << c.index;
        EXPECT_STREQ(tip, c.tip) << c.index;
    }
}

TEST(ZelkEmotionInfoTest, FindsTheFaceThatBeginsAText)
{
    EmotionInfoRef ref;
    IZelkEmotionInfo* info = ref.info;
    // Every code finds its own face, also with text after it.
    for (int i = 0; i < info->GetFaceCount(); ++i) {
        // The loop also covers codes that might begin with another face's code: taking the shorter
        // one would give the wrong index here.
        const std::wstring code = info->GetFaceCode(i);
        EXPECT_EQ(info->FindFaceIndex(code.c_str()), i) << i;
        EXPECT_EQ(info->FindFaceIndex((code + L" and more").c_str()), i) << i;
    }
    const struct {
        const wchar_t* text;
        int index;
    } cases[] = {
        {L"/:Qhello", 1},
        {L"x:Q", 1}, // the first character is never compared
        {L"/:8*8!", 45},
        {L"/:(OK)", 47},
        {L"/:(OK", -1},
        {L"/:", -1},
        {L"/", -1},
        {L"", -1},
        {L"hello", -1},
        {nullptr, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info->FindFaceIndex(c.text), c.index) << (c.text ? WideToUtf8(c.text) : "null");
}

TEST(ZelkEmotionInfoTest, EveryFaceHasATipInEachShippedLanguage)
{
    EmotionInfoRef ref;
    CZelkLang lang;
    for (int language : {0, 1}) {
        ASSERT_TRUE(lang.LoadLanguage(RealProgramDir().c_str(), language)) << language;
        for (int i = 0; i < ref.info->GetFaceCount(); ++i) {
            const std::wstring key = ref.info->GetFaceTipKey(i);
            const std::wstring tip = lang.GetText(key);
            // GetText returns the key itself for an unknown key, so the comparison below catches a
            // missing entry, while this check catches one whose text is blank.
            EXPECT_FALSE(tip.empty()) << i;
            EXPECT_NE(tip, key) << "language " << language << " lacks " << WideToUtf8(key);
        }
    }
}

TEST(ZelkEmotionInfoTest, LoadsTheShippedPicturesBesideTheProgram)
{
    EmotionInfoRef ref;
    IZelkEmotionInfo* info = ref.info;
    EXPECT_EQ(info->GetFaceDir(), RealProgramDir() + L"/faces");
    EXPECT_EQ(info->GetFaceImage(1), nullptr) << "nothing before loading";
    info->LoadFaceImages();
    for (int number = 1; number <= info->GetFaceCount(); ++number) {
        const QImage* image = info->GetFaceImage(number);
        ASSERT_NE(image, nullptr) << number;
        EXPECT_EQ(image->size(), QSize(24, 24)) << number;
    }
    EXPECT_EQ(info->GetFaceImage(0), nullptr);
    EXPECT_EQ(info->GetFaceImage(83), nullptr);
    // Faces are told apart by their pictures, not only by their codes.
    EXPECT_NE(*info->GetFaceImage(1), *info->GetFaceImage(2));
}

TEST(ZelkEmotionInfoTest, MissingOrBrokenPicturesStayAbsentAndLoadedOnesStay)
{
    ScopedProgramDir dir;
    std::filesystem::create_directories(dir.file("faces"));
    const std::filesystem::path shipped = std::filesystem::path(WideToUtf8(RealProgramDir())) / "faces";
    std::filesystem::copy_file(shipped / "1.gif", dir.file("faces/1.gif"));
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the pictures are loaded.
    std::ofstream(dir.file("faces/2.gif")) << "not a picture";

    EmotionInfoRef ref;
    IZelkEmotionInfo* info = ref.info;
    EXPECT_EQ(info->GetFaceDir(), dir.wpath() + L"/faces");
    info->LoadFaceImages();
    QImage* first = info->GetFaceImage(1);
    ASSERT_NE(first, nullptr);
    // Picture 2 has a file that cannot be decoded and picture 3 has no file; both must read as
    // null.
    EXPECT_EQ(info->GetFaceImage(2), nullptr);
    EXPECT_EQ(info->GetFaceImage(3), nullptr);

    // A second load fills the gaps and keeps what it had.
    std::filesystem::copy_file(shipped / "5.gif", dir.file("faces/1.gif"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(shipped / "3.gif", dir.file("faces/3.gif"));
    // A copy of the pixels is needed because 1.gif now holds another picture: a reload into the
    // same object would pass the pointer check but not the comparison.
    const QImage before = *first;
    info->LoadFaceImages();
    EXPECT_EQ(info->GetFaceImage(1), first);
    EXPECT_EQ(*info->GetFaceImage(1), before);
    EXPECT_NE(info->GetFaceImage(3), nullptr);
}

TEST(ZelkEmotionInfoTest, ObjectsAreCountedPerRequest)
{
    EmotionInfoRef a;
    EmotionInfoRef b;
    EXPECT_NE(a.info, b.info);
    // The count goes from 1 to 2 and back to 1; that last reference is released by the destructor
    // of a.
    EXPECT_EQ(a.info->AddRef(), 2);
    EXPECT_EQ(a.info->Release(), 1);
}
