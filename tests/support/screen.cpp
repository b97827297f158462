/*
 * Wraps a libvterm terminal: bytes go in through the feed functions, and the text, colours and
 * cursor are read back from the resulting grid. Row and screen dumps are all built from single
 * cell lookups, which turn the 1-based positions used here into libvterm's 0-based ones. Code page
 * 437 input is translated to UTF-8 first, because the terminal is set to UTF-8 when it is created.
 * A separate helper trims the exit sequence from captured output before it is fed.
 */
#include "support/screen.h"


#include <iconv.h>
#include <vterm.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>

namespace brelon::testing {

struct Screen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows = 0;
    int columns = 0;
};

Screen::Screen(int rows, int columns) : impl_(new Impl) {
    impl_->rows = rows;
    impl_->columns = columns;
    impl_->vt = vterm_new(rows, columns);
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_reset(impl_->screen, 1);
}

Screen::~Screen() {
    // The screen layer belongs to the terminal and is released with it, so it is not freed
    // separately.
    vterm_free(impl_->vt);
    delete impl_;
}

void Screen::feed(std::string_view bytes) {
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

void Screen::feed_cp437(std::string_view bytes) {
    std::string translated;
    for (char c : bytes) {
        if (c == '\f') {
            // A form feed becomes clear screen plus cursor home. These bytes are all below 128, so
            // the translation that follows leaves them unchanged.
            translated += "\x1b[2J\x1b[H";
        } else {
            translated += c;
        }
    }
    feed(cp437_to_utf8(translated));
}

namespace {

// Returns -1 for the default colour, the palette number for an indexed one, and -2 for a direct
// RGB colour, which has no palette number.
int palette_index(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2;
}

// Encodes one code point in one to four bytes. U+2588 takes the three-byte branch and gives E2 96
// 88.
std::string utf8_of(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

Cell Screen::cell(int row, int column) const {
    VTermScreenCell c{};
    VTermPos pos{row - 1, column - 1};
    Cell out;
    // A position the screen rejects reads as a blank in default colours, not as an error.
    if (!vterm_screen_get_cell(impl_->screen, pos, &c)) {
        out.text = " ";
        return out;
    }
    // A cell can hold a base character followed by combining ones, so its text may be several code
    // points long.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
        out.text += utf8_of(c.chars[i]);
    }
    if (out.text.empty()) {
        out.text = " ";
    }
    out.foreground = palette_index(c.fg, true);
    out.background = palette_index(c.bg, false);
    out.bold = c.attrs.bold;
    return out;
}

std::string Screen::text(int row, int column, int width) const {
    std::string out;
    // The width is cut at the right edge: on 80 columns, asking for 5 from column 79 returns two
    // cells.
    for (int col = column; col < column + width && col <= impl_->columns; ++col) {
        out += cell(row, col).text;
    }
    return out;
}

std::string Screen::row_text(int row) const {
    std::string out = text(row, 1, impl_->columns);
    std::size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

std::pair<int, int> Screen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

std::vector<std::string> Screen::rows() const {
    std::vector<std::string> out;
    for (int row = 1; row <= impl_->rows; ++row) {
        out.push_back(row_text(row));
    }
    return out;
}

std::string Screen::dump() const {
    std::ostringstream out;
    for (int row = 1; row <= impl_->rows; ++row) {
        out << (row < 10 ? " " : "") << row << "|" << row_text(row) << "\n";
    }
    return out.str();
}

std::string cp437_to_utf8(std::string_view bytes) {
    iconv_t convert = iconv_open("UTF-8", "CP437");
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // When the converter could not be opened, high bytes pass through unchanged instead of
        // failing.
        if (byte < 128 || convert == reinterpret_cast<iconv_t>(-1)) {
            out += c;
            continue;
        }
        char in[1] = {c};
        char buffer[8];
        char* in_at = in;
        char* out_at = buffer;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof buffer;
        iconv(convert, &in_at, &in_left, &out_at, &out_left);
        // iconv has moved out_at past what it wrote, so just those bytes are added: DB, the full
        // block, adds three.
        out.append(buffer, out_at);
    }
    if (convert != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(convert);
    }
    return out;
}

std::string_view before_hand_back(std::string_view output) {
    // The move to row 25, line ends (a pty may add a CR) and colour resets, and nothing more.
    static const std::regex hand_back_tail("\x1b\\[25;1H[\r\n]+(\x1b\\[[0-9;]*m)*");
    // The search runs from the end because the program may have moved to row 25 earlier as well.
    // If anything but line ends and colour codes follows the last move, the output is returned
    // whole. The result is a view, so the caller's string must outlive it.
    const std::size_t at = output.rfind("\x1b[25;1H");
    if (at == std::string_view::npos ||
        !std::regex_match(output.begin() + static_cast<std::ptrdiff_t>(at), output.end(),
                          hand_back_tail)) {
        return output;
    }
    return output.substr(0, at);
}

}  // namespace brelon::testing
