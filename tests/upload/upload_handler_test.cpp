#include "upload/upload_module.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cgi_child.h"
#include "upload/upload_limits.h"

namespace fs = std::filesystem;

namespace {

const std::string kBoundary = "----FormBoundaryQ3rT";
const std::string kDelimiter = "--" + kBoundary;

std::string FieldPart(const std::string& name, const std::string& value) {
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

std::string FilePart(const std::string& fileName, const std::string& data) {
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

std::string Closing() {
    return kDelimiter + "--\r\n";
}

std::string Diagnostic(std::int64_t length, std::size_t read,
                       const std::string& type = "multipart/form-data; boundary=" + kBoundary,
                       const std::string& boundary = kBoundary) {
    return "ContentType = " + type + "<br>ContentLength = " + std::to_string(length) +
           "<br>Readed Bytes = " + std::to_string(read) + "<br>Boundary = " + boundary + "<hr>";
}

// Runs the handler in a working folder of its own that holds an "upload" folder.
class UploadHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(FFolder.Path().empty());
        FOldFolder = fs::current_path();
        fs::current_path(FFolder.Path());
        fs::create_directory("upload");
    }
    void TearDown() override { fs::current_path(FOldFolder); }

    // The report for a POST of body; contentLength < -1 means the body's own length.
    std::string Post(const std::string& body, std::int64_t contentLength = -2,
                     const std::string& type = "multipart/form-data; boundary=" + kBoundary) {
        const std::string length = std::to_string(
            contentLength < -1 ? static_cast<std::int64_t>(body.size()) : contentLength);
        FTaken = 0;
        upload::TEnvironment environment = [&](const std::string& name) -> std::string {
            if (name == "REQUEST_METHOD") return "POST";
            if (name == "CONTENT_TYPE") return type;
            if (name == "CONTENT_LENGTH") return length;
            return "";
        };
        upload::TReader reader = [&](char* buffer, std::size_t count) -> std::int64_t {
            const std::size_t n = std::min({count, body.size() - FTaken, FMaxPiece});
            body.copy(buffer, n, FTaken);
            FTaken += n;
            return static_cast<std::int64_t>(n);
        };
        std::string output;
        upload::TwmUpload module;
        upload::RunCGIApplication(module, environment, reader,
                                  [&output](const char* data, std::size_t count) {
                                      output.append(data, count);
                                      return true;
                                  });
        return output;
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every file below the working folder, relative to it.
    static std::vector<std::string> AllFiles() {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator("."))
            if (!entry.is_directory()) files.push_back(entry.path().lexically_normal().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    TTempFolder FFolder;
    fs::path FOldFolder;
    std::size_t FTaken = 0;
    // The most bytes one read gives, as a pipe hands a body over in pieces.
    std::size_t FMaxPiece = static_cast<std::size_t>(-1);
};

TEST_F(UploadHandler, TextFieldAndTwoLineFileAreReportedAndStored) {
    const std::string file = "first line\r\nsecond line\r\n";
    const std::string body = FieldPart("title", "abc") + FilePart("a.txt", file) + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) +
                              "<p>Field <b>title</b> = abc<p>File <b>a.txt</b> saved.");
    EXPECT_EQ(ReadFile("upload/a.txt"), file);
    EXPECT_EQ(AllFiles(), std::vector<std::string>{"upload/a.txt"});
}

TEST_F(UploadHandler, EmptyFileInputIsReportedAsFieldAndStoresNothing) {
    const std::string body = FilePart("", "") + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) + "<p>Field <b>file</b> = ");
    EXPECT_TRUE(AllFiles().empty());
}

TEST_F(UploadHandler, ClientPathIsStoredAsItsLastComponentOnly) {
    // The folder above the test's own is shared with other programs, so only a
    // change there counts, not what happens to be present already.
    const fs::path outside = fs::path(FFolder.Path()).parent_path() / "x";
    const bool existedBefore = fs::exists(outside);
    const auto writeTimeBefore =
        existedBefore ? fs::last_write_time(outside) : fs::file_time_type();
    const std::pair<std::string, std::string> kCases[] = {
        {"C:\\docs\\a.txt", "a.txt"}, {"../../x", "x"}, {"a/b\\c:d", "d"}};
    for (const auto& [sent, stored] : kCases) {
        SCOPED_TRACE(sent);
        fs::remove_all("upload");
        fs::create_directory("upload");
        const std::string body = FilePart(sent, "data") + Closing();
        EXPECT_EQ(Post(body),
                  Diagnostic(body.size(), body.size()) + "<p>File <b>" + stored + "</b> saved.");
        EXPECT_EQ(AllFiles(), std::vector<std::string>{"upload/" + stored});
        EXPECT_EQ(ReadFile("upload/" + stored), "data");
    }
    EXPECT_EQ(fs::exists(outside), existedBefore);
    if (existedBefore) {
        EXPECT_EQ(fs::last_write_time(outside), writeTimeBefore);
    }
}

