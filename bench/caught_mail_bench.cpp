// What the Mail page costs the window's thread: listing a full mail folder
// (1,000 messages) the first time and again with nothing new, and reading the
// largest message kept (10 MiB, most of it a base64 attachment).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "server/caught_mail.h"

namespace {

double Ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string Message(int n, std::size_t attachmentBytes) {
    std::string m = "To: ann@example.test\r\nSubject: =?UTF-8?Q?Report_n=C2=BA_" +
                    std::to_string(n) +
                    "?=\r\nFrom: bob@example.test\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                    "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello.\r\n--b\r\n"
                    "Content-Type: application/octet-stream; name=data.bin\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string line(76, 'A');
    for (std::size_t written = 0; written < attachmentBytes; written += 78) m += line + "\r\n";
    return m + "--b--\r\n";
}

}  // namespace

int main() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("veskara-mail-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 1000; ++i) {
        std::ofstream(folder / (std::to_string(1798000000000 + i) + "-b-1.eml"), std::ios::binary)
            << Message(i, 20 * 1024);
    }
    TCaughtMailList list(folder.string());
    std::printf("list 1,000 messages of 20 KiB, first time: %.1f ms\n",
                Ms([&] { list.Refresh(); }));
    std::printf("list them again, nothing new:            %.1f ms\n", Ms([&] { list.Refresh(); }));
    std::ofstream(folder / "1799000000000-b-1.eml", std::ios::binary)
        << Message(0, kCaughtMailMaxBytes - 4096);
    std::printf("list with one new 10 MiB message:        %.1f ms\n", Ms([&] { list.Refresh(); }));
    TCaughtMailRead read;
    const double readMs =
        Ms([&] { read = ReadCaughtMail(folder.string(), "1799000000000-b-1.eml"); });
    std::printf("read and take apart the 10 MiB message:  %.1f ms (%s, %zu attachment)\n", readMs,
                read.Ok ? "read" : read.Error.c_str(), read.Message.Attachments.size());
    std::filesystem::remove_all(folder);
}
