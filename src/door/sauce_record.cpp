/*
 * Builds the record by appending its fields to a string one after another, so the order of the
 * calls in sauce_record is the layout itself. with_sauce_record measures the text first, then adds
 * the EOF byte and the record.
 */
#include "door/sauce_record.h"

namespace brelon::door {

namespace {

// The record's fields in order, by their widths; TInfo3 and TInfo4 stay 0.
constexpr std::size_t title_width = 35;
constexpr std::size_t author_width = 20;
constexpr std::size_t group_width = 20;
constexpr std::size_t date_width = 8;
constexpr std::size_t font_name_width = 22;
constexpr char character_data = 1;  // DataType
constexpr char ansi_file = 1;       // FileType of character data

// Cuts or pads to exactly `width`, because a field of any other length would shift every field
// after it.
void put_text(std::string& record, std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    record += field;
}

// Lowest byte first: 1000 (0x3E8) in 4 bytes becomes E8 03 00 00.
void put_number(std::string& record, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        record += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

// The widths must add up to sauce_record_size: 7 + 35 + 20 + 20 + 8 + 4 + 1 + 1 + 2 + 2 + 4 + 1 +
// 1 + 22 = 128.
std::string sauce_record(const SauceFields& fields) {
    std::string record = "SAUCE00";
    put_text(record, fields.title, title_width);
    put_text(record, "", author_width);
    put_text(record, "", group_width);
    put_text(record, fields.date, date_width);
    put_number(record, fields.file_size, 4);
    record += character_data;
    record += ansi_file;
    put_number(record, fields.columns, 2);  // TInfo1
    put_number(record, fields.lines, 2);    // TInfo2
    put_number(record, 0, 4);               // TInfo3, TInfo4
    record += '\0';                         // no comment lines
    record += '\0';                         // no flags
    record.append(font_name_width, '\0');
    return record;
}

std::string with_sauce_record(std::string text, std::string_view title, std::string_view date,
                              std::uint16_t lines) {
    // The size is taken before the EOF byte is appended: a text of 1000 bytes records 1000, though
    // the result is 1129 bytes long.
    const SauceFields fields{.title = title,
                             .date = date,
                             .file_size = static_cast<std::uint32_t>(text.size()),
                             .columns = 80,
                             .lines = lines};
    text += end_of_file_byte;
    text += sauce_record(fields);
    return text;
}

}  // namespace brelon::door