TEST_F(UploadHandler, EveryByteValueWithLineBreaksIsStoredUnchanged) {
    std::string data;
    for (int round = 0; round < 2; ++round) {
        for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
        data += "\r\n\r\n--\r\n";
    }
    const std::string body = FilePart("bytes.bin", data) + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) + "<p>File <b>bytes.bin</b> saved.");
    EXPECT_EQ(ReadFile("upload/bytes.bin"), data);
}

TEST_F(UploadHandler, BytesBeyondContentLengthAreNeverRead) {
    const std::string body = FieldPart("title", "abc") + Closing();
    EXPECT_EQ(Post(body + "trailing bytes", body.size()),
              Diagnostic(body.size(), body.size()) + "<p>Field <b>title</b> = abc");
    EXPECT_EQ(FTaken, body.size());
}

TEST_F(UploadHandler, BodyShorterThanContentLengthGivesOnlyTheDiagnosticLine) {
    const std::string body = FilePart("a.txt", "data") + Closing();
    EXPECT_EQ(Post(body, body.size() + 10), Diagnostic(body.size() + 10, body.size()));
    EXPECT_EQ(Post(body, -1), Diagnostic(-1, 0));
    EXPECT_TRUE(AllFiles().empty());
}

TEST_F(UploadHandler, MissingUploadFolderStopsAtTheFirstFile) {
    fs::remove("upload");
    const std::string body =
        FieldPart("before", "1") + FilePart("a.txt", "data") + FieldPart("after", "2") + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) +
                              "<p>Field <b>before</b> = 1<p>Cannot create file upload/a.txt");
    EXPECT_TRUE(AllFiles().empty());
}

// Files may grow to a few bytes only while it lives, as on a disk that is
// full; a write past that fails with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, FOld.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST_F(UploadHandler, FailedUploadLeavesTheEarlierFileWholeAndLaterPartsGoOn) {
    Post(FilePart("a.txt", "earlier") + Closing());
    const std::string body = FilePart("a.txt", "a later version, longer than the limit") +
                             FieldPart("after", "2") + Closing();
    std::string report;
    {
        const TFileSizeLimit limit(16);
        report = Post(body);
    }
    EXPECT_EQ(report, Diagnostic(body.size(), body.size()) +
                          "<p>Unable to save file <b>upload/a.txt</b>." +
                          "<p>Field <b>after</b> = 2");
    EXPECT_EQ(ReadFile("upload/a.txt"), "earlier");
    EXPECT_EQ(AllFiles(), std::vector<std::string>{"upload/a.txt"});
}

TEST_F(UploadHandler, StoredFileReplacesALinkInsteadOfWritingThroughIt) {
    const std::string target = FFolder.Path() + "/outside.txt";
    std::ofstream(target) << "outside";
    fs::create_symlink(target, "upload/link.txt");
    const std::string body = FilePart("link.txt", "data") + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) + "<p>File <b>link.txt</b> saved.");
    EXPECT_EQ(ReadFile(target), "outside");
    EXPECT_FALSE(fs::is_symlink("upload/link.txt"));
    EXPECT_EQ(ReadFile("upload/link.txt"), "data");
}

TEST_F(UploadHandler, StoredFileGetsTheModeANewFileWouldHave) {
    const mode_t old = umask(022);
    Post(FilePart("a.txt", "data") + Closing());
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat("upload/a.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(UploadHandler, BodyWithoutClosingDelimiterGivesOneEmptyField) {
    const std::string body = FieldPart("title", "abc") + FilePart("a.txt", "data");
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) + "<p>Field <b></b> = ");
    EXPECT_TRUE(AllFiles().empty());
}

TEST_F(UploadHandler, SecondUploadOfANameReplacesTheFirst) {
    Post(FilePart("a.txt", "a much longer first version") + Closing());
    Post(FilePart("a.txt", "second") + Closing());
    EXPECT_EQ(ReadFile("upload/a.txt"), "second");
}

