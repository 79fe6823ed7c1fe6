#include "shell/request_replay_bar.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "engine/strings.h"
#include "shell/login_dialog.h"

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString RequestLine(const TRequestRecord& record) {
    return Text(record.Method + " " + record.Target);
}

QString StatusText(const TReplayAnswer& answer) {
    return answer.Error.empty() ? QString::number(answer.Status)
                                : QStringLiteral("no answer (%1)").arg(Text(answer.Error));
}

std::string HeaderValueOf(const TRequestRecord& record, const std::string& name) {
    for (const std::string& line : record.RequestHeaders.Lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), name)) return line;
    }
    return name + ": " + std::string(kMaskedSecret);
}

// Asks for what the record masked: a user name and password for Basic, the
// whole secret for any other scheme. The scheme stays the recorded one.
std::optional<std::string> AskCredentialInDialog(QWidget* parent, const TRequestRecord& record,
                                                 const std::string& maskedLine) {
    const std::size_t colon = maskedLine.find(':');
    const std::string name = Trim(maskedLine.substr(0, colon));
    const std::string value = Trim(maskedLine.substr(colon + 1));
    const std::size_t space = value.find(' ');
    const std::string scheme = space == std::string::npos ? "" : value.substr(0, space);
    std::string host;
    for (const std::string& line : record.RequestHeaders.Lines)
        if (SameText(Trim(line.substr(0, line.find(':'))), "Host"))
            host = Trim(line.substr(line.find(':') + 1));
    if (SameText(scheme, "Basic")) {
        TLoginDialog dialog(Text(host), QString(), Text(record.CredentialUser), parent);
        dialog.setWindowTitle(QStringLiteral("Send again: credentials"));
        dialog.lbRealm->setText(
            QStringLiteral("The record keeps no password: give the one for %1 to send %2 again.")
                .arg(Text(name), RequestLine(record)));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QByteArray pair = (dialog.User() + ':' + dialog.Password()).toUtf8();
        return "Basic " + pair.toBase64().toStdString();
    }
    bool ok = false;
    const QString secret = QInputDialog::getText(
        parent, QStringLiteral("Send again: credentials"),
        QStringLiteral("The record keeps no secret of %1 (%2 ...): give it to send %3 again.")
            .arg(Text(name), Text(scheme.empty() ? "no scheme" : scheme), RequestLine(record)),
        QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return (scheme.empty() ? "" : scheme + " ") + secret.toStdString();
}

}  // namespace

