#include <QApplication>
#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Like the client, no shared GL context up front: the browser layer makes
    // it when the first page opens.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
