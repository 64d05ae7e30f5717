// The message store as the client gets it: through the loaded library's export,
// with records crossing the library boundary.
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkImmsgDB.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quarn;

// Saves one message and reads it back through the interface alone, so strings, byte content and id
// lists are all passed between the test program and the library.
TEST(ImmsgDBExportTest, OneStoreServesEveryHolder)
{
    const ZQueryInterfaceFunc query = LoadDataSource();
    ASSERT_NE(query, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(query(&IID_IZelkImmsgDB, &first), ZQ_S_OK);
    ASSERT_EQ(query(&IID_IZelkImmsgDB, &second), ZQ_S_OK);
    EXPECT_EQ(first, second);

    std::string dir = (std::filesystem::temp_directory_path() / "immsg-export-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer,
    // and dir holds the real path afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    auto* store = static_cast<IZelkImmsgDB*>(first);
    ASSERT_EQ(store->OpenDB((dir + "/immsgexe.db").c_str()), 1);

    ChatMessage m;
    m.msg_idx = 1.5;
    m.msg_gid = "g1";
    m.sendTime = 1600000000;
    const std::string content = R"({"content":[{"type":0,"text":"hi"}]})";
    m.content.assign(content.begin(), content.end());
    m.atMemberIdList = {7, 8};
    ASSERT_TRUE(store->SaveMessageList({0, 7}, {m}));
    ChatMessageList page;
    // Index 1.5 lies below the bound of 100.0, so the message falls within the page of at most 10.
    ASSERT_TRUE(store->GetMessagesBefore({0, 7}, 100.0, 10, false, page));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].msg_gid, "g1");
    EXPECT_EQ(page[0].content, m.content);
    EXPECT_EQ(page[0].atMemberIdList, m.atMemberIdList);

    // Close before the folder goes, as the store still has its file open there.
    EXPECT_TRUE(store->CloseDB());
    std::filesystem::remove_all(dir);
}
