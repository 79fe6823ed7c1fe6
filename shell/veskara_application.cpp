#include "shell/veskara_application.h"

#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "engine/platform/system_info.h"

std::function<void(const QString&)> TVeskaraApplication::ShowWindowError =
    [](const QString& message) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                              message);
    };

TVeskaraApplication::TVeskaraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVeskaraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowWindowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowWindowError(QStringLiteral("Unknown error"));
    }
    return false;
}

void PrepareBrowserEngineEnvironment() {
    if (RunsAsRoot()) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    // The browser view shares its GL context with the widgets; Qt wants to be
    // told before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
