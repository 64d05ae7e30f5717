// The update description file's bytes: the encoding both sides must agree on
// without any other channel, held against bytes written down here.
#include <ZelkSlice/UpdateRecordCodec.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Zelk::UpdateRecordCodec;

// The same element type as Ice::ByteSeq, so encoder output can be stored and compared directly.
typedef std::vector<unsigned char> Bytes;

// Takes the left side by value, so a chain of pieces grows in the order written and leaves its
// named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds no size byte: callers put it in the literal, as in "\x06router". A literal ends at its
// first zero byte, so zeros have to come from Bytes.
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Repeat(unsigned char c, size_t n)
{
    return Bytes(n, c);
}

Zelk::ClientVersionInfo Version(const std::string& version, const std::string& text1 = std::string())
{
    Zelk::ClientVersionInfo v;
    v.packageId = 7;
    v.version = version;
    v.serverText1 = text1;
    // Four different bytes, so that a wrong byte order shows: the low byte goes first, giving 04
    // 03 02 01.
    v.packageSize = 0x01020304;
    return v;
}

// packageId 7, then the version text, then text1, four empty texts around a
// size of 0x01020304, and an empty forceUpdate.
Bytes VersionBytes(const Bytes& version, const Bytes& text1 = Bytes{0x00})
{
    // Integers take four bytes, low byte first. Both parameters must already carry their size
    // prefix; the default text1 is the single zero of an empty text.
    return Bytes{0x07, 0, 0, 0} + version + text1 + Bytes{0x00, 0x00} + Bytes{0x04, 0x03, 0x02, 0x01} +
           Bytes{0x00, 0x00, 0x00};
}

Zelk::HttpClientUpdateInfo Http(const Zelk::ClientVersionInfo& version)
{
    Zelk::HttpClientUpdateInfo h;
    h.version = version;
    h.dataRoot = "/d";
    h.installPath = "";
    return h;
}