TRequestReplayBar::TRequestReplayBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RequestReplayBar"));
    btSendAgain = new QPushButton(QStringLiteral("Send again"), this);
    btSendAgain->setObjectName(QStringLiteral("btSendAgain"));
    btSendAgain->setToolTip(
        QStringLiteral("Sends the selected request through the server as it runs now and shows "
                       "the answer beside the recorded one."));
    connect(btSendAgain, &QPushButton::clicked, this, &TRequestReplayBar::btSendAgainClick);
    btCompareWith = new QPushButton(QStringLiteral("Compare with"), this);
    btCompareWith->setObjectName(QStringLiteral("btCompareWith"));
    btCompareWith->setToolTip(
        QStringLiteral("Sends the selected request through the running server and through "
                       "another PHP back end, and shows the two answers side by side."));
    mnCompareWith = new QMenu(btCompareWith);
    mnCompareWith->setObjectName(QStringLiteral("mnCompareWith"));
    btCompareWith->setMenu(mnCompareWith);
    connect(mnCompareWith, &QMenu::aboutToShow, this, &TRequestReplayBar::FillCompareMenu);
    lbReplay = new QLabel(this);
    lbReplay->setObjectName(QStringLiteral("lbReplay"));
    lbReplay->setTextFormat(Qt::PlainText);
    lbReplay->setWordWrap(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(btSendAgain);
    row->addWidget(btCompareWith);
    row->addWidget(lbReplay, 1);

    AskCredential = [this](const TRequestRecord& record, const std::string& maskedLine) {
        return AskCredentialInDialog(this, record, maskedLine);
    };
    AskConfirmation = [this](const TRequestRecord& record) {
        return QMessageBox::question(
                   this, QStringLiteral("Send again"),
                   QStringLiteral("%1 may change something on the server (a form sent, a record "
                                  "written). Send it again?")
                       .arg(RequestLine(record)),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    UpdateButtons();
}

TRequestReplayBar::~TRequestReplayBar() {
    WaitForSending();
}

void TRequestReplayBar::WaitForSending() {
    if (FThread.joinable()) FThread.join();
}

void TRequestReplayBar::SetRecord(TRequestRecordRing::TRecordPtr record) {
    FRecord = std::move(record);
    UpdateButtons();
}

void TRequestReplayBar::UpdateButtons() {
    const bool can = FRecord != nullptr && !FSending && Send;
    btSendAgain->setEnabled(can);
    btCompareWith->setEnabled(can);
}

void TRequestReplayBar::FillCompareMenu() {
    mnCompareWith->clear();
    if (!CompareBackends) return;
    for (const TPhpBackendKind kind : CompareBackends()) {
        QAction* action = mnCompareWith->addAction(QString::fromLatin1(PhpBackendName(kind)));
        connect(action, &QAction::triggered, this, [this, kind] { CompareWith(kind); });
    }
}

std::optional<TReplayPlan> TRequestReplayBar::PlanFor(const TRequestRecord& record) {
    TReplayPlan plan = PlanReplay(record);
    if (!plan.Refusal.empty()) {
        lbReplay->setText(QStringLiteral("Not sent again: ") + Text(plan.Refusal));
        return std::nullopt;
    }
    // Asked for each time: the credentials are never kept here.
    std::map<std::string, std::string> credentials;
    for (const std::string& name : plan.MissingCredentials) {
        const std::optional<std::string> value = AskCredential(record, HeaderValueOf(record, name));
        if (!value) {
            lbReplay->setText(
                QStringLiteral("Not sent again: the record masked its %1, and none was given.")
                    .arg(Text(name)));
            return std::nullopt;
        }
        credentials[name] = *value;
    }
    plan = PlanReplay(record, credentials);
    if (plan.NeedsConfirmation) {
        if (!AskConfirmation(record)) {
            lbReplay->setText(QStringLiteral("Not sent again."));
            return std::nullopt;
        }
        plan = PlanReplay(record, credentials, true);
    }
    return plan;
}

void TRequestReplayBar::btSendAgainClick() {
    if (!FRecord || FSending || !Send) return;
    const auto record = FRecord;
    std::optional<TReplayPlan> plan = PlanFor(*record);
    if (!plan) return;
    const TPhpBackendKind running = RunningBackend();
    const QString title = RequestLine(*record) + QStringLiteral(" sent again");
    Start(title, [this, record, plan = std::move(*plan), running] {
        const TReplayAnswer answer = Send(plan, running);
        return Text(CompareAnswers("as recorded", RecordedAnswer(*record),
                                   std::string("sent again (") + PhpBackendName(running) + ")",
                                   answer)) +
               QStringLiteral("\nSent again: ") + StatusText(answer);
    });
}

void TRequestReplayBar::CompareWith(TPhpBackendKind kind) {
    if (!FRecord || FSending || !Send) return;
    const auto record = FRecord;
    std::optional<TReplayPlan> plan = PlanFor(*record);
    if (!plan) return;
    const TPhpBackendKind running = RunningBackend();
    const QString title =
        RequestLine(*record) + QStringLiteral(" through %1 and %2")
                                   .arg(QString::fromLatin1(PhpBackendName(running)),
                                        QString::fromLatin1(PhpBackendName(kind)));
    Start(title, [this, plan = std::move(*plan), running, kind] {
        const TReplayAnswer left = Send(plan, running);
        const TReplayAnswer right = Send(plan, kind);
        return Text(CompareAnswers(PhpBackendName(running), left, PhpBackendName(kind), right)) +
               QStringLiteral("\nCompared: %1 and %2").arg(StatusText(left), StatusText(right));
    });
}

void TRequestReplayBar::Start(const QString& title, std::function<QString()> work) {
    WaitForSending();
    FSending = true;
    UpdateButtons();
    lbReplay->setText(QStringLiteral("Sending ") + title.section(QLatin1Char(' '), 0, 1) +
                      QStringLiteral(" again..."));
    FThread = std::thread([this, title, work = std::move(work)] {
        const QString text = work();
        // Dropped by Qt when this object is gone by then; its destructor
        // waits for this thread, so it is never gone during the call.
        QMetaObject::invokeMethod(
            this, [this, title, text] { ShowAnswers(title, text); }, Qt::QueuedConnection);
    });
}

void TRequestReplayBar::ShowAnswers(const QString& title, const QString& text) {
    WaitForSending();
    FSending = false;
    UpdateButtons();
    lbReplay->setText(text.section(QLatin1Char('\n'), -1));
    if (!fmReplayAnswers) {
        fmReplayAnswers = new QDialog(this);
        fmReplayAnswers->setObjectName(QStringLiteral("fmReplayAnswers"));
        teReplayAnswers = new QPlainTextEdit(fmReplayAnswers);
        teReplayAnswers->setObjectName(QStringLiteral("teReplayAnswers"));
        teReplayAnswers->setReadOnly(true);
        teReplayAnswers->setLineWrapMode(QPlainTextEdit::NoWrap);
        teReplayAnswers->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, fmReplayAnswers);
        connect(buttons, &QDialogButtonBox::rejected, fmReplayAnswers, &QDialog::hide);
        auto* column = new QVBoxLayout(fmReplayAnswers);
        column->addWidget(teReplayAnswers, 1);
        column->addWidget(buttons);
        const int width = teReplayAnswers->fontMetrics().horizontalAdvance(QLatin1Char('x'));
        fmReplayAnswers->resize(width * 100, width * 60);
    }
    fmReplayAnswers->setWindowTitle(title);
    teReplayAnswers->setPlainText(text);
    fmReplayAnswers->show();
    fmReplayAnswers->raise();
    emit AnswersShown();
}
