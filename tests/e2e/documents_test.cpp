// The documents keep one set of paths, the installed ones: no guide, manual page, example or the
// README sends the sysop to /usr/local/bin outside the install by hand, to the source tree's
// share/examples, or to BBS directories other than the guide's. And the wrappers that hand the
// door a caller of today agree on the caller's charset, or each says at its top why not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brelon::testing {
namespace {

namespace fs = std::filesystem;

const fs::path source_dir = BRELON_SOURCE_DIR;

struct PathRule {
    std::string text;
    std::string why;
    // A Markdown section whose heading holds this may name it; empty: none may.
    std::string allowed_under;
};

const std::vector<PathRule> path_rules = {
    {"/usr/local/bin", "the package installs /usr/bin; /usr/local is the install by hand's",
     "by hand"},
    {"share/examples", "the examples are used from /usr/share/doc/brelon/examples", "Layout"},
    {"/opt/", "the BBS is in /var/lib/bbs: nodeN, doors/weather", ""},
    {"/srv/", "the shared readings are in /var/lib/brelon, the state directory", ""},
};

// The documents a sysop reads: the guides, the manual pages, the examples and the README.
std::vector<fs::path> documents() {
    std::vector<fs::path> found = {source_dir / "README.md"};
    for (const char* folder : {"docs", "man", "share/examples"}) {
        for (const auto& entry : fs::directory_iterator(source_dir / folder)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Every line of `document` that names a path its rule keeps out, as "FILE:LINE: TEXT (WHY)".
std::vector<std::string> stray_paths(const fs::path& document) {
    std::vector<std::string> stray;
    std::ifstream in(document);
    const bool markdown = document.extension() == ".md";
    std::string heading;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (markdown && line.starts_with("#")) {
            heading = line;
        }
        for (const PathRule& rule : path_rules) {
            const bool allowed = !rule.allowed_under.empty() &&
                                 heading.find(rule.allowed_under) != std::string::npos;
            if (line.find(rule.text) != std::string::npos && !allowed) {
                stray.push_back(fs::relative(document, source_dir).string() + ":" +
                                std::to_string(number) + ": " + line + " (" + rule.why + ")");
            }
        }
    }
    return stray;
}

TEST(DocumentedPaths, EveryDocumentNamesTheInstalledPaths) {
    const std::vector<fs::path> all = documents();
    ASSERT_GT(all.size(), 10U) << "the documents were not found under " << source_dir;
    for (const fs::path& document : all) {
        for (const std::string& stray : stray_paths(document)) {
            ADD_FAILURE() << stray;
        }
    }
}

// The charset a wrapper gives the door when the BBS gives none, and its first comment line.
struct WrapperCharset {
    std::string charset;
    std::string first_comment;
};

WrapperCharset charset_of(const std::string& wrapper) {
    std::ifstream in(source_dir / "share" / "examples" / wrapper);
    const std::string setting = "export BRELON_CHARSET=\"${BRELON_CHARSET:-";
    WrapperCharset found{"cp437", ""};  // the door's own default
    for (std::string line; std::getline(in, line);) {
        if (found.first_comment.empty() && line.starts_with("# ")) {
            found.first_comment = line;
        }
        if (line.starts_with(setting)) {
            found.charset = line.substr(setting.size(), line.find('}') - setting.size());
        }
    }
    return found;
}

TEST(WrapperCharsets, TheStdioAndSocketWrappersAgreeOrEachSaysWhyNot) {
    const WrapperCharset stdio = charset_of("stdio-door.sh");
    const WrapperCharset socket = charset_of("door32-socket.sh");
    if (stdio.charset != socket.charset) {
        EXPECT_NE(stdio.first_comment.find("BRELON_CHARSET"), std::string::npos)
            << "stdio-door.sh sends " << stdio.charset << ": " << stdio.first_comment;
        EXPECT_NE(socket.first_comment.find("BRELON_CHARSET"), std::string::npos)
            << "door32-socket.sh sends " << socket.charset << ": " << socket.first_comment;
    }
}

}  // namespace
}  // namespace brelon::testing