TEST(UpdateRecordCodecTest, RecordsAreWrittenByteForByte)
{
    struct Case {
        const char* name;
        Bytes written;
        Bytes expected;
    };
    Zelk::UpgradeDescription upgrade;
    upgrade.version = Version("v1.2.3.4");
    upgrade.routerIdentity.name = "router";
    upgrade.routerIdentity.category = "G";
    upgrade.host = "h";
    // 4064 is 0x0FE0, written as E0 0F 00 00.
    upgrade.port = 4064;
    // Built out of order: the file holds the keys in ascending byte order.
    upgrade.context["b"] = "2";
    // Upper case sorts first by byte value: B is 0x42, a is 0x61, b is 0x62. An order that ignored
    // case would not put B in front of a.
    upgrade.context["B"] = "3";
    upgrade.context["a"] = "1";
    upgrade.certFile = "c";
    upgrade.keyFile = "k";
    upgrade.dataRoot = "/根";
    upgrade.installPath = "/p";
    // Copied once the other fields are set, so the two records differ only in their context.
    Zelk::UpgradeDescription noContext = upgrade;
    noContext.context.clear();

    Zelk::DfsClientUpdateInfo dfs;
    dfs.version = Version("");
    dfs.dfsServer.token = "t";
    Zelk::DfsServerAddr server;
    server.host = "s";
    server.port = 1;
    dfs.dfsServer.servers.push_back(server);
    dfs.installPath = "/p";

    const Bytes upgradeTail = Text("\x06router") + Text("\x01G") + Text("\x01h") + Bytes{0xE0, 0x0F, 0, 0};
    // Sizes count bytes, not characters: the slash is one and 根 is three in UTF-8, hence 4. The
    // literal "\x01" "c" is split because c is a hex digit and would otherwise be read as part of
    // the escape.
    const Bytes paths = Text("\x01" "c") + Text("\x01k") + Bytes{0x04} + Text("/根") + Text("\x02/p");
    // The size form changes between 254 and 255: 254 is the single byte FE, while 255 is the
    // marker FF followed by FF 00 00 00. Sequences and maps start with their element count in the
    // same way.
    const Case cases[] = {
        {"254-byte text: one size byte", UpdateRecordCodec::Encode(Http(Version(std::string(254, 'x')))),
         VersionBytes(Bytes{0xFE} + Repeat('x', 254)) + Text("\x02/d") + Bytes{0x00}},
        {"255-byte text: 255 and the length as an int",
         UpdateRecordCodec::Encode(Http(Version("", std::string(255, 'y')))),
         VersionBytes(Bytes{0x00}, Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00} + Repeat('y', 255)) + Text("\x02/d") +
             Bytes{0x00}},
        {"empty texts and an empty context are one zero byte each", UpdateRecordCodec::Encode(noContext),
         VersionBytes(Text("\x08v1.2.3.4")) + upgradeTail + Bytes{0x00} + paths},
        {"the context in ascending key order", UpdateRecordCodec::Encode(upgrade),
         VersionBytes(Text("\x08v1.2.3.4")) + upgradeTail + Bytes{0x03} + Text("\x01" "B\x01" "3") +
             Text("\x01" "a\x01" "1") + Text("\x01" "b\x01" "2") + paths},
        {"servers as a sequence, the reserved text empty", UpdateRecordCodec::Encode(dfs),
         VersionBytes(Bytes{0x00}) + Text("\x01t") + Bytes{0x01} + Text("\x01s") + Bytes{0x01, 0, 0, 0} +
             Bytes{0x00} + Text("\x02/p")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(UpdateRecordCodecTest, TheReaderGivesBackWhatTheWriterWrote)
{
    Zelk::UpgradeDescription written;
    // 300 characters, like the 512 of the signature below, need the five-byte size, so the reader
    // meets both forms in one record.
    written.version = Version("v5.0.0.2", std::string(300, 'n'));
    written.version.forceUpdate = "1";
    written.routerIdentity.name = "router";
    written.routerIdentity.category = "Glacier2-SSL";
    written.host = "127.0.0.1";
    written.port = 14064;
    written.context["DeviceID"] = "101";
    written.context["Signature"] = std::string(512, 's');
    written.certFile = "/data/db/certs/cacert.pem";
    written.keyFile = "/data/db/certs/priv.pem";
    written.dataRoot = "/data";
    written.installPath = "/程序";
    const Ice::ByteSeq bytes = UpdateRecordCodec::Encode(written);

    // Read back, every member is as written: it encodes to the same bytes.
    Zelk::UpgradeDescription read;
    ASSERT_TRUE(UpdateRecordCodec::Decode(bytes, read));
    // Comparing encodings covers all the encoded members at once, and the sorted context makes the
    // bytes repeatable.
    EXPECT_EQ(UpdateRecordCodec::Encode(read), bytes);
    EXPECT_EQ(read.installPath, "/程序");
    EXPECT_EQ(read.context, written.context);

    // Bytes after the record are not looked at.
    Ice::ByteSeq longer = bytes;
    longer.push_back(0x42);
    ASSERT_TRUE(UpdateRecordCodec::Decode(longer, read));
    EXPECT_EQ(UpdateRecordCodec::Encode(read), bytes);

    // Cut anywhere inside, the record does not decode.
    for (size_t cut : {size_t(0), size_t(1), size_t(4), bytes.size() / 2, bytes.size() - 1}) {
        std::string error;
        Zelk::UpgradeDescription partial;
        EXPECT_FALSE(UpdateRecordCodec::Decode(Ice::ByteSeq(bytes.begin(), bytes.begin() + cut), partial, &error))
            << cut;
        EXPECT_FALSE(error.empty());
    }
    // A size that runs far past the end.
    Ice::ByteSeq huge = {0x07, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'v'};
    EXPECT_FALSE(UpdateRecordCodec::Decode(huge, read));
}

} // namespace
