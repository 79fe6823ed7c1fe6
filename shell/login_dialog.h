#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

// The modal question for a user name and password when a server asks for
// Basic authentication: the host and the realm it names, the two boxes (the
// password masked), OK and Cancel.
class TLoginDialog : public QDialog {
    Q_OBJECT
  public:
    // user starts the user box, for example with the name just turned down.
    TLoginDialog(const QString& host, const QString& realm, const QString& user,
                 QWidget* parent = nullptr);

    QString User() const { return edUser->text(); }
    QString Password() const { return edPassword->text(); }

    QLabel* lbHost = nullptr;
    QLabel* lbRealm = nullptr;
    QLineEdit* edUser = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
