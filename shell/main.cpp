#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <QMessageBox>

#include "engine/platform/process_limits.h"
#include "server/local_authority.h"
#include "server/program_folder.h"
#include "server/server_config.h"
#include "shell/browser_trust.h"
#include "shell/config_dialog.h"
#include "shell/main_form.h"
#include "shell/server_window.h"
#include "shell/single_instance.h"
#include "shell/veskara_application.h"

namespace {

constexpr const char* kUsage =
    "Usage: veskara [--activate] [Qt options]\n"
    "  --activate  switch the internal server on at start, as the Activate box of\n"
    "              the \"Internal Server\" window does, before the start page loads\n"
    "  --help      show this text\n\n";

bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const TProgramFolders folders = LocateProgramFolders();
    if (HasArgument(argc, argv, "--help") || HasArgument(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        std::fputs(ProgramFoldersHelp(folders).c_str(), stdout);
        return 0;
    }
    const bool activate = HasArgument(argc, argv, "--activate");

    // A peer that closes early must cost a failed send, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The server's connection cap follows the open-file limit: as high as allowed.
    platform::RaiseOpenFileLimit();
    PrepareBrowserEngineEnvironment();
    // The browser's trust in the server's own key is fixed before the engine starts.
    const std::string tlsFolder = TlsFolderFor(folders);
    const TServerSettings settings = ReadServerSettingsFile(
        ServerConfigPath(folders.ConfigFolder), folders.DataFolder, TSettingsReader::ServerWindow);
    PrepareBrowserTrust(tlsFolder, settings.HttpsPort != 0);
    SetBrowserTlsFolder(tlsFolder);
    TVeskaraApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veskara"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    if (const std::string failure = PrepareProgramFolders(folders); !failure.empty()) {
        std::fprintf(stderr, "veskara: %s\n", failure.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Veskara"), QString::fromStdString(failure));
        return 1;
    }

    // A second start with the same settings brings the first one forward
    // instead of starting a second server over the same files and port.
    const std::string configPath = ServerConfigPath(folders.ConfigFolder);
    TSingleInstance instance(QString::fromStdString(configPath));
    if (instance.HandOver()) {
        return 0;
    }
    if (!instance.Listen()) {
        std::fprintf(stderr, "veskara: cannot listen on %s; a later start will not find this one\n",
                     instance.SocketPath().toLocal8Bit().constData());
    }

    // The main window comes first; the other two exist from the start, hidden.
    auto MainForm = std::make_unique<TMainForm>();
    auto fmHTTPServerMain = std::make_unique<TfmHTTPServerMain>(folders.DataFolder);
    auto Form1 = std::make_unique<TForm1>(folders.DataFolder);
    if (folders.Installed) {
        fmHTTPServerMain->Controller().ConfigPath = ServerConfigPath(folders.ConfigFolder);
        Form1->ConfigFolder = folders.ConfigFolder;
    }
    Form1->setModal(true);
    // The start page follows the server's port in server.conf.
    MainForm->ConfigPath = configPath;
    MainForm->SettingsPath = WindowSettingsPath();
    MainForm->LoadWindowSettings();
    MainForm->SetServerWindow(fmHTTPServerMain.get());
    fmHTTPServerMain->OpenInBrowser = [form = MainForm.get()](const QString& address) {
        form->URLs->setEditText(address);
        form->NavigateToAddress();
    };
    MainForm->SetConfigDialog(Form1.get());
    QObject::connect(Form1.get(), &TForm1::Saved, fmHTTPServerMain.get(),
                     &TfmHTTPServerMain::SettingsSaved);
    // Closing the main window ends the program, whichever windows are still open.
    QObject::connect(MainForm.get(), &TMainForm::Closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &TSingleInstance::Raise, MainForm.get(), [&MainForm] {
        MainForm->showNormal();
        MainForm->raise();
        MainForm->activateWindow();
    });
    MainForm->show();
    if (activate) {
        // Before the event loop runs, so the start page already finds the server. The
        // clicks call their handlers directly, outside the application's error box.
        try {
            MainForm->ToolButton2->click();
            fmHTTPServerMain->cbActive->click();
        } catch (const std::exception& e) {
            TVeskaraApplication::ShowWindowError(QString::fromUtf8(e.what()));
        }
    }
    const int result = application.exec();
    // The server stops with its window (its controller's destructor), before
    // the browser goes.
    fmHTTPServerMain.reset();
    Form1.reset();
    MainForm.reset();
    return result;
}
