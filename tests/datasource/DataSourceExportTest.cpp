// Loads the real shared library from the program folder, as the client does.
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkEmotionInfo.h>
#include <ZelkDataSource/IZelkIni.h>
#include <ZelkDataSource/IZelkShareData.h>

#include <gtest/gtest.h>

using namespace Quarn;

// Asks for each known identifier through the real export and then for one made-up identifier. Only
// the IZelkIni and IZelkEmotionInfo objects are released here; the others are left alone because
// they are not counted per request.
TEST(DataSourceExportTest, AnswersEveryIdentifierThroughTheExport)
{
    const ZQueryInterfaceFunc query = LoadDataSource();
    ASSERT_NE(query, nullptr) << dlerror();

    const struct {
        const char* name;
        const GUID* iid;
        bool built;
    } rows[] = {
        {"IZelkEmotionInfo", &IID_IZelkEmotionInfo, true},
        {"IZelkLanguage", &IID_IZelkLanguage, true},
        {"IZelkIni", &IID_IZelkIni, true},
        {"IZelkShareData", &IID_IZelkShareData, true},
        {"IZelkRoster", &IID_IZelkRoster, true},
        {"IZelkLoginDB", &IID_IZelkLoginDB, true},
        {"IZelkConfigDB", &IID_IZelkConfigDB, true},
        {"IZelkImmsgDB", &IID_IZelkImmsgDB, true},
        {"IZelkAppManager", &IID_IZelkAppManager, true},
        {"IZelkMsgReportDB", &IID_IZelkMsgReportDB, true},
    };
    for (const auto& row : rows) {
        // Starting from null in each round means a non-null value can only have been written by
        // this query.
        void* out = nullptr;
        const ZRESULT rc = query(row.iid, &out);
        EXPECT_EQ(rc, row.built ? ZQ_S_OK : ZQ_E_NOINTERFACE) << row.name;
        EXPECT_EQ(out != nullptr, row.built) << row.name;
        // The rows hold addresses of the IID constants, so comparing pointers is enough to pick
        // out a row. Release returning 0 shows that the query handed over exactly one reference.
        if (row.iid == &IID_IZelkIni && out) {
            EXPECT_EQ(static_cast<IZelkIni*>(out)->Release(), 0);
        }
        if (row.iid == &IID_IZelkEmotionInfo && out) {
            EXPECT_EQ(static_cast<IZelkEmotionInfo*>(out)->Release(), 0);
        }
    }

    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The pointer 0x1 is only compared, never dereferenced. A refused query must leave it as it
    // was, not reset it to null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(query(&unknown, &out), static_cast<ZRESULT>(0x80004002u));
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST(DataSourceExportTest, SecondLoadSharesTheSingletons)
{
    IZelkShareData* first = nullptr;
    IZelkShareData* second = nullptr;
    QueryDataSource(LoadDataSource(), IID_IZelkShareData, first);
    QueryDataSource(LoadDataSource(), IID_IZelkShareData, second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Writing through one pointer and reading through the other shows shared state as well as
    // equal addresses.
    first->SetUserId(42);
    EXPECT_EQ(second->GetUserId(), 42);
}

TEST(DataSourceExportTest, ExportsNothingElse)
{
    ASSERT_NE(LoadDataSource(), nullptr) << dlerror();
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so
    // LoadDataSource has to succeed first.
    void* lib = dlopen((DataSourceProgramDir() + kDataSourceLibraryName).c_str(),
                       RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    // dlsym needs the mangled names. These two stand for CDataSourceFactory::Instance() and
    // Utf8ToWide(const std::string&), which the library uses internally and must keep out of its
    // visible symbols.
    EXPECT_EQ(dlsym(lib, "_ZN5Quarn18CDataSourceFactory8InstanceEv"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN5Quarn10Utf8ToWideERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);
}

TEST(DataSourceExportTest, MissingLibraryGivesNoExport)
{
    EXPECT_EQ(LoadDataSource("/nonexistent/"), nullptr);
    IZelkShareData* member = nullptr;
    // A null export must not be called: the member that was null before stays null, so callers can
    // test the member alone.
    QueryDataSource(nullptr, IID_IZelkShareData, member);
    EXPECT_EQ(member, nullptr);
}

TEST(DataSourceExportTest, ConfigurationStoreBindsTheLibraryItself)
{
    IZelkConfigDB* config = nullptr;
    QueryDataSource(LoadDataSource(), IID_IZelkConfigDB, config);
    ASSERT_NE(config, nullptr);
    // Not opened: the defaults are worked out from the program folder.
    EXPECT_EQ(config->GetLoginVoicePath(), DataSourceProgramDir() + "sound/userlogin.wav");
    EXPECT_EQ(config->GetFontSize(), 14);
}
