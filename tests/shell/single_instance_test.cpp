#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QTest>
#include <QThread>

#include "tests/shell/support/qt_application.h"

namespace {

// The first instance answers from its own thread, as the first program
// answers from its own event loop while the second one waits.
class RunningInstance {
  public:
    RunningInstance(const QString& key, const QString& folder) {
        Instance = new TSingleInstance(key, folder);
        Instance->moveToThread(&Thread);
        QObject::connect(
            Instance, &TSingleInstance::Raise, &Receiver, [this] { ++Raises; },
            Qt::QueuedConnection);
        Thread.start();
        QMetaObject::invokeMethod(
            Instance, [this] { Listening = Instance->Listen(); }, Qt::BlockingQueuedConnection);
    }
    ~RunningInstance() {
        QMetaObject::invokeMethod(
            Instance, [this] { delete Instance; }, Qt::BlockingQueuedConnection);
        Thread.quit();
        Thread.wait();
    }
    TSingleInstance* Instance = nullptr;
    QThread Thread;
    QObject Receiver;
    bool Listening = false;
    int Raises = 0;
};

TEST(SingleInstanceTest, ASecondStartWithTheSameSettingsRaisesTheFirstAndOnlyThat) {
    TTempFolder folder;
    RunningInstance first("/home/u/.config/veskara/server.conf", folder.QPath());
    ASSERT_TRUE(first.Listening);
    EXPECT_TRUE(first.Instance->SocketPath().startsWith(folder.QPath() + "/veskara-"));

    TSingleInstance second("/home/u/.config/veskara/server.conf", folder.QPath());
    EXPECT_EQ(second.SocketPath(), first.Instance->SocketPath());
    EXPECT_TRUE(second.HandOver());
    QTRY_COMPARE_WITH_TIMEOUT(first.Raises, 1, 10000);

    // Other settings are another instance, which starts on its own.
    TSingleInstance other("/srv/site/server.conf", folder.QPath());
    EXPECT_FALSE(other.HandOver(500));
    EXPECT_TRUE(other.Listen());
    QTest::qWait(50);
    EXPECT_EQ(first.Raises, 1);
}

TEST(SingleInstanceTest, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
    TTempFolder folder;
    TSingleInstance first("key", folder.QPath());
    // Something else listens there and never answers as an instance does.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(first.SocketPath()));
    EXPECT_FALSE(first.HandOver(500));
    silent.close();
    QFile leftover(first.SocketPath());
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly)) << "a file where the socket was";
    leftover.close();
    EXPECT_FALSE(first.HandOver(500));
    EXPECT_TRUE(first.Listen());
}

}  // namespace
