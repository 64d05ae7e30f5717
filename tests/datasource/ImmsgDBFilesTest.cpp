/*
 * Runs the store's file-related records through real saves, reads, updates and deletes: picture
 * paths, transfer paths, a session's file list, unfinished send records, upload records and a
 * conversation's file rows. Each test works on the fixture's m_db and checks both what the calls
 * return and what the tables hold, through HasTable, Count and Scalar. Most tests begin before the
 * table in question exists, so the order of calls within a test matters: a first read or delete
 * shows what a missing table gives. Identifiers containing quotes are passed in to show that they
 * match as plain text.
 */
#include "ImmsgDBTestSupport.h"

using namespace Quarn;
using namespace Quarn::testing;

namespace {

using ImmsgDBFilesTest = ImmsgDBTest;

// Builds a row for session type 1 and key 200, the pair the session tests ask for. idx sets both
// the row number and the name, so Record(3, ...) is "report 3.pdf"; two records may share fileId
// and still be two rows. bIsComplety and bIsUpload keep FileInfo's own defaults.
FileInfo Record(int idx, const std::string& fileId)
{
    FileInfo f;
    f.szFileID = fileId;
    f.szFullFileName = "/home/u/Files/report " + std::to_string(idx) + ".pdf";
    f.szMD5 = "d41d8cd98f00b204e9800998ecf8427e";
    f.szToName = "Bob";
    f.llSendTime = 1600000000;
    f.nFileIdx = idx;
    f.llFileSize = 1234;
    f.nKey = 200;
    f.nSessionType = 1;
    return f;
}

} // namespace

TEST_F(ImmsgDBFilesTest, PictureFilesByIdentifierAndByFileIdentifier)
{
    EXPECT_TRUE(m_db.SetImageAssociated(10025, "img-1", "/cache/a.png"));
    EXPECT_TRUE(HasTable("tb_image_assoctated_prefix_10025"));
    EXPECT_EQ(m_db.GetImageAssociated(10025, "img-1"), "/cache/a.png");
    // A second path for the same identifier replaces the first instead of failing or adding a
    // second answer.
    EXPECT_TRUE(m_db.SetImageAssociated(10025, "img-1", "/cache/b.png"));
    EXPECT_EQ(m_db.GetImageAssociated(10025, "img-1"), "/cache/b.png");
    EXPECT_EQ(m_db.GetImageAssociated(10025, "img-2"), "");

    EXPECT_TRUE(m_db.SetImageTemp(10025, "file-1", "/cache/it's.png"));
    EXPECT_TRUE(HasTable("tb_image_temp_prefix_10025"));
    EXPECT_EQ(m_db.GetImageTemp(10025, "file-1"), "/cache/it's.png");

    // Identifiers come from peers: quotes are just characters.
    const std::string hostile = "x' OR '1'='1";
    EXPECT_TRUE(m_db.SetImageAssociated(10025, hostile, "/cache/h.png"));
    EXPECT_EQ(m_db.GetImageAssociated(10025, hostile), "/cache/h.png");
    EXPECT_EQ(m_db.GetImageAssociated(10025, "img-1"), "/cache/b.png");

    // Starts capturing only here, so the two lines counted below come from the two reads for
    // 10026, one each. Reading must not create the missing table either.
    LogCapture log;
    EXPECT_EQ(m_db.GetImageAssociated(10026, "img-1"), "");
    EXPECT_EQ(m_db.GetImageTemp(10026, "file-1"), "");
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_FALSE(HasTable("tb_image_assoctated_prefix_10026"));
}

TEST_F(ImmsgDBFilesTest, TransferRecordsFindTheLocalFileOfAMessage)
{
    // Starts as true so that the false below proves the call wrote to it. Nothing has been saved
    // at this point.
    bool found = true;
    EXPECT_EQ(m_db.GetFileTransferRecord("m1", &found), L"");
    EXPECT_FALSE(found);

    // Non-ASCII characters and both kinds of quote in one path: it has to survive the conversion
    // from wide text to the database and back unchanged.
    const std::wstring name = L"/home/u/下载/it's \"q\".txt";
    ASSERT_TRUE(m_db.SaveFileTransferRecord("m1", name.c_str()));
    EXPECT_EQ(m_db.GetFileTransferRecord("m1", &found), name);
    EXPECT_TRUE(found);

    // The table answers, so found is set although no row matched.
    found = false;
    EXPECT_EQ(m_db.GetFileTransferRecord("' OR '1'='1", &found), L"");
    EXPECT_TRUE(found);

    ASSERT_TRUE(m_db.SaveFileTransferRecord("m1", L"/other"));
    EXPECT_EQ(m_db.GetFileTransferRecord("m1", &found), L"/other");
    EXPECT_EQ(Count("tb_file_transfer_info"), 1);
}

