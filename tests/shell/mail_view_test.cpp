#include "shell/mail_view.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "shell/server_window.h"
#include "tests/engine/support/raw_client.h"
#include "tests/shell/support/qt_application.h"
#include "tests/shell/support/server_window_on.h"

namespace {

// A page that sends what a contact form or a report mailer sends: a text part
// with its HTML alternative, and a file attached.
const char kSendPage[] = R"php(<?php
$b = 'outer-7d1'; $a = 'alt-7d1';
$headers = "From: Bob <bob@example.test>\r\nMIME-Version: 1.0\r\n"
         . "Content-Type: multipart/mixed; boundary=\"$b\"";
$body = "--$b\r\nContent-Type: multipart/alternative; boundary=\"$a\"\r\n\r\n"
      . "--$a\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
      . "The report for " . ($_GET['month'] ?? 'May') . " is attached.\r\n"
      . "--$a\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
      . "<p>The <b>report</b> is attached.</p>\r\n--$a--\r\n"
      . "--$b\r\nContent-Type: text/csv; name=\"report.csv\"\r\n"
      . "Content-Disposition: attachment; filename=\"report.csv\"\r\n"
      . "Content-Transfer-Encoding: base64\r\n\r\n"
      . chunk_split(base64_encode("month,total\nMay,42\n")) . "--$b--\r\n";
$ok = mail('Ann <ann@example.test>', '=?UTF-8?Q?Monthly_r=C3=A9port?=', $body, $headers);
echo $ok ? 'sent' : 'failed';
)php";

// A server window with mail caught into a folder of the test's own, switched
// on at a port the system picks, with one php-cgi per request.
class MailPageTest : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
        Folder.Write("www/send.php", kSendPage);
        Folder.Write("server.conf",
                     "[CONFIG]\r\nPHP_EXE=/usr/bin/php-cgi\r\nREQ_AUTH=0\r\nMAIL_CATCH=1\r\n"
                     "PHP_WORKERS=0\r\n");
        Window = ServerWindowOver(Folder);
        Window->Controller().MailFolder = Folder.File("mail");
        Window->Controller().SendmailProgram = SENDMAIL_PROGRAM;
        Port = SwitchOnAtAFreePort(*Window, 1000, 720);
        ASSERT_NE(Port, 0);
    }
    void TearDown() override { Window.reset(); }

    std::string Get(const std::string& target) {
        return Exchange(Port, "GET " + target + " HTTP/1.0\r\n\r\n");
    }
    QString MailCell(int row, int column) const {
        return Window->MailView->MailRows->index(row, column).data().toString();
    }

    TTempFolder Folder;
    std::unique_ptr<TfmHTTPServerMain> Window;
    int Port = 0;
};

