#include "readings/reply_forms.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "platform/text.h"
#include "readings/reply_fields.h"

namespace brelon::readings {

namespace {

constexpr NumberForm temperature{3, SignStyle::minus_in_width};
constexpr NumberForm temperature_signed{3, SignStyle::always};  // extremes and changes
constexpr NumberForm humidity{3, SignStyle::none};
constexpr NumberForm humidity_change{2, SignStyle::always};
constexpr NumberForm pressure{4, SignStyle::none};  // hundredths
constexpr NumberForm pressure_change{3, SignStyle::always};
constexpr NumberForm rain_amount{4, SignStyle::none};  // hundredths
constexpr NumberForm speed{3, SignStyle::none};

using enum Shape;

// The replies as the report cuts them ("TH+091 07/14 13:02:45", "B2999" for 29.99 inHg,
// "W008 225"). Unit marks: C for Celsius (temperatures) and centimetres (rain), M for
// millibars, K for knots and L for km/h.
constexpr ReplyForm forms[] = {
    {"ATRT", time, "", {}, ""},
    {"ATRD", date, "", {}, ""},
    {"ATRA", letter, "", {}, ""},
    {"ATRB", reading, "B", pressure, "M"},
    {"ATRBH", reading, "BH", pressure, "M", true},
    {"ATRBL", reading, "BL", pressure, "M", true},
    {"ATRBR", reading, "BR", pressure_change, "M"},
    {"ATRBr", reading, "Br", pressure_change, "M"},
    {"ATRHO", reading, "H", humidity, ""},
    {"ATRHOH", reading, "HH", humidity, "", true},
    {"ATRHOL", reading, "HL", humidity, "", true},
    {"ATRHOR", reading, "HR", humidity_change, ""},
    {"ATRHOr", reading, "Hr", humidity_change, ""},
    {"ATRHI", reading, "H", humidity, ""},
    {"ATRHIH", reading, "HH", humidity, "", true},
    {"ATRHIL", reading, "HL", humidity, "", true},
    {"ATRHIR", reading, "HR", humidity_change, ""},
    {"ATRHIr", reading, "Hr", humidity_change, ""},
    {"ATRR", reading, "R", rain_amount, "C"},
    {"ATRRR", reading, "RR", rain_amount, "C"},
    {"ATRRI", reading, "RI", rain_amount, "C"},
    {"ATRTO", reading, "T", temperature, "C"},
    {"ATRTOH", reading, "TH", temperature_signed, "C", true},
    {"ATRTOL", reading, "TL", temperature_signed, "C", true},
    {"ATRTOR", reading, "TR", temperature_signed, "C"},
    {"ATRTOr", reading, "Tr", temperature_signed, "C"},
    {"ATRTI", reading, "T", temperature, "C"},
    {"ATRTIH", reading, "TH", temperature_signed, "C", true},
    {"ATRTIL", reading, "TL", temperature_signed, "C", true},
    {"ATRTIR", reading, "TR", temperature_signed, "C"},
    {"ATRTIr", reading, "Tr", temperature_signed, "C"},
    {"ATRWA", wind, "W", speed, "KL"},
    {"ATRWAH", wind, "W", speed, "KL", true},
    {"ATRWAL", wind, "W", speed, "KL", true},
    {"ATRWG", wind, "W", speed, "KL"},
    {"ATRWGH", wind, "W", speed, "KL", true},
    {"ATRWGL", wind, "W", speed, "KL", true},
    {"ATRWCA", reading, "WC", temperature, "C"},
    {"ATRWCG", reading, "WC", temperature, "C"},
};

// In a pattern '9' stands for any digit; every other character for itself.
constexpr std::string_view nines = "99999999";
static_assert(std::ranges::all_of(forms,
                                  [](const ReplyForm& form) {
                                      return static_cast<std::size_t>(form.number.digits) <=
                                             nines.size();
                                  }),
              "a number of the table has more digits than a pattern of nines holds");
constexpr std::string_view time_pattern = "99:99:99";
constexpr std::string_view date_pattern = "99/99/99";
constexpr std::string_view when_pattern = " 99/99 99:99:99";

// One part of a reply's form. A form is the ways a reply may be written, each a row of pieces:
// a reply has the form when one way fits it whole, and how much of one way is left after what
// has come tells how much is still due.
struct Piece {
    enum class Kind {
        text,     // `chars` exactly
        pattern,  // `chars`, '9' standing for any digit
        sign,     // '+' or '-'
        mark,     // one of `chars`
        letter,   // any letter
    };
    Kind kind;
    std::string_view chars;

