#include "shell/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

TLoginDialog::TLoginDialog(const QString& host, const QString& realm, const QString& user,
                           QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Authentication required"));
    setModal(true);

    lbHost = new QLabel(QStringLiteral("The server %1 asks for a user name and password.")
                            .arg(host.toHtmlEscaped()),
                        this);
    lbHost->setObjectName(QStringLiteral("lbHost"));
    lbHost->setTextFormat(Qt::RichText);
    lbHost->setWordWrap(true);
    // The realm is the server's own text: shown as plain text, never as markup.
    lbRealm = new QLabel(QStringLiteral("The server says: \"%1\"").arg(realm), this);
    lbRealm->setObjectName(QStringLiteral("lbRealm"));
    lbRealm->setTextFormat(Qt::PlainText);
    lbRealm->setWordWrap(true);

    edUser = new QLineEdit(user, this);
    edUser->setObjectName(QStringLiteral("edUser"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    auto* boxes = new QFormLayout;
    boxes->addRow(QStringLiteral("&User name:"), edUser);
    boxes->addRow(QStringLiteral("&Password:"), edPassword);

    auto* buttons = new QDialogButtonBox(this);
    OKButton = buttons->addButton(QDialogButtonBox::Ok);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(lbHost);
    column->addWidget(lbRealm);
    column->addLayout(boxes);
    column->addWidget(buttons);
    setMinimumWidth(360);
    // A name already there leaves the password to type.
    (user.isEmpty() ? edUser : edPassword)->setFocus();
}
