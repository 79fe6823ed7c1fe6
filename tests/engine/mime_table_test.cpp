#include "engine/mime_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/exceptions.h"

namespace {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veskara-mime-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::string file = Path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string Path;
};

}  // namespace

TEST(MimeTable, TypeForFileWithBuiltInList) {
    // An empty path leaves out the machine's mime.types.
    TIdMimeTable table(true, "");
    struct Case {
        const char* file;
        const char* type;
    };
    const Case kCases[] = {
        {"C:\\www\\Pic.JPG", "image/jpeg"},
        {"C:\\www\\readme", "application/octet-stream"},
        {"C:\\dir.d\\file", "application/octet-stream"},
        {"C:\\www\\x.mjf", "audio/x-vnd.audioexplosion.mjuicemediafile"},
        {"x.d/file", "application/octet-stream"},
        {"x.xbm", "image/xbm"},
        {"x.png", "image/x-png"},
        {"a:b.txt", "text/plain"},
        {"b.txt:stream", "application/octet-stream"},
        {"page.shtml", "server-parsed-html"},
        {"/srv/www/index.HTML", "text/html"},
        {"archive.tar.gz", "application/x-gzip"},
        {"dot.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(table.TypeForFile(c.file), c.type);
    }
}

TEST(MimeTable, BuiltInListKeepsFirstLineOfRepeatedExtensions) {
    TStringList pairs;
    FillDefaultPairs(&pairs, "");
    ASSERT_EQ(pairs.Count(), 136u);
    EXPECT_EQ(pairs[0], ".aiff=audio/x-aiff");
    EXPECT_EQ(pairs[135], ".sgml=text/sgml");

    TIdMimeTable table(true, "");
    // Two lines each for .xbm and .xml.
    EXPECT_EQ(table.Extensions().Count(), 134u);
    EXPECT_EQ(table.Types().Count(), table.Extensions().Count());
    EXPECT_EQ(table.Extensions()[0], ".aiff");
}

TEST(MimeTable, FillDefaultPairsLeavesAFilledListAlone) {
    TStringList pairs;
    pairs.Add(".x=y/z");
    FillDefaultPairs(&pairs, "");
    EXPECT_EQ(pairs.Count(), 1u);
    FillDefaultPairs(nullptr, "");  // a missing list is no failure
}

TEST(MimeTable, LoadPairsSkipsEmptyAndRepeatedExtensions) {
    TIdMimeTable table(false);
    TStringList lines;
    lines.SetText(".a=x/y\na=z/w\n=q/r\nno separator\n.b=\n");
    table.LoadPairs(lines, "=");
    ASSERT_EQ(table.Extensions().Count(), 1u);
    EXPECT_EQ(table.Extensions()[0], ".a");
    EXPECT_EQ(table.Types()[0], "x/y");
}

TEST(MimeTable, LoadPairsReplacesTheWholeTable) {
    TIdMimeTable table(true, "");
    TStringList lines;
    lines.SetText("JS:Text/JavaScript\n");
    table.LoadPairs(lines, ":");
    ASSERT_EQ(table.Extensions().Count(), 1u);
    EXPECT_EQ(table.TypeForFile("app.JS"), "text/javascript");
    EXPECT_EQ(table.TypeForFile("x.png"), "application/octet-stream");
}

TEST(MimeTable, AddTypeNormalisesAndRejectsBadPairs) {
    TIdMimeTable table(false);
    table.AddType("TXT", "Text/Plain");
    EXPECT_EQ(table.Extensions()[0], ".txt");
    EXPECT_EQ(table.Types()[0], "text/plain");
    EXPECT_EQ(table.TypeForFile("A.Txt"), "text/plain");

    struct Case {
        const char* ext;
        const char* type;
        const char* message;
    };
    const Case kCases[] = {
        {".TXT", "anything/else", "Extension already exits"},
        {"", "a/b", "Extension is empty"},
        {"dat", "", "Mimetype is empty"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        try {
            table.AddType(c.ext, c.type);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(table.Extensions().Count(), 1u);
    EXPECT_EQ(table.Types().Count(), 1u);
}

TEST(MimeTable, EmptyTableFillsItselfOnFirstMiss) {
    TIdMimeTable table(false, "");
    EXPECT_EQ(table.Extensions().Count(), 0u);
    EXPECT_EQ(table.TypeForFile("x.gif"), "image/gif");
    EXPECT_EQ(table.Extensions().Count(), 134u);
}

TEST(MimeTable, MimeTypesFileOverridesBuiltInLinesInPlace) {
    TempFolder folder;
    std::string path = folder.Write("mime.types",
                                    "# comment line: text/bogus bog\n"
                                    "\n"
                                    "image/png\tpng PNGX\n"
                                    "application/xml  xml   # trailing comment\n"
                                    "Text/Markdown md markdown\r\n"
                                    "type/only\n");
    TStringList pairs;
    FillDefaultPairs(&pairs, path);
    ASSERT_EQ(pairs.Count(), 136u + 3u);
    EXPECT_EQ(pairs[19], ".png=image/png");
    EXPECT_EQ(pairs[41], ".xml=application/xml");
    // The second .xml line is not the first one, so it keeps its built-in type.
    EXPECT_EQ(pairs[133], ".xml=text/xml");
    EXPECT_EQ(pairs[136], ".PNGX=image/png");
    EXPECT_EQ(pairs[137], ".md=Text/Markdown");
    EXPECT_EQ(pairs.IndexOfName(".bog"), -1);

    TIdMimeTable table(true, path);
    EXPECT_EQ(table.TypeForFile("a.png"), "image/png");
    EXPECT_EQ(table.TypeForFile("a.pngx"), "image/png");
    EXPECT_EQ(table.TypeForFile("a.xml"), "application/xml");
    EXPECT_EQ(table.TypeForFile("notes.markdown"), "text/markdown");
    EXPECT_EQ(table.TypeForFile("a.gif"), "image/gif");
}

TEST(MimeTable, MissingMimeTypesFileGivesBuiltInList) {
    TStringList pairs;
    FillDefaultPairs(&pairs, "/nonexistent/veskara/mime.types");
    EXPECT_EQ(pairs.Count(), 136u);
}
