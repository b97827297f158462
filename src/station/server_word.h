// What a serial server on the network says when it closes a station's connection before the
// station answered: that another connection holds the device, or that the device is dead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::station {

enum class ServerClosing {
    silent,       // nothing came: the connection was cut, it may be made again
    busy,         // another connection holds the device: waited for in turn
    device_dead,  // any other text: the server cannot reach its device
};

struct ServerWord {
    ServerClosing closing = ServerClosing::silent;
    std::string text;  // the server's first line, safe for the log; empty when silent
};

// The longest server text kept for the log; a longer one is cut and ends in "...".
inline constexpr std::size_t server_text_bound = 120;

// What `heard` (the bytes a connection brought before it closed) says of the server.
ServerWord server_word_from(std::string_view heard);

}  // namespace brelon::station
