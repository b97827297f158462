// The DOS stand-ins a program runs on, handed to its parts by reference.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/signals.h"

namespace brelon::platform {

struct Platform {
    Console& console;
    Keyboard& keyboard;
    Clock& clock;
    const FileSystem& files;
    const Environment& environment;
    EndRequest& end_request;
    Log& log;
};

}  // namespace brelon::platform
