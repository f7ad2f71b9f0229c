#pragma once
// The chip layer: each chip's registers and sequences, on any kalo::I2cBus.
#include "kalo/chips/Ads1100.h"
#include "kalo/chips/Capabilities.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/Ds1631.h"
#include "kalo/chips/Ds1775.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "kalo/chips/Mcp23016.h"
#include "kalo/chips/Pcf8574a.h"
#include "kalo/chips/Registers.h"
#include "kalo/chips/Temperature.h"
