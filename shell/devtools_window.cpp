#include "shell/devtools_window.h"

#include <QVBoxLayout>

TDevToolsWindow::TDevToolsWindow(QWebEnginePage* inspected, QWidget* parent)
    : QWidget(parent, Qt::Window), FInspected(inspected) {
    setObjectName(QStringLiteral("DevToolsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    DevToolsView = new QWebEngineView(this);
    DevToolsView->setObjectName(QStringLiteral("DevToolsView"));
    column->addWidget(DevToolsView);
    auto title = [this] {
        setWindowTitle(QStringLiteral("Developer tools - %1").arg(FInspected->url().toString()));
    };
    title();
    connect(FInspected, &QWebEnginePage::urlChanged, this, title);
    // Closing the inspected page closes its tools.
    connect(FInspected, &QObject::destroyed, this, [this] {
        FInspected = nullptr;
        close();
    });
    FInspected->setDevToolsPage(DevToolsView->page());
    resize(900, 600);
}

TDevToolsWindow::~TDevToolsWindow() {
    if (FInspected) {
        FInspected->setDevToolsPage(nullptr);
    }
}
