/*
 * Draws the title box into a recording output and compares its lines byte for byte, and in one
 * test their colours too. The expected rows are built from small helpers for runs of blanks,
 * double lines and header text, while readings_with_time supplies the date and time. The draw
 * helpers hand back the finished lines, and one of them leaves the output and the headers with the
 * test for a closer look. The cases go from no header through odd and full widths to headers that
 * are cut, a time that is too long and a stop at the page prompt.
 */
#include "report/title_box.h"

#include <gtest/gtest.h>

#include "support/recording_output.h"

namespace brelon::report {
namespace {

using report::Colour;
using testing::RecordingOutput;
using Segment = RecordingOutput::Segment;

const std::string bar = "\xB3";

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}
std::string doubles(std::size_t n) {
    return std::string(n, '\xCD');
}
std::string text_of(std::size_t n, char c = 'h') {
    return std::string(n, c);
}

// The box takes its date from station_date but its time from the ATRT reply, so a test changes the
// time by passing another reply text.
readings::StationReadings readings_with_time(std::string atrt = "13:45:02") {
    readings::StationReadings readings;
    readings.station_date = "07/14/95";
    readings.replies["ATRT"] = std::move(atrt);
    return readings;
}

// Takes the headers by reference because drawing may shorten them, and the caller's output so that
// colours and the stop state can be checked afterwards.
std::vector<std::string> draw(std::array<std::string, 3>& headers,
                              const readings::StationReadings& readings, RecordingOutput& out) {
    draw_title_box(out, headers, readings);
    // Text left here would be a row that was written but never ended, which texts() alone might
    // not show.
    EXPECT_TRUE(out.unfinished().segments.empty());
    return out.texts();
}

// Takes the headers by value, so a test can pass a braced list; cuts made to this copy are not
// seen by the test.
std::vector<std::string> draw(std::array<std::string, 3> headers,
                              const readings::StationReadings& readings = readings_with_time()) {
    RecordingOutput out;
    return draw(headers, readings, out);
}

TEST(TitleBox, WithoutHeadersHoldsTheTitleAndTheDateAndTime) {
    std::array<std::string, 3> headers;
    RecordingOutput out;
    const auto lines = draw(headers, readings_with_time(), out);
    // The title's 26 characters and a blank on each side give 28 columns inside. The bottom line
    // is 77 characters long, and its two 0xCF joints at indexes 24 and 53 sit right under the
    // box's sides.
    const std::vector<std::string> expected = {
        blanks(24) + "\xD5" + doubles(28) + "\xB8",
        blanks(24) + bar + " CURRENT WEATHER CONDITIONS " + bar,
        blanks(24) + bar + " 07/14/95" + blanks(10) + "13:45:02 " + bar,
        " \xD5" + doubles(22) + "\xCF" + doubles(13) + "\xD1" + doubles(14) + "\xCF" + doubles(22) +
            "\xB8",
    };
    EXPECT_EQ(lines, expected);

    // Frames in light cyan, the centred text in bright white.
    const auto& rows = out.lines();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].segments, (std::vector<Segment>{{Colour::light_cyan, expected[0]}}));
    EXPECT_EQ(rows[1].segments,
              (std::vector<Segment>{{Colour::light_cyan, blanks(24) + bar},
                                    {Colour::bright_white, " CURRENT WEATHER CONDITIONS "},
                                    {Colour::light_cyan, bar}}));
    EXPECT_EQ(rows[3].segments, (std::vector<Segment>{{Colour::light_cyan, expected[3]}}));
    EXPECT_EQ(rows[3].text()[38], '\xD1');  // column 39
}

TEST(TitleBox, WidensToTheLongestHeaderAndSkipsEmptyOnes) {
    const std::string h30 = text_of(30);
    const auto lines = draw({"", h30, ""});
    // The 30-character header sets the inside to 32, so the 26-character title gets 3 blanks a
    // side. The empty headers leave no row behind.
    const std::vector<std::string> expected = {
        blanks(22) + "\xD5" + doubles(32) + "\xB8",
        blanks(22) + bar + "   CURRENT WEATHER CONDITIONS   " + bar,
        blanks(22) + bar + " " + h30 + " " + bar,
        blanks(22) + bar + " 07/14/95" + blanks(14) + "13:45:02 " + bar,
        " \xD5" + doubles(20) + "\xCF" + doubles(15) + "\xD1" + doubles(16) + "\xCF" + doubles(20) +
            "\xB8",
    };
    EXPECT_EQ(lines, expected);
}