    std::size_t size() const {
        return kind == Kind::text || kind == Kind::pattern ? chars.size() : 1;
    }
    bool fits(std::size_t at, char c) const {
        switch (kind) {
            case Kind::text:
                return chars[at] == c;
            case Kind::pattern:
                return chars[at] == '9' ? platform::is_ascii_digit(c) : chars[at] == c;
            case Kind::sign:
                return c == '+' || c == '-';
            case Kind::mark:
                return chars.find(c) != std::string_view::npos;
            case Kind::letter:
                return platform::is_ascii_letter(c);
        }
        return false;
    }
};

// One way of writing a reply of a form: its pieces in order.
class Alternative {
  public:
    Alternative& operator+=(Piece piece) {
        pieces_[count_++] = piece;
        return *this;
    }
    void append_to(Alternative& way) const {
        for (const Piece& piece : std::span(pieces_.data(), count_)) {
            way += piece;
        }
    }
    // How many bytes a reply written this way has after `so_far`; none when it does not begin
    // with `so_far`.
    std::optional<std::size_t> bytes_after(std::string_view so_far) const {
        std::size_t total = 0;
        for (const Piece& piece : std::span(pieces_.data(), count_)) {
            for (std::size_t at = 0; at < piece.size(); ++at, ++total) {
                if (total < so_far.size() && !piece.fits(at, so_far[total])) {
                    return std::nullopt;
                }
            }
        }
        if (total < so_far.size()) {
            return std::nullopt;
        }
        return total - so_far.size();
    }

  private:
    std::array<Piece, 8> pieces_{};
    std::size_t count_ = 0;
};

Piece digits_piece(int count) {
    return {Piece::Kind::pattern, nines.substr(0, static_cast<std::size_t>(std::max(count, 0)))};
}

// The ways `number` may be written: one, or two where a minus may take a digit's place.
std::array<Alternative, 2> number_ways(const NumberForm& number, std::size_t& count) {
    std::array<Alternative, 2> ways{};
    switch (number.sign) {
        case SignStyle::none:
            ways[0] += digits_piece(number.digits);
            count = 1;
            break;
        case SignStyle::minus_in_width:
            ways[0] += digits_piece(number.digits);
            (ways[1] += {Piece::Kind::text, "-"}) += digits_piece(number.digits - 1);
            count = 2;
            break;
        case SignStyle::always:
            (ways[0] += {Piece::Kind::sign, {}}) += digits_piece(number.digits);
            count = 1;
            break;
    }
    return ways;
}

// Calls `each` with every way of writing a reply of `form`.
template <typename Each>
void for_each_way(const ReplyForm& form, Each each) {
    switch (form.shape) {
        case Shape::time:
            each(Alternative() += {Piece::Kind::pattern, time_pattern});
            return;
        case Shape::date:
            each(Alternative() += {Piece::Kind::pattern, date_pattern});
            return;
        case Shape::letter:
            each(Alternative() += {Piece::Kind::letter, {}});
            return;
        case Shape::reading:
        case Shape::wind:
            break;
    }
    const Piece tag{Piece::Kind::text, form.tag};
    each((Alternative() += tag) += {Piece::Kind::text, no_data_marker});
    std::size_t count = 0;
    const std::array<Alternative, 2> numbers = number_ways(form.number, count);
    for (const Alternative& number : std::span(numbers.data(), count)) {
        for (const bool marked : {false, true}) {
            if (marked && form.unit_marks.empty()) {
                continue;
            }
            Alternative way;
            way += tag;
            number.append_to(way);
            if (form.shape == Shape::wind) {
                (way += {Piece::Kind::text, " "}) += digits_piece(wind_direction.digits);
            }
            if (marked) {
                way += {Piece::Kind::mark, form.unit_marks};
            }
            if (form.timed) {
                way += {Piece::Kind::pattern, when_pattern};
            }
            each(way);
        }
    }
}

}  // namespace

std::size_t reply_bytes_due(const ReplyForm& form, std::string_view so_far) {
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for_each_way(form, [&](const Alternative& way) {
        if (const std::optional<std::size_t> after = way.bytes_after(so_far)) {
            fewest = std::min(fewest, *after);
        }
    });
    return fewest == std::numeric_limits<std::size_t>::max() ? 1 : fewest + 1;
}

const ReplyForm* reply_form(std::string_view command) {
    for (const ReplyForm& form : forms) {
        if (form.command == command) {
            return &form;
        }
    }
    return nullptr;
}

bool has_form(const ReplyForm& form, std::string_view reply) {
    bool fits = false;
    for_each_way(form, [&](const Alternative& way) { fits = fits || way.bytes_after(reply) == 0; });
    return fits;
}

}  // namespace brelon::readings
