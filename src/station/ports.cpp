#include "station/ports.h"

namespace brelon::station {

void open_door_port(SerialKit& kit, PortSettings& door_port, bool& door_fossil_failed) {
    kit.serial_open(door_port, PortRole::caller);
    if (door_port.use_fossil == 1 && door_port.irq_or_status != fossil_signature) {
        door_fossil_failed = true;
        door_port.port = 0;
    }
    kit.serial_set_carrier_watch(2);
    if (door_port.port > 0) {
        kit.arm_carrier_handler();
    }
}

void open_station_port(SerialKit& kit, PortSettings& station_port, bool& station_fossil_failed) {
    kit.serial_open(station_port, PortRole::station);
    if (station_port.use_fossil == 1 && station_port.irq_or_status != fossil_signature) {
        station_fossil_failed = true;
        station_port.port = 0;
    }
    kit.serial_set_carrier_watch(0);
}

void close_door_port(SerialKit& kit, PortSettings& door_port) {
    if (door_port.port > 0) {
        kit.serial_close();
    }
    door_port.port = 0;
}

}  // namespace brelon::station