TEST_F(ImmsgDBFilesTest, FileRecordsOfASession)
{
    ScopedTimeZone tz(kZoneWithDst);
    FileInfo big = Record(3, "fid-a");
    // 5368709120 bytes, above the 4294967295 that 32 bits can hold. The LL matters: with plain int
    // factors the product itself would overflow before it was assigned.
    big.llFileSize = 5LL * 1024 * 1024 * 1024; // beyond 32 bits
    big.llSendTime = 1593561600;               // summer
    big.bIsComplety = true;
    ASSERT_TRUE(m_db.SaveFileInfo(big));
    // The table name puts the session type before the key (1_200), while GetFileInfo and its
    // siblings take the key first (200, 1). Swapping them reaches another table.
    EXPECT_TRUE(HasTable("tb_fiel_info_prefix_1_200"));
    ASSERT_TRUE(m_db.SaveFileInfo(Record(5, "fid-a")));
    ASSERT_TRUE(m_db.SaveFileInfo(Record(4, "it's")));

    FileInfo r;
    // Rows 3 and 5 both carry fid-a; the lookup is expected to give row 3, the one whose size,
    // time and completion flag were set above.
    ASSERT_TRUE(m_db.GetFileInfo(200, 1, "fid-a", r));
    EXPECT_EQ(r.nFileIdx, 3);
    EXPECT_EQ(r.llFileSize, big.llFileSize);
    EXPECT_EQ(r.llSendTime, big.llSendTime);
    EXPECT_EQ(r.szFullFileName, big.szFullFileName);
    EXPECT_EQ(r.szMD5, big.szMD5);
    EXPECT_EQ(r.szToName, "Bob");
    EXPECT_EQ(r.nKey, 200);
    EXPECT_EQ(r.nSessionType, 1);
    EXPECT_TRUE(r.bIsComplety);
    // Record does not set bIsUpload, yet the row is expected to read back as true.
    EXPECT_FALSE(r.bIsUpload == false);

    const std::vector<FileInfo> list = m_db.GetFileInfoList(200, 1);
    ASSERT_EQ(list.size(), 2u); // one per file identifier
    // Three rows are stored, but row 5 repeats fid-a and is left out: the list is row 3, then row
    // 4 with "it's".
    EXPECT_EQ(list[0].nFileIdx, 3);
    EXPECT_EQ(list[1].szFileID, "it's");

    // Saving the same number replaces the row.
    FileInfo again = Record(3, "fid-b");
    ASSERT_TRUE(m_db.SaveFileInfo(again));
    // Still three: row 3 now holds fid-b, row 4 "it's" and row 5 fid-a. The row number is the key,
    // not the file identifier.
    EXPECT_EQ(Count("tb_fiel_info_prefix_1_200"), 3);

    // Writes a flag value other than 0 or 1 directly, since SaveFileInfo takes a FileInfo. A
    // stored 2 must read as true.
    ASSERT_TRUE(m_db.ExecuteSQL("UPDATE tb_fiel_info_prefix_1_200 SET bIsUpload = 2 WHERE nFileIdx = 4"));
    FileInfo odd;
    ASSERT_TRUE(m_db.GetFileInfo(200, 1, "it's", odd));
    EXPECT_TRUE(odd.bIsUpload);

    FileInfo untouched;
    // A lookup without a match must leave the caller's object as it was, so the marker text has to
    // survive.
    untouched.szToName = "keep";
    EXPECT_FALSE(m_db.GetFileInfo(200, 1, "none", untouched));
    EXPECT_EQ(untouched.szToName, "keep");

    FileInfo negative = Record(9, "neg");
    negative.llSendTime = -1;
    EXPECT_FALSE(m_db.SaveFileInfo(negative));
}

