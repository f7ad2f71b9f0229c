#pragma once

// The simulated bridge and its chip models.
#include "kalo_sim/Ads1100Model.h"
#include "kalo_sim/Bench.h"
#include "kalo_sim/ChipAddress.h"
#include "kalo_sim/ChipModel.h"
#include "kalo_sim/Ds1631Model.h"
#include "kalo_sim/Ds1775Model.h"
#include "kalo_sim/Eeprom24xx00Model.h"
#include "kalo_sim/Fault.h"
#include "kalo_sim/HostPort.h"
#include "kalo_sim/Mcp23016Model.h"
#include "kalo_sim/Pcf8574aModel.h"
#include "kalo_sim/RegisterChipModel.h"
#include "kalo_sim/SimClock.h"
#include "kalo_sim/SimulatedBridge.h"
#include "kalo_sim/Tca9548aModel.h"
