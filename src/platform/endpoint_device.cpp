// Terminal devices: real UARTs, USB adapters, pty slaves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/input_minimum.h"
#include "platform/modem_line_watch.h"
#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

namespace {

struct RateConstant {
    int32_t baud;
    speed_t constant;
};

constexpr RateConstant rate_constants[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

struct DataBitsFlag {
    int bits;
    tcflag_t flag;
};

constexpr DataBitsFlag data_bits_flags[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

constexpr tcflag_t framing_flags = CSIZE | PARENB | PARODD | CSTOPB;

// A line with modem lines is asked for DCD at most this often: the kit looks at carrier before
// every send and at every look for a byte, and each answer costs an ioctl.
constexpr int64_t carrier_asked_every_ms = 250;

bool modem_status(int fd, int& status) {
    return system_calls().ioctl(fd, TIOCMGET, &status) == 0;
}

const speed_t* rate_constant(int32_t baud) {
    for (const RateConstant& rate : rate_constants) {
        if (rate.baud == baud) {
            return &rate.constant;
        }
    }
    return nullptr;
}

void set_framing(termios& t, const LineSettings& settings, const termios& saved) {
    t.c_cflag = (t.c_cflag & ~framing_flags) | (saved.c_cflag & framing_flags);
    if (settings.baud == 0) {
        return;  // rate and framing stay as the line has them
    }
    for (const DataBitsFlag& size : data_bits_flags) {
        if (size.bits == settings.data_bits) {
            t.c_cflag = (t.c_cflag & ~CSIZE) | size.flag;
        }
    }
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    if (settings.parity == 1) {
        t.c_cflag |= PARENB | PARODD;
    } else if (settings.parity == 2) {
        t.c_cflag |= PARENB;
    }
    if (settings.stop_bits == 2) {
        t.c_cflag |= CSTOPB;
    }
    if (const speed_t* constant = rate_constant(settings.baud)) {
        cfsetispeed(&t, *constant);
        cfsetospeed(&t, *constant);
    }
}

// Applies the settings; what the device refuses it keeps as it had it, so the line goes on
// with whatever it took (a pty forces 8 data bits and no parity). Returns, when the device did
// not take an arbitrary rate, the rate the line runs at (0 when it cannot tell).
std::optional<int32_t> apply_settings(int fd, const LineSettings& settings, const termios& saved) {
    termios wanted = saved;
    cfmakeraw(&wanted);
    wanted.c_cflag |= CLOCAL | CREAD;
    wanted.c_cflag &= ~(HUPCL | CRTSCTS);
    wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    if (settings.xon_xoff) {
        wanted.c_iflag |= IXON | IXOFF;
    }
    if (settings.cts_rts) {
        wanted.c_cflag |= CRTSCTS;
    }
    set_framing(wanted, settings, saved);

    termios old_framing = wanted;
    old_framing.c_cflag = (wanted.c_cflag & ~framing_flags) | (saved.c_cflag & framing_flags);
    termios old_rate = old_framing;
    cfsetispeed(&old_rate, cfgetispeed(&saved));
    cfsetospeed(&old_rate, cfgetospeed(&saved));
    for (const termios* attempt : {&wanted, &old_framing, &old_rate}) {
        if (::tcsetattr(fd, TCSANOW, attempt) == 0) {
            break;
        }
    }
    if (settings.baud <= 0 || rate_constant(settings.baud) != nullptr) {
        return std::nullopt;
    }
    // A driver may refuse the rate, or take the request and run at a rate of its own.
    const bool taken = set_arbitrary_rate(fd, settings.baud);
    const std::optional<LineRates> runs_at = read_line_rates(fd);
    if (!runs_at) {
        return taken ? std::nullopt : std::optional<int32_t>(0);
    }
    if (runs_at->output == static_cast<uint32_t>(settings.baud)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(runs_at->output);
}

// Puts back rates read before, when the line runs at others now: restoring the modes alone
// does not bring back a rate that has no termios constant.
void give_rates_back(int fd, const std::optional<LineRates>& rates) {
    if (!rates) {
        return;
    }
    if (std::optional<LineRates> now = read_line_rates(fd); !now || *now != *rates) {
        restore_line_rates(fd, *rates);
    }
}

// The Unix 98 pty slaves' majors (136-143): the lines whose modes cost no driver a set-up.
bool is_pty_slave(dev_t device) {
    constexpr unsigned first_pty_slave_major = 136;
    constexpr unsigned pty_slave_majors = 8;
    return major(device) - first_pty_slave_major < pty_slave_majors;
}

// How the device was found before its opening changed it.
struct FoundLine {
    termios modes{};
    std::optional<LineRates> rates;
    dev_t device = 0;
    bool exclusive = false;  // TIOCEXCL was set already (by another holder)
};

class DeviceEndpoint final : public StreamEndpoint {
  public:
    DeviceEndpoint(std::string path, Descriptor fd, bool exclusive, FoundLine found,
                   bool modem_lines, std::optional<int32_t> rate_refused, DeviceMemory memory)
        : StreamEndpoint(fd.get(), fd.get(), false),
          path_(std::move(path)),
          fd_(std::move(fd)),
          exclusive_(exclusive),
          found_(std::move(found)),
          modem_lines_(modem_lines),
          rate_refused_(rate_refused),
          paths_(std::move(memory.paths)) {}

    ~DeviceEndpoint() override {
        watch_.reset();
        ::tcsetattr(fd_.get(), TCSANOW, &found_.modes);
        give_rates_back(fd_.get(), found_.rates);
        if (exclusive_ && !found_.exclusive) {
            system_calls().ioctl(fd_.get(), TIOCNXCL, nullptr);
        }
        if (paths_ != nullptr && peer_gone()) {
            paths_->went_away(path_);
        }
    }

    // A line without modem lines (a pty) learns a hang-up from poll() at every look; one with
    // them keeps its answer, DCD and hang-up alike, for carrier_asked_every_ms, or while its
    // watch is there until the watch tells of a change.
    bool carrier() override {
        if (!modem_lines_) {
            return other_side_open();
        }
        if (gone()) {
            return false;
        }
        const int64_t now = monotonic_now_ms();
        const bool changed = watch_ && watch_->take_change();
        const bool watched = watch_ && !watch_->unavailable();
        if (!changed && carrier_asked_at_ms_ &&
            (watched || now - *carrier_asked_at_ms_ < carrier_asked_every_ms)) {
            return carrier_answer_;
        }
        int status = 0;
        // A device that went away answers the ioctl no more.
        carrier_answer_ =
            other_side_open() && modem_status(fd_.get(), status) && (status & TIOCM_CAR) != 0;
        carrier_asked_at_ms_ = now;
        return carrier_answer_;
    }

    bool carrier_needs_asking() const override { return modem_lines_; }
    // The watch begins at the first wait that asks for it: a station's line, whose carrier
    // nobody waits on, has none.
    int carrier_change_descriptor() override {
        if (!modem_lines_) {
            return -1;
        }
        if (!watch_) {
            watch_ = std::make_unique<ModemLineWatch>(fd_.get());
        }
        return watch_->descriptor();
    }
    // Nothing to look at while the kernel's wait watches the line; a watch not yet begun tells,
    // once begun, whether it can.
    int line_look_ms() const override {
        if (!modem_lines_ || (watch_ && !watch_->unavailable())) {
            return 0;
        }
        return watch_ ? static_cast<int>(carrier_asked_every_ms) : 0;
    }
    std::optional<int32_t> rate_refused() const override { return rate_refused_; }
    // On a pty, VMIN with VTIME 0: the line discipline then reports the line readable to poll()
    // only once that many bytes are in. A UART is left alone, for its driver may set the port
    // up again on new modes and lose a byte doing it.
    bool wake_after(std::size_t bytes) override {
        if (!is_pty_slave(found_.device)) {
            return bytes <= 1;
        }
        if (bytes != woken_after_ && input_minimum_.set(fd_.get(), bytes)) {
            woken_after_ = bytes;
        }
        return woken_after_ == bytes;
    }

  private:
    std::string path_;  // as opened, which the found modes' path need not be
    Descriptor fd_;
    bool exclusive_;
    FoundLine found_;
    bool modem_lines_;
    std::optional<int32_t> rate_refused_;
    std::shared_ptr<DevicePaths> paths_;
    std::optional<int64_t> carrier_asked_at_ms_;  // monotonic
    bool carrier_answer_ = false;
    std::unique_ptr<ModemLineWatch> watch_;  // ends before fd_ closes
    InputMinimum input_minimum_;
    std::size_t woken_after_ = 1;
};

}  // namespace

std::unique_ptr<Endpoint> open_device_endpoint(const std::string& path,
                                               const LineSettings& settings, bool exclusive,
                                               DeviceMemory memory) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == EBUSY) {
            throw EndpointUnavailable("the device is held by another program", true);
        }
        throw EndpointUnavailable(std::strerror(errno));
    }
    if (exclusive) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                throw EndpointUnavailable("the device is held by another program", true);
            }
            throw EndpointUnavailable(std::string("cannot lock it: ") + std::strerror(errno));
        }
    }
    FoundLine found;
    if (::tcgetattr(fd.get(), &found.modes) != 0) {
        throw EndpointUnavailable(errno == ENOTTY ? "it is not a terminal device"
                                                  : std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0) {
        found.device = status.st_rdev;
        if (memory.paths != nullptr) {
            memory.paths->opened(path, status.st_mode, status.st_rdev);
        }
    }
    found.rates = read_line_rates(fd.get());
    if (exclusive) {
        int already = 0;
        found.exclusive = system_calls().ioctl(fd.get(), TIOCGEXCL, &already) == 0 && already != 0;
        if (!found.exclusive) {
            system_calls().ioctl(fd.get(), TIOCEXCL, nullptr);
        }
    }
    int status_lines = 0;
    const bool modem_lines = modem_status(fd.get(), status_lines);
    const std::optional<int32_t> refused = apply_settings(fd.get(), settings, found.modes);
    return std::make_unique<DeviceEndpoint>(path, std::move(fd), exclusive, std::move(found),
                                            modem_lines, refused, std::move(memory));
}

}  // namespace brelon::platform