TEST_F(ImmsgDBFilesTest, CompletionAndDeletion)
{
    // With no table yet, the update fails and makes none, and the list is simply empty. The delete
    // succeeds with nothing to remove, and after it the table exists.
    EXPECT_FALSE(m_db.UpdateFileInfo(200, 1, "fid-a", true));
    EXPECT_FALSE(HasTable("tb_fiel_info_prefix_1_200"));
    EXPECT_TRUE(m_db.GetFileInfoList(200, 1).empty());
    EXPECT_TRUE(m_db.DeleteFileInfo(200, 1, "fid-a", false));
    EXPECT_TRUE(HasTable("tb_fiel_info_prefix_1_200"));

    ASSERT_TRUE(m_db.SaveFileInfo(Record(3, "fid-a")));
    ASSERT_TRUE(m_db.SaveFileInfo(Record(5, "fid-a")));
    ASSERT_TRUE(m_db.SaveFileInfo(Record(6, "fid-b")));
    EXPECT_TRUE(m_db.UpdateFileInfo(200, 1, "fid-a", true));
    FileInfo r;
    ASSERT_TRUE(m_db.GetFileInfo(200, 1, "fid-a", r));
    EXPECT_TRUE(r.bIsComplety);
    EXPECT_FALSE(m_db.UpdateFileInfo(200, 1, "unknown", true));

    // Pasted into the statement, this identifier would match every row. As a value it matches
    // none, which still counts as success, and all three rows stay.
    EXPECT_TRUE(m_db.DeleteFileInfo(200, 1, "' OR '1'='1", false));
    EXPECT_EQ(Count("tb_fiel_info_prefix_1_200"), 3);
    // Removes every row of the identifier, here 3 and 5, leaving only row 6 with fid-b.
    EXPECT_TRUE(m_db.DeleteFileInfo(200, 1, "fid-a", false));
    EXPECT_EQ(Count("tb_fiel_info_prefix_1_200"), 1);
    // With the last argument true the remaining fid-b row goes too, although its identifier is not
    // the one passed.
    EXPECT_TRUE(m_db.DeleteFileInfo(200, 1, "", true));
    EXPECT_EQ(Count("tb_fiel_info_prefix_1_200"), 0);
}

TEST_F(ImmsgDBFilesTest, SendRecordsOfAMessageBeingSent)
{
    EXPECT_TRUE(m_db.CreateSendTxtPicParamTable(7));
    EXPECT_TRUE(HasTable("tb_sendtxtPicparamtable__7"));
    EXPECT_FALSE(m_db.CreateSendTxtPicParamTable(7));

    // Already holds an entry under "a", to show how the list call treats a map that is not empty.
    // Table 7 exists but has no rows, so the call returns false and leaves the map alone.
    std::map<std::string, std::string> records{{"a", "mine"}};
    EXPECT_FALSE(m_db.GetSendTxtPicParamList(7, records));
    EXPECT_EQ(records.size(), 1u);

    const int32_t table = 52301;
    const std::string json = R"({"szText":"it's","rImageList":[]})";
    EXPECT_TRUE(m_db.SetSendTxtPicParam(table, "a", "first"));
    EXPECT_TRUE(m_db.SetSendTxtPicParam(table, "a", json));
    EXPECT_TRUE(m_db.SetSendTxtPicParam(table, "b'; DROP TABLE x; --", "other"));
    EXPECT_TRUE(m_db.GetSendTxtPicParamList(table, records));
    EXPECT_EQ(records.size(), 2u);
    // The table's record for "a" is the JSON text, but the caller's entry wins: the list call only
    // adds keys that the map lacks. That is why two records and one old entry give a size of 2.
    EXPECT_EQ(records["a"], "mine");
    EXPECT_EQ(records["b'; DROP TABLE x; --"], "other");

    std::string record = "unchanged";
    EXPECT_FALSE(m_db.GetSendTxtPicParam(table, "zzz", record));
    EXPECT_EQ(record, "unchanged");
    EXPECT_TRUE(m_db.GetSendTxtPicParam(table, "a", record));
    // The second save under "a" replaced "first", so the single lookup returns the JSON with its
    // quotes intact.
    EXPECT_EQ(record, json);

    EXPECT_TRUE(m_db.DeleteSendTxtPicParam(table, "' OR '1'='1"));
    EXPECT_EQ(Count("tb_sendtxtPicparamtable__52301"), 2);
    EXPECT_TRUE(m_db.DeleteSendTxtPicParam(table, "a"));
    EXPECT_EQ(Count("tb_sendtxtPicparamtable__52301"), 1);

    // Any send-record operation makes its table first.
    EXPECT_FALSE(m_db.GetSendTxtPicParam(9, "a", record));
    EXPECT_TRUE(HasTable("tb_sendtxtPicparamtable__9"));
}

