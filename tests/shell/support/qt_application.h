#pragma once

#include <QString>
#include <functional>
#include <ostream>
#include <string>

// The application object of the window tests is made once per test program,
// on the offscreen platform, before the first test runs.

// A fresh empty folder below the system's temporary folder, removed when the
// object goes.
class TTempFolder {
  public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    QString QPath() const { return QString::fromStdString(FPath); }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    // Makes the folders of name as needed.
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;

  private:
    std::string FPath;
};

// Runs the event loop until the condition holds or the time is up, and answers
// the condition. Qt's own QTRY macros report nothing to GoogleTest.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000);

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
