#include "reset/reset_options.h"

#include "reset/reset_utility.h"

namespace brelon::reset {

namespace {

constexpr int usage_error = 2;

}  // namespace

std::string_view usage_text() {
    return "usage: quilmar [--help | --version]\n"
           "  Sends the commands of QUILMAR.CFG, in the current directory, to the weather\n"
           "  station on the port WXPORT= names (its endpoint: BRELON_COMn or BRELON_IO_<HEX>)\n"
           "  and shows each answer. Exit status 0 when the commands reached the station and\n"
           "  it answered, else 1.\n"
           "  --help     show this text\n"
           "  --version  show the version\n";
}

std::optional<int> answer_command_line(std::span<const char* const> command_line, std::ostream& out,
                                       std::ostream& err) {
    const auto arguments = command_line.subspan(command_line.empty() ? 0 : 1);
    if (arguments.empty()) {
        return std::nullopt;
    }
    const std::string_view first = arguments[0];
    const bool help = first == "--help" || first == "-h";
    const bool version = first == "--version";
    if (arguments.size() == 1 && help) {
        out << usage_text();
        return 0;
    }
    if (arguments.size() == 1 && version) {
        out << "quilmar " << version_text << '\n';
        return 0;
    }
    // Either option stands alone; whatever else is given is named.
    const std::string_view wrong = help || version ? std::string_view(arguments[1]) : first;
    err << "quilmar: cannot use " << wrong << " here\n" << usage_text();
    return usage_error;
}

}  // namespace brelon::reset
