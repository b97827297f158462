// A terminal screen rendered by libvterm, so tests can check what a program wrote by rows,
// columns and colours.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelon::testing {

struct Cell {
    std::string text;     // UTF-8; a blank for an empty cell
    int foreground = -1;  // palette index 0-15, -1 for the terminal's default
    int background = -1;
    bool bold = false;
};

// A terminal screen rendered by libvterm; rows and columns count from 1.
class Screen {
  public:
    explicit Screen(int rows = 25, int columns = 80);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Feeds bytes as a UTF-8 terminal receives them.
    void feed(std::string_view bytes);
    // Feeds bytes as an ANSI BBS terminal receives them: code page 437 text shown as its glyphs,
    // form feed clearing the screen.
    void feed_cp437(std::string_view bytes);

    std::string row_text(int row) const;  // without trailing blanks
    std::string text(int row, int column, int width) const;
    Cell cell(int row, int column) const;
    std::pair<int, int> cursor() const;
    std::vector<std::string> rows() const;  // every row, trailing blanks removed
    std::string dump() const;               // every row, numbered, for failure messages

  private:
    struct Impl;
    Impl* impl_;
};

// A console's output as it stood before the console handed the terminal back at exit (the
// cursor sent under the status rows, which scrolls the screen), so the screen the program
// left can be checked row by row.
std::string_view before_hand_back(std::string_view output);

// Code page 437 bytes as UTF-8, bytes below 128 kept (controls stay controls).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace brelon::testing
