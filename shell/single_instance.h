#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running veskara per settings: the first listens on a local socket in
// the user's runtime folder, named after its settings; a second one started
// with the same settings asks the first to come to the front and ends,
// instead of starting a second server over the same files.
class TSingleInstance : public QObject {
    Q_OBJECT
  public:
    // key names the settings (the folder of server.conf); folder is where
    // the socket lives, the user's runtime folder when empty.
    explicit TSingleInstance(const QString& key, const QString& folder = QString(),
                             QObject* parent = nullptr);

    // The socket's path.
    const QString& SocketPath() const { return FPath; }
    // True when another instance took the request to come to the front.
    bool HandOver(int timeoutMs = 2000);
    // Listens for later instances; a socket left by an instance that ended
    // without removing it is replaced. False when the socket cannot be made.
    bool Listen();

  signals:
    // A later instance asked this one to come to the front.
    void Raise();

  private:
    QString FPath;
    QLocalServer* FServer = nullptr;
};
