#include <csignal>
#include <memory>

#include "engine/platform/process_limits.h"
#include "server/program_folder.h"
#include "shell/config_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/veskara_application.h"

int main(int argc, char** argv) {
    // A peer that closes early must cost a failed send, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The server's connection cap follows the open-file limit: as high as allowed.
    platform::RaiseOpenFileLimit();
    PrepareBrowserEngineEnvironment();
    TVeskaraApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veskara"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));

    // The main window comes first; the other two exist from the start, hidden.
    const std::string programFolder = ProgramFolder();
    auto MainForm = std::make_unique<TMainForm>();
    auto fmHTTPServerMain = std::make_unique<TfmHTTPServerMain>(programFolder);
    auto Form1 = std::make_unique<TForm1>(programFolder);
    Form1->setModal(true);
    MainForm->SetServerWindow(fmHTTPServerMain.get());
    MainForm->SetConfigDialog(Form1.get());
    // Closing the main window ends the program, whichever windows are still open.
    QObject::connect(MainForm.get(), &TMainForm::Closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    MainForm->show();
    const int result = application.exec();
    // The server stops with its window (its controller's destructor), before
    // the browser goes.
    fmHTTPServerMain.reset();
    Form1.reset();
    MainForm.reset();
    return result;
}
