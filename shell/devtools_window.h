#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

// The engine's developer tools for one page, in a window of their own. They
// reach the page through its devtools page, inside the program: no
// remote-debugging port is ever opened.
class TDevToolsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TDevToolsWindow(QWebEnginePage* inspected, QWidget* parent = nullptr);
    ~TDevToolsWindow() override;

    QWebEngineView* DevToolsView = nullptr;
    QWebEnginePage* Inspected() const { return FInspected; }

  private:
    QWebEnginePage* FInspected = nullptr;
};