TEST_F(ImmsgDBFilesTest, UploadRecords)
{
    // Filled beforehand so that a miss can be seen to leave both outputs untouched.
    std::string url = "u0", file = "f0";
    EXPECT_FALSE(m_db.GetFileUploadRecord("m1", url, file));
    EXPECT_EQ(url, "u0");
    EXPECT_EQ(file, "f0");

    ASSERT_TRUE(m_db.SaveFileUploadRecord("m1", "group1/M00/it's", "/home/u/a.txt"));
    ASSERT_TRUE(m_db.SaveFileUploadRecord("m1", "group1/M00/b", "/home/u/b.txt"));
    // One row per message: the second save replaces both the url and the file of the first.
    EXPECT_EQ(Count("tb_file_upload_info"), 1);
    ASSERT_TRUE(m_db.GetFileUploadRecord("m1", url, file));
    EXPECT_EQ(url, "group1/M00/b");
    EXPECT_EQ(file, "/home/u/b.txt");
    EXPECT_FALSE(m_db.GetFileUploadRecord("' OR '1'='1", url, file));
}

// A store written when a conversation's file rows were keyed by the file's
// name: opening it keeps every row, keyed by its message from then on (the
// newest row of a message wins), and two same-named files are two rows.
TEST_F(ImmsgDBFilesTest, FileRowsAreKeyedByTheirMessageAfterTheUpgrade)
{
    // The tables of that time, written before the store is opened again.
    ASSERT_TRUE(m_db.ExecuteSQL("DROP TABLE IF EXISTS tb_chat_file_version"));
    // In this layout fid, the file's name, is the primary key, path holds the message identifier
    // and name holds the local path. Two files of the same name could therefore not both be kept.
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE [chat_file_0_42] ([fid] VARCHAR(512) PRIMARY KEY, [name] "
                                "VARCHAR(256), [path] VARCHAR(512), [ttype] INTEGER NOT NULL, "
                                "[associated_type] INTEGER NOT NULL, [local_time] DATETIME)"));
    // Message m1 has two rows, a.txt.tmp and the later a.txt. local_time is not set, so the later
    // insert is what makes a.txt the newest; three rows become two after the open.
    ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO chat_file_0_42 (fid, name, path, ttype, associated_type) VALUES "
                                "('a.txt.tmp', '/in/a.txt.tmp', 'm1', 1, 1), ('b.txt', '/out/b.txt', 'm2', 2, 1), "
                                "('a.txt', '/in/a.txt', 'm1', 1, 1)"));
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const auto row = [this](const std::string& messageId) {
        ChatFileKey key;
        key.k0 = 0;
        key.k1 = 42;
        key.path = messageId;
        ChatFile file;
        return m_db.GetChatFileByPath(key, file) ? file.first : std::string("<none>");
    };
    EXPECT_EQ(row("m1"), "/in/a.txt");
    EXPECT_EQ(row("m2"), "/out/b.txt");
    EXPECT_EQ(Count("chat_file_0_42"), 2);

    const struct {
        const char* messageId;
        const char* path;
    } sameName[] = {{"m3", "/out/first/c.txt"}, {"m4", "/out/second/c.txt"}};
    for (const auto& f : sameName) {
        ChatFileKey key;
        key.k0 = 0;
        key.k1 = 42;
        key.path = f.messageId;
        ChatFile file;
        file.first = "c.txt";
        file.second = f.path;
        file.ttype = 2;
        file.associated_type = 1;
        ASSERT_TRUE(m_db.SaveChatFile(key, file));
    }
    for (const auto& f : sameName)
        EXPECT_EQ(row(f.messageId), f.path);

    // Opened again, the step is not done twice.
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    // The two upgraded rows plus m3 and m4. A repeated upgrade must neither drop the new rows nor
    // add a second line to tb_chat_file_version.
    EXPECT_EQ(Count("chat_file_0_42"), 4);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tb_chat_file_version"), "1");
}
