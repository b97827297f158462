/*
 * Turns the door's arguments into one DoorOptions, whose action says whether to run, show a text
 * or refuse. One pass from left to right collects the drop file and the bulletin options; what
 * depends on several of them together is checked after the loop, so their order does not matter.
 * The helpers report errors through `why`, where an empty text means no error, and the first error
 * ends the parse with a refusal.
 */
#include "door/door_options.h"

#include "door/session.h"
#include "platform/command_line.h"

namespace brelon::door {

namespace {

DoorOptions refused(std::string why) {
    // Starts from fresh options, so nothing read before the error is handed on with it.
    DoorOptions options;
    options.action = DoorOptions::Action::refuse;
    options.error = std::move(why);
    return options;
}

// The bulletin's options as they are read; checked together once the line is read.
struct BulletinOptions {
    // Optional, so that a second use can be told from the first; the default character set is
    // filled in only by checked_bulletin().
    std::optional<std::string> file;
    std::optional<CallerCharset> charset;
    bool plain = false;
    std::string_view first_given;  // the first bulletin option, named when --bulletin is missing
};

// Takes a bulletin option at arguments[i] (and the value after it); false when `argument` is
// none of them. Sets `why` when its value is refused.
bool take_bulletin_option(BulletinOptions& bulletin, std::span<const char* const> arguments,
                          std::size_t& i, std::string& why) {
    const std::string_view argument = arguments[i];
    // Returning here leaves `i`, `bulletin` and `why` untouched, so the parser can try its next
    // case with the same argument.
    if (argument != "--bulletin" && argument != "--charset" && argument != "--plain") {
        return false;
    }
    if (bulletin.first_given.empty()) {
        bulletin.first_given = argument;
    }
    if (argument == "--plain") {
        bulletin.plain = true;
        return true;
    }
    const bool given =
        argument == "--bulletin" ? bulletin.file.has_value() : bulletin.charset.has_value();
    // The repeat is tested before the missing value: "--bulletin a --bulletin" is reported as
    // given twice. --plain has returned by now, so it may be repeated.
    if (given) {
        why = platform::option_given_twice(argument);
    } else if (i + 1 == arguments.size()) {
        why = platform::option_needs_value(argument);
    } else if (argument == "--bulletin") {
        // The ++i steps onto the value and the parser's loop then steps past it. The value is
        // never looked at as an option, so "--bulletin --plain" names a file called "--plain".
        bulletin.file = std::string(arguments[++i]);
        if (bulletin.file->empty()) {
            why = "--bulletin: needs a file name that is not empty";
        }
    } else {
        const std::string_view value = arguments[++i];
        bulletin.charset = charset_named(value);
        if (!bulletin.charset) {
            why = "--charset: '" + std::string(value) + "' is not cp437, utf-8 or ascii";
        }
    }
    // True even when `why` was set: the argument was one of ours, and the parser looks at `why`
    // next.
    return true;
}

// The bulletin asked for, in `options`; false with `why` set when the options do not go together.
bool checked_bulletin(const BulletinOptions& bulletin, DoorOptions& options, std::string& why) {
    if (!bulletin.file) {
        // With "--charset ascii --plain" and no --bulletin, the message names --charset, the first
        // one given.
        if (!bulletin.first_given.empty()) {
            why = std::string(bulletin.first_given) + ": only with --bulletin FILE";
            return false;
        }
        return true;
    }
    if (options.drop_file) {
        why =
            platform::unexpected_argument(*options.drop_file) + " (a bulletin reads no drop file)";
        return false;
    }
    options.bulletin = BulletinRequest{
        *bulletin.file, bulletin.charset.value_or(CallerCharset::cp437), bulletin.plain};
    return true;
}

}  // namespace

DoorOptions parse_door_options(std::span<const char* const> arguments) {
    DoorOptions options;
    BulletinOptions bulletin;
    std::string why;
    bool options_ended = false;  // after "--" a drop file may begin with '-'
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only the first "--" ends the options; a second one is taken as the drop file's name.
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument == "--version") {
            // The loop goes on after --version and --help, so the last of them wins and a wrong
            // argument further on is still refused.
            options.action = DoorOptions::Action::show_version;
        } else if (!options_ended && (argument == "--help" || argument == "-h")) {
            options.action = DoorOptions::Action::show_help;
        } else if (!options_ended && take_bulletin_option(bulletin, arguments, i, why)) {
            if (!why.empty()) {
                return refused(why);
            }
        } else if (!options_ended && argument.starts_with('-') && argument != "-") {
            return refused(platform::unknown_option(argument));
        } else if (options.drop_file) {
            return refused(platform::unexpected_argument(argument) + " (one drop file only)");
        } else {
            options.drop_file = std::string(argument);
        }
    }
    // Runs for every action, so "--help --plain" is refused as well.
    if (!checked_bulletin(bulletin, options, why)) {
        return refused(why);
    }
    return options;
}

std::string_view door_usage() {
    return "usage: brelon [--] [DROPFILE]\n"
           "       brelon --bulletin FILE [--charset cp437|utf-8|ascii] [--plain]\n"
           "       brelon --version | --help | -h\n"
           "  The BBS starts the door for one caller in the node's directory, which holds\n"
           "  BRELON.CFG. The drop file (DOOR.SYS, CALLINFO.BBS or DOOR32.SYS, its format\n"
           "  known by its name in any case) is looked for there, or read from DROPFILE.\n"
           "  --bulletin FILE  write the report to FILE for a logon screen or a web page,\n"
           "                   asking the station as a session does (FILE.ans: with SAUCE)\n"
           "  --charset SET    the bulletin's characters: cp437 (default), utf-8 or ascii\n"
           "  --plain          no colours in the bulletin: not one control sequence\n"
           "  --help, -h  show this text\n"
           "  --version   show the version\n"
           "  --          end of the options: a DROPFILE after it may begin with '-'\n"
           "  See brelon(1) for the environment: BRELON_COM1..4, BRELON_CONSOLE,\n"
           "  BRELON_LOG, BRELON_CHARSET, BRELON_LOCK_DIR, BRELON_REPLY_WAIT_MS.\n";
}

std::string door_version_line() {
    // Two adjacent literals joined by the compiler, so BRELON_VERSION must be defined as a quoted
    // string.
    return "brelon " BRELON_VERSION;
}

}  // namespace brelon::door
