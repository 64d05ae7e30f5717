// Every picture the chat page and its records name is installed in the
// program folder and decodes: a missing one shows as a broken picture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

#include <string>
#include <vector>

TEST(ChatPagePicturesTest, PicturesTheRecordsNameAreInstalled)
{
    // The test programs are built into the program folder; they may run from
    // anywhere.
    const QDir programDir(QCoreApplication::applicationDirPath());
    std::vector<std::string> pictures = {"images/loadingImage.gif", "images/urllinkpic.png", "images/recvfailure.png",
                                         "images/recvinvalid.png"};
    // The composer offers faces 1 to 100.
    for (int n = 1; n <= 100; ++n)
        pictures.push_back("html/images/face/" + std::to_string(n) + ".png");
    for (const std::string& picture : pictures) {
        QImageReader reader(programDir.absoluteFilePath(QString::fromStdString(picture)));
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << picture << ": " << reader.errorString().toStdString();
    }
    QImageReader loading(programDir.absoluteFilePath(QStringLiteral("images/loadingImage.gif")));
    EXPECT_TRUE(loading.supportsAnimation());
    EXPECT_GT(loading.imageCount(), 1);
}
