// veskara-sendmail: the program PHP's mail() hands its messages to while mail
// is caught. It keeps each message whole, as PHP wrote it, in the mail folder
// named by its arguments and sends nothing on:
//
//   veskara-sendmail --folder DIR [--tag TAG] [sendmail's own options...]
//
// The tag is the request's, so the server finds the messages a request sent.
// Options a script adds through mail()'s fifth argument ("-f from") come after
// and are ignored. Exits 0 once the message is kept, 75 (try later) when the
// folder is full, 1 on any other failure, with the reason on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMaxMessageBytes = 10 * 1024 * 1024;
constexpr int kMaxMessages = 1000;
constexpr int kFolderFull = 75;

int Fail(const std::string& why) {
    std::fprintf(stderr, "veskara-sendmail: %s\n", why.c_str());
    return 1;
}

bool IsTagText(const std::string& tag) {
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return tag.size() <= 40;
}

int CountMessages(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, tag;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--folder")
            folder = argv[++i];
        else if (option == "--tag")
            tag = argv[++i];
    }
    if (folder.empty() || folder.front() != '/') return Fail("no mail folder given (--folder DIR)");
    if (!IsTagText(tag)) return Fail("the tag holds other characters than letters and digits");
    ::umask(077);
    // The folders on the way are made too, as private as the mail folder.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return Fail("cannot make " + part + ": " + std::strerror(errno));
        if (at == std::string::npos) break;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Fail(folder + " is not a folder");

    std::string message;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(std::string("cannot read the message: ") + std::strerror(errno));
        if (n == 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
        if (message.size() > kMaxMessageBytes)
            return Fail("the message is larger than 10 MiB and was not kept");
    }
    if (CountMessages(folder) >= kMaxMessages) {
        std::fprintf(stderr,
                     "veskara-sendmail: %s holds %d messages already; delete some to catch more\n",
                     folder.c_str(), kMaxMessages);
        return kFolderFull;
    }

    // Written under a name no reader lists, then renamed, so the list never
    // shows half a message.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string stem =
        std::to_string(ms) + "-" + (tag.empty() ? "0" : tag) + "-" + std::to_string(::getpid());
    const std::string part = folder + "/." + stem + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("cannot write " + part + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(part.c_str());
            return Fail("cannot write " + part + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(part.c_str());
        return Fail("cannot write " + part);
    }
    const std::string kept = folder + "/" + stem + ".eml";
    if (::rename(part.c_str(), kept.c_str()) != 0) {
        ::unlink(part.c_str());
        return Fail("cannot keep " + kept + ": " + std::strerror(errno));
    }
    return 0;
}