TEST_F(MailPageTest, AMessageSentByAPageIsListedShownAndReachedFromItsRequest) {
    EXPECT_NE(Get("/send.php").find("\r\n\r\nsent"), std::string::npos);

    // The request's record names the message; its button opens it.
    Window->pcViews->setCurrentWidget(Window->RequestsView);
    TRequestsView* requests = Window->RequestsView;
    ASSERT_TRUE(WaitFor([&] { return requests->RequestRows->rowCount() == 1; }));
    requests->tvRequests->selectRow(0);
    const auto record = requests->RequestRows->RecordAt(0);
    ASSERT_EQ(record->Program.Mail.size(), 1u);
    const QString name = QString::fromStdString(record->Program.Mail[0]);
    EXPECT_TRUE(requests->teRequestDetails->toPlainText().contains(name));
    ASSERT_TRUE(requests->btShowMail->isVisible());
    if (const char* shot = std::getenv("VESKARA_MAIL_SHOT")) {
        QTest::qWait(100);
        Window->grab().save(QString::fromLocal8Bit(shot).replace(".png", "-request.png"));
    }
    requests->btShowMail->click();

    TMailView* mail = Window->MailView;
    EXPECT_EQ(Window->pcViews->currentWidget(), mail);
    EXPECT_EQ(mail->SelectedMessage(), name);
    ASSERT_EQ(mail->MailRows->rowCount(), 1);
    EXPECT_EQ(MailCell(0, TMailListModel::ColFrom), "Bob <bob@example.test>");
    EXPECT_EQ(MailCell(0, TMailListModel::ColTo), "Ann <ann@example.test>");
    EXPECT_EQ(MailCell(0, TMailListModel::ColSubject), QString::fromUtf8("Monthly r\xc3\xa9port"));
    EXPECT_TRUE(mail->lbMailFolder->text().contains(Folder.QPath() + "/mail"));
    EXPECT_TRUE(mail->lbMailHeaders->text().contains("Subject: Monthly r"))
        << mail->lbMailHeaders->text().toStdString();
    EXPECT_EQ(mail->teMailText->toPlainText(), "The report for May is attached.");
    EXPECT_TRUE(mail->pcMailParts->isTabEnabled(1));
    EXPECT_EQ(mail->tbMailHtml->toPlainText(), "The report is attached.");
    ASSERT_EQ(mail->lwAttachments->count(), 1);
    EXPECT_EQ(mail->lwAttachments->item(0)->text(), "report.csv (text/csv, 19 bytes)");
    EXPECT_TRUE(
        mail->teMailSource->toPlainText().startsWith("To: Ann <ann@example.test>\n"
                                                     "Subject: =?UTF-8?Q?Monthly_r=C3=A9port?="))
        << "the source is the message as kept";
    std::cout << "listed: " << MailCell(0, 0).toStdString() << " | " << MailCell(0, 1).toStdString()
              << " | " << MailCell(0, 2).toStdString() << " | " << MailCell(0, 3).toStdString()
              << "\nshown:\n"
              << mail->lbMailHeaders->text().toStdString()
              << "\nattachments: " << mail->lwAttachments->item(0)->text().toStdString()
              << "\ntext: " << mail->teMailText->toPlainText().toStdString();
    if (const char* shot = std::getenv("VESKARA_MAIL_SHOT")) {
        QTest::qWait(100);
        Window->grab().save(QString::fromLocal8Bit(shot));
        mail->pcMailParts->setCurrentIndex(1);
        QTest::qWait(100);
        Window->grab().save(QString::fromLocal8Bit(shot).replace(".png", "-html.png"));
        mail->pcMailParts->setCurrentIndex(0);
    }

    // The page that is shown takes a new message on its own, on top, and the
    // one shown stays shown.
    EXPECT_NE(Get("/send.php?month=June").find("sent"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return mail->MailRows->rowCount() == 2; }, 10000));
    EXPECT_EQ(mail->SelectedMessage(), name);
    EXPECT_EQ(mail->teMailText->toPlainText(), "The report for May is attached.");
    const QString newest = mail->MailRows->MessageAt(0)->FileName.c_str();
    EXPECT_NE(newest, name);
    ASSERT_TRUE(Window->ShowMail(newest));
    EXPECT_EQ(mail->teMailText->toPlainText(), "The report for June is attached.");
    EXPECT_FALSE(Window->ShowMail("1-gone-1.eml"));
}

// The HTML view shows markup and text alone: nothing it names is fetched, from
// the network or the disk, and no script runs.
TEST(MailBrowser, ARemoteImageAStyleSheetALocalFileAndAScriptDoNothing) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port));

    TTempFolder folder;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = folder.QPath() + "/red.png";
    ASSERT_TRUE(red.save(png));

    TMailBrowser browser;
    browser.resize(400, 300);
    browser.show();
    browser.setHtml("<html><head><link rel=\"stylesheet\" href=\"" + remote +
                    "/style.css\"><script>document.write('SCRIPT RAN');</script></head>"
                    "<body><p>Hello</p><img src=\"" +
                    remote + "/open.png?reader=ann\" width=\"8\" height=\"8\"><img src=\"file://" +
                    png + "\"><img src=\"" + png + "\"><a href=\"" + remote +
                    "/link\">a link</a></body></html>");
    browser.grab();
    QTest::qWait(300);

    EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "something was fetched";
    ::close(listener);
    EXPECT_GE(browser.MailDocument()->RefusedResources, 3);
    EXPECT_TRUE(browser.document()
                    ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(png))
                    .isNull());
    const QString shown = browser.toPlainText();
    EXPECT_TRUE(shown.contains("Hello"));
    EXPECT_FALSE(shown.contains("SCRIPT RAN"));
    EXPECT_FALSE(browser.openLinks());
}

}  // namespace
