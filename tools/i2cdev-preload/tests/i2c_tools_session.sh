#!/bin/sh
# Several i2c-tools commands in one shell under one kalo run: each is a new process that finds
# the bus through the environment kalo run set.
set -e
bus=${KALO_I2CDEV_BUS:?run me under kalo run}
i2cset -y "$bus" 0x38 0x5a
i2cget -y "$bus" 0x38
i2cset -y "$bus" 0x20 0x03 0x42
i2cget -y "$bus" 0x20 0x03
i2cdetect -y "$bus" 0x48 0x4a | grep "^40:"
