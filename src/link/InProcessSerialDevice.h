#pragma once

// The serial device of an in-process port (kalo/InProcessPorts.h): a port opened on an offered
// name talks to the object offered under it instead of the operating system's device.

#include <memory>
#include <string_view>

#include "link/SerialDevice.h"

namespace kalo::detail {

/// True for "inprocess:NAME", which no device of the operating system has.
bool namesInProcessPort(std::string_view path);

std::unique_ptr<SerialDevice> makeInProcessSerialDevice();

}  // namespace kalo::detail
