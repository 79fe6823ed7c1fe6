#pragma once

#include <QApplication>
#include <QString>
#include <functional>

// The application object of the windowed program. An exception that leaves a
// window event is not allowed to end the program: it is shown in an error box
// with its message, as a desktop tool's users expect, and the event loop goes on.
class TVeskaraApplication : public QApplication {
    Q_OBJECT
  public:
    TVeskaraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the message of an exception that left a window event. Replaceable
    // so that tests can see the text instead of a modal box.
    static std::function<void(const QString& message)> ShowWindowError;
};

// The sandbox of the browser engine cannot run as root; only then it is
// switched off, before the application object exists.
void PrepareBrowserEngineEnvironment();
