/*
 * Leaves the replacing of a reply's control bytes to the platform helper.
 */
#include "readings/station_readings.h"

#include "platform/text.h"

namespace brelon::readings {

std::string kept_reply_text(std::string_view reply) {
    return platform::controls_as_question_marks(reply);
}

}  // namespace brelon::readings