// A header of 31 with its two blanks needs 33 columns, but the inside becomes 34. The spare column
// goes to the right of the header and of the time, while the title splits its 8 blanks evenly.
TEST(TitleBox, PutsTheOddBlankOnTheRight) {
    const std::string h31 = text_of(31);
    const auto lines = draw({h31, "", ""});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], blanks(21) + "\xD5" + doubles(34) + "\xB8");
    EXPECT_EQ(lines[1],
              blanks(21) + bar + blanks(4) + "CURRENT WEATHER CONDITIONS" + blanks(4) + bar);
    EXPECT_EQ(lines[2], blanks(21) + bar + " " + h31 + "  " + bar);
    EXPECT_EQ(lines[3], blanks(21) + bar + " 07/14/95" + blanks(15) + "13:45:02  " + bar);
    EXPECT_EQ(lines[4], " \xD5" + doubles(19) + "\xCF" + doubles(16) + "\xD1" + doubles(17) +
                            "\xCF" + doubles(19) + "\xB8");
}

TEST(TitleBox, AtFullWidthSpansColumns2To77AndJoinsTheTableBelow) {
    // Both widths give the same inside of 74: 72 plus two blanks fills it exactly, and 71 leaves
    // the odd blank on the right.
    for (std::size_t width : {71u, 72u}) {
        const std::string header = text_of(width);
        const auto lines = draw({"", "", header});
        ASSERT_EQ(lines.size(), 5u) << width;
        EXPECT_EQ(lines[0], " \xD5" + doubles(74) + "\xB8") << width;
        const std::string right = width == 71 ? "  " : " ";
        EXPECT_EQ(lines[2], " " + bar + " " + header + right + bar) << width;
        // The box's sides now stand on the ends of the bottom line, so these become side joints
        // and the two inner 0xCF joints are gone.
        EXPECT_EQ(lines[4], " \xC6" + doubles(36) + "\xD1" + doubles(37) + "\xB5") << width;
        EXPECT_EQ(lines[4][38], '\xD1') << width;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.size(), 77u) << width;
        }
    }
}

TEST(TitleBox, CutsAnOverlongHeaderInPlace) {
    std::array<std::string, 3> headers{text_of(80, 'a'), text_of(10, 'b'), text_of(73, 'c')};
    RecordingOutput out;
    const auto lines = draw(headers, readings_with_time(), out);
    // The cut to 72 shows in the caller's own array: 80 and 73 characters both become 72, and the
    // header of 10 is left alone.
    EXPECT_EQ(headers[0], text_of(72, 'a'));
    EXPECT_EQ(headers[1], text_of(10, 'b'));
    EXPECT_EQ(headers[2], text_of(72, 'c'));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], " " + bar + " " + text_of(72, 'a') + " " + bar);
    EXPECT_EQ(lines[3], " " + bar + blanks(32) + text_of(10, 'b') + blanks(32) + bar);
    EXPECT_EQ(lines[4], " " + bar + " " + text_of(72, 'c') + " " + bar);
    EXPECT_EQ(lines[5], " " + bar + " 07/14/95" + blanks(56) + "13:45:02 " + bar);
}

TEST(TitleBox, ALongStationTimeStretchesItsRowPastTheBox) {
    const std::string time = "13:45:02 and a good deal more";  // 29 characters
    const auto lines = draw({"", "", ""}, readings_with_time(time));
    ASSERT_EQ(lines.size(), 4u);
    // The gap stays at the 10 blanks an 8-character time would get, and the right bar moves out: 9
    // + 10 + 29 + 2 makes 50 columns inside instead of 28.
    EXPECT_EQ(lines[2], blanks(24) + bar + " 07/14/95" + blanks(10) + time + "  " + bar);
    EXPECT_EQ(lines[3].size(), 77u);
}

TEST(TitleBox, StopsAfterTheLineWhosePromptWasAnsweredStop) {
    std::array<std::string, 3> headers{"first", "second", ""};
    RecordingOutput out;
    out.set_page_length(2);  // the prompt comes inside the third line end
    out.answer_prompts("S");
    const auto lines = draw(headers, readings_with_time(), out);
    // The top, the title and the first header are drawn; the second header, the date row and the
    // bottom line are not.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(out.stop_requested());
}

}  // namespace
}  // namespace brelon::report
