#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// What a later instance says and the first answers: anything else that
// connects to the socket is ignored.
constexpr char kRaise[] = "veskara raise\n";
constexpr char kRaised[] = "raised\n";

}  // namespace

TSingleInstance::TSingleInstance(const QString& key, const QString& folder, QObject* parent)
    : QObject(parent) {
    QString where = folder.isEmpty()
                        ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                        : folder;
    if (where.isEmpty()) {
        where = QDir::tempPath();
    }
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    FPath =
        QDir(where).filePath(QStringLiteral("veskara-%1.socket").arg(QString::fromLatin1(hash)));
}

bool TSingleInstance::HandOver(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(FPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kRaise);
    socket.flush();
    // The answer tells a listening instance from a dead socket file that
    // something else took.
    while (socket.bytesAvailable() < static_cast<qint64>(sizeof(kRaised) - 1)) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.readAll().startsWith(kRaised);
}

bool TSingleInstance::Listen() {
    FServer = new QLocalServer(this);
    // Only this user may ask.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FPath)) {
        // No instance answered on it (HandOver comes first): a leftover.
        QLocalServer::removeServer(FPath);
        if (!FServer->listen(FPath)) {
            return false;
        }
    }
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() < static_cast<qint64>(sizeof(kRaise) - 1)) {
                    return;
                }
                if (socket->read(sizeof(kRaise) - 1) == kRaise) {
                    socket->write(kRaised);
                    socket->flush();
                    emit Raise();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
