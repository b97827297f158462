// The forms of the station's replies: a reply is its command's answer only with the command's
// tag, digits, sign, unit mark and tail, or as the tag and the no-data mark.
#include "readings/reply_forms.h"

#include <gtest/gtest.h>

#include "station/query.h"

namespace brelon::readings {
namespace {

struct Case {
    std::string_view command;
    std::string_view reply;
    bool in_form;
};

const Case cases[] = {
    // Each kind of form, as the station writes it.
    {"ATRT", "13:45:02", true},
    {"ATRD", "95/07/14", true},
    {"ATRA", "N", true},
    {"ATRA", "a", true},
    {"ATRTO", "T088", true},
    {"ATRTO", "T-05", true},
    {"ATRTO", "T031C", true},
    {"ATRTOH", "TH+091 07/14 13:02:45", true},
    {"ATRTIL", "TL-003C 01/02 04:15:00", true},
    {"ATRTOr", "Tr+011", true},
    {"ATRHO", "H045", true},
    {"ATRHIR", "HR+00", true},
    {"ATRHOL", "HL044 07/14 13:21:08", true},
    {"ATRB", "B2999", true},
    {"ATRB", "B1013M", true},
    {"ATRBR", "BR-004", true},
    {"ATRBL", "BL2999 07/14 13:44:30", true},
    {"ATRRR", "RR0000", true},
    {"ATRR", "R1234C", true},
    {"ATRWA", "W008 225", true},
    {"ATRWG", "W014 230K", true},
    {"ATRWAH", "W021 270 07/14 12:10:33", true},
    {"ATRWGL", "W002 180L 07/14 03:40:00", true},
    {"ATRWCA", "WC-03", true},
    // The no-data mark stands for the number and whatever follows it.
    {"ATRTOH", "TH-32768", true},
    {"ATRWAH", "W-32768", true},
    {"ATRB", "B-32768", true},
    {"ATRB", "-32768", false},
    {"ATRB", "B-32768 07/14 13:44:30", false},
    // Garbage, and what is near a form but not it.
    {"ATRTO", "", false},
    {"ATRTO", "\x7f\x13garbage", false},
    {"ATRTO", "OK", false},
    {"ATRTO", "H088", false},       // another command's tag
    {"ATRTO", "TH+091", false},     // a longer tag is another tag
    {"ATRHOR", "hR+03", false},     // case counts
    {"ATRTO", "T88", false},        // a digit short
    {"ATRB", "B29990", false},      // a digit more
    {"ATRTO", "T+88", false},       // a plus where only a minus stands
    {"ATRHO", "H-45", false},       // a sign where none may stand
    {"ATRTOR", "TR002", false},     // no sign where one must stand
    {"ATRHO", "H045C", false},      // a humidity has no unit
    {"ATRB", "B2999C", false},      // another quantity's mark
    {"ATRWA", "W008K 225", false},  // the mark goes after the direction
    {"ATRTO", "T088 ", false},      // nothing trails a form
    {"ATRWA", "W008", false},       // a wind without its direction
    {"ATRWA", "W008 22", false},
    // Extremes with and without their time.
    {"ATRTOH", "TH+091", false},
    {"ATRTOH", "TH+091 07/14 13:02", false},
    {"ATRTOH", "TH+091 07/14 13-02-45", false},
    {"ATRWAH", "W021 270", false},
    {"ATRTO", "T088 07/14 13:02:45", false},  // a current reading has none
    // The station's clock, date and alert.
    {"ATRT", "13:45", false},
    {"ATRT", "13:45:02 ", false},
    {"ATRT", "1a:45:02", false},
    {"ATRD", "95-07-14", false},
    {"ATRD", "95/07/1", false},
    {"ATRA", "", false},
    {"ATRA", "NO", false},
    {"ATRA", "1", false},
};

TEST(ReplyForms, EachReplyHasItsCommandsFormOrNot) {
    for (const Case& c : cases) {
        const ReplyForm* form = reply_form(c.command);
        ASSERT_NE(form, nullptr) << c.command;
        EXPECT_EQ(has_form(*form, c.reply), c.in_form) << c.command << " \"" << c.reply << "\"";
    }
}

// A read that sleeps until the bytes due have come never sleeps past the CR of a reply in form:
// at every point of every such reply, no more is due than is still to come.
TEST(ReplyForms, NoMoreIsDueThanAReplyInFormStillHas) {
    for (const Case& c : cases) {
        if (!c.in_form) {
            continue;
        }
        const ReplyForm& form = *reply_form(c.command);
        for (std::size_t taken = 0; taken <= c.reply.size(); ++taken) {
            const std::size_t still = c.reply.size() - taken + 1;  // the CR counted
            EXPECT_LE(reply_bytes_due(form, c.reply.substr(0, taken)), still)
                << c.command << " \"" << c.reply << "\" after " << taken;
        }
        EXPECT_EQ(reply_bytes_due(form, c.reply), 1u) << c.reply;
    }
}

TEST(ReplyForms, TheBytesDueAreTheShortestWayToEndTheReplyInForm) {
    const struct {
        std::string_view command, so_far;
        std::size_t due;
    } dues[] = {
        {"ATRTO", "", 5},        // "T088", then the CR
        {"ATRTO", "T0", 3},      // two digits more; the unit mark may be left out
        {"ATRTO", "T-", 3},      // "-05": a minus in the first digit's place
        {"ATRTO", "T-3", 2},     // "-32768" is no shorter than "-35"
        {"ATRTO", "T-32", 1},    // "T-32" has its form: the CR may come next
        {"ATRTO", "T-327", 3},   // only the no-data mark begins so
        {"ATRTOH", "", 9},       // "TH-32768" and "TH+091 07/14 13:02:45": the no-data mark
        {"ATRTOH", "TH+", 19},   // three digits and the time
        {"ATRWAH", "W021", 20},  // " 270", then the time
        {"ATRT", "13:", 6},     {"ATRA", "", 2},
        {"ATRTO", "X", 1},     // out of form: every byte is looked at
        {"ATRTO", "T088", 1},  // in form: the CR
        {"ATRTO", "T088C", 1},  {"ATRTO", "T088CC", 1},
    };
    for (const auto& d : dues) {
        EXPECT_EQ(reply_bytes_due(*reply_form(d.command), d.so_far), d.due)
            << d.command << " \"" << d.so_far << "\"";
    }
}

// Every reply the door keeps, the station date's included, is checked; the set-up commands,
// whose replies nothing reads, have no form.
TEST(ReplyForms, EveryKeptReplyHasAFormAndNoSetUpReplyHasOne) {
    for (const station::QueryStep& step : station::query_steps) {
        const bool set_up = step.kept == station::Kept::nothing && step.command != "ATRT";
        EXPECT_EQ(reply_form(step.command) == nullptr, set_up) << step.command;
    }
    EXPECT_EQ(reply_form("ATRTOX"), nullptr);
    EXPECT_EQ(reply_form("atrto"), nullptr);
}

}  // namespace
}  // namespace brelon::readings
