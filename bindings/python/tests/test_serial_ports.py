"""kalo.listSerialPorts() on a fake /sys and /dev: a USB adapter as sysfs describes it."""

import os

import pytest

import kalo


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


@pytest.fixture
def machine(tmp_path):
    """An FTDI adapter at ttyUSB0 with its by-id link, and a virtual console."""
    sys_root, dev_root = tmp_path / "sys", tmp_path / "dev"
    usb = sys_root / "devices/pci0000:00/0000:00:14.0/usb1/1-2"
    for name, value in [("idVendor", "0403"), ("idProduct", "6001"), ("serial", "A12345"),
                        ("manufacturer", "FTDI"), ("product", "FT232R USB UART")]:
        write(usb / name, value)
    device = usb / "1-2:1.0/ttyUSB0"
    write(device / "latency_timer", "16")
    driver = sys_root / "bus/usb-serial/drivers/ftdi_sio"
    os.makedirs(driver)
    os.symlink(driver, device / "driver")
    os.makedirs(sys_root / "class/tty/ttyUSB0")
    os.symlink(device, sys_root / "class/tty/ttyUSB0/device")
    os.makedirs(sys_root / "class/tty/tty0")
    os.makedirs(dev_root / "serial/by-id")
    os.symlink("../../ttyUSB0", dev_root / "serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0")
    return str(sys_root), str(dev_root)


def test_lists_the_adapter_with_what_sysfs_tells(machine):
    sys_root, dev_root = machine
    ports = kalo.listSerialPorts(sysfsRoot=sys_root, devRoot=dev_root)
    assert [p.name for p in ports] == ["ttyUSB0"]
    port = ports[0]
    assert port.devicePath == dev_root + "/ttyUSB0"
    assert port.driver == "ftdi_sio"
    assert port.byIdPath.endswith("usb-FTDI_FT232R_USB_UART_A12345-if00-port0")
    assert (port.usb.vendorId, port.usb.productId) == (0x0403, 0x6001)
    assert (port.usb.serialNumber, port.usb.manufacturer) == ("A12345", "FTDI")
    assert port.latencyTimerMs == 16


def test_a_missing_tree_is_an_empty_list(tmp_path):
    assert kalo.listSerialPorts(sysfsRoot=str(tmp_path / "none")) == []


def test_an_adapter_named_by_a_serial_nobody_has_is_refused():
    with pytest.raises(kalo.Error) as refused:
        kalo.Bridge("usb:KALO-NO-SUCH-SERIAL")
    assert refused.value.source == "Bridge: open"
    assert "KALO-NO-SUCH-SERIAL" in refused.value.description