TEST_F(UploadHandler, RequestValuesAreShownAsText) {
    const std::string type = "multipart/form-data; boundary=" + kBoundary + "; x=\"<i>\"";
    const std::string body = FieldPart("t<b>\"", "<script>alert(1)</script> & more") +
                             FilePart("<img>.txt", "x") + Closing();
    EXPECT_EQ(
        Post(body, -2, type),
        Diagnostic(body.size(), body.size(),
                   "multipart/form-data; boundary=" + kBoundary + "; x=&quot;&lt;i&gt;&quot;") +
            "<p>Field <b>t&lt;b&gt;</b> = &lt;script&gt;alert(1)&lt;/script&gt; &amp; more"
            "<p>File <b>&lt;img&gt;.txt</b> saved.");
}

TEST_F(UploadHandler, BodiesReadInAnyPiecesGiveTheSameReportAndFiles) {
    // Delimiter-like bytes at every place a piece may end: the data holds
    // "--" + the boundary without its last byte, CR LF pairs and a lone CR.
    const std::string tricky = "a\r\n" + kDelimiter.substr(0, kDelimiter.size() - 1) + "x\r\r\n-";
    const std::string kBodies[] = {
        FieldPart("title", "abc") + FilePart("a.txt", tricky) + FieldPart("n", tricky) + Closing(),
        FilePart("b.bin", std::string(200000, 'z') + tricky) + Closing() + "epilogue",
        FieldPart("x", "1") + FilePart("c.txt", "no closing line"),
        "preamble" + FieldPart("x", "1") + Closing(),
        kDelimiter + "\r\nno empty line" + "\r\n" + Closing(),
    };
    for (const std::string& body : kBodies) {
        SCOPED_TRACE(body.substr(0, 60));
        FMaxPiece = static_cast<std::size_t>(-1);
        fs::remove_all("upload");
        fs::create_directory("upload");
        const std::string whole = Post(body);
        const std::vector<std::string> files = AllFiles();
        std::vector<std::string> contents;
        for (const std::string& f : files) contents.push_back(ReadFile(f));
        for (std::size_t piece : {1, 2, 3, 7, 4096, 65537}) {
            SCOPED_TRACE(piece);
            FMaxPiece = piece;
            fs::remove_all("upload");
            fs::create_directory("upload");
            EXPECT_EQ(Post(body), whole);
            ASSERT_EQ(AllFiles(), files);
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_EQ(ReadFile(files[i]), contents[i]);
        }
    }
    FMaxPiece = static_cast<std::size_t>(-1);
    fs::remove_all("upload");
    fs::create_directory("upload");
    const std::string body = FieldPart("title", "abc") + FilePart("a.txt", tricky) + Closing();
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) +
                              "<p>Field <b>title</b> = abc<p>File <b>a.txt</b> saved.");
    EXPECT_EQ(ReadFile("upload/a.txt"), tricky);
}

TEST_F(UploadHandler, LongFieldsAreShownUpToTheirBoundWithTheRestCounted) {
    const std::size_t bound = limits::UploadFieldShownBytes;
    const std::string body =
        FieldPart("q", std::string(bound + 10, '"')) + FieldPart("small", "<1>") + Closing();
    std::string quotes;
    for (std::size_t i = 0; i < bound; ++i) quotes += "&quot;";
    EXPECT_EQ(Post(body), Diagnostic(body.size(), body.size()) + "<p>Field <b>q</b> = " + quotes +
                              " [... 10 more bytes]<p>Field <b>small</b> = &lt;1&gt;");

    // The fields together have a bound too: past it a field is counted only.
    std::string many;
    const std::size_t fields = limits::UploadReportFieldBytes / bound + 2;
    for (std::size_t i = 0; i < fields; ++i) many += FieldPart("f", std::string(bound, 'v'));
    many += Closing();
    const std::string report = Post(many);
    EXPECT_LT(report.size(), limits::UploadReportFieldBytes + fields * 64);
    EXPECT_NE(report.find("<p>Field <b>f</b> =  [... " + std::to_string(bound) + " more bytes]"),
              std::string::npos);
}

TEST_F(UploadHandler, FileNameWithNulByteCreatesNoFile) {
    const std::string body = FilePart(std::string("a\0b", 3), "data") + Closing();
    const std::string report = Post(body);
    EXPECT_EQ(report, Diagnostic(body.size(), body.size()) + "<p>Cannot create file upload/a" +
                          std::string(1, '\0') + "b");
    EXPECT_TRUE(AllFiles().empty());
}

}  // namespace
