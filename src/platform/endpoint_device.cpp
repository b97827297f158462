// Terminal devices: real UARTs, USB adapters, pty slaves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/stream_endpoint.h"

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
// with whatever it took (a pty forces 8 data bits and no parity).
void apply_settings(int fd, const LineSettings& settings, const termios& saved) {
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
    if (settings.baud > 0 && rate_constant(settings.baud) == nullptr) {
        set_arbitrary_rate(fd, settings.baud);  // refused: the device keeps its rate
    }
}

class DeviceEndpoint final : public StreamEndpoint {
  public:
    DeviceEndpoint(Descriptor fd, bool exclusive, const termios& saved, bool modem_lines)
        : StreamEndpoint(fd.get(), fd.get(), false),
          fd_(std::move(fd)),
          exclusive_(exclusive),
          saved_(saved),
          modem_lines_(modem_lines) {}

    ~DeviceEndpoint() override {
        // HUPCL stays off: closing the line must never hang up the caller the BBS holds.
        termios restore = saved_;
        restore.c_cflag &= ~HUPCL;
        ::tcsetattr(fd_.get(), TCSANOW, &restore);
        if (exclusive_) {
            ::ioctl(fd_.get(), TIOCNXCL);
        }
    }

    bool carrier() override {
        if (!other_side_open()) {
            return false;
        }
        if (!modem_lines_) {
            return true;
        }
        int status = 0;
        if (::ioctl(fd_.get(), TIOCMGET, &status) != 0) {
            return false;  // the device went away
        }
        return (status & TIOCM_CAR) != 0;
    }

  private:
    Descriptor fd_;
    bool exclusive_;
    termios saved_;
    bool modem_lines_;
};

}  // namespace

std::unique_ptr<Endpoint> open_device_endpoint(const std::string& path,
                                               const LineSettings& settings, bool exclusive) {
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
        ::ioctl(fd.get(), TIOCEXCL);
    }
    termios saved{};
    if (::tcgetattr(fd.get(), &saved) != 0) {
        throw EndpointUnavailable(errno == ENOTTY ? "it is not a terminal device"
                                                  : std::strerror(errno));
    }
    int status = 0;
    const bool modem_lines = ::ioctl(fd.get(), TIOCMGET, &status) == 0;
    apply_settings(fd.get(), settings, saved);
    return std::make_unique<DeviceEndpoint>(std::move(fd), exclusive, saved, modem_lines);
}

}  // namespace brelon::platform
