#pragma once

// Everything a client of the library needs.

#include "kalo/Bridge.h"
#include "kalo/BusNumbers.h"
#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/I2cBus.h"
#include "kalo/I2cMessage.h"
#include "kalo/SMBus.h"
#include "kalo/SerialPorts.h"
#include "kalo/Version.h"
#include "kalo/cls24xx00_v100.h"
#include "kalo/clsADS1100_v100.h"
#include "kalo/clsApp_v100.h"
#include "kalo/clsDS1631_v100.h"
#include "kalo/clsDS1775_v100.h"
#include "kalo/clsMCP23016_v100.h"
#include "kalo/clsPCF8574A_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsSupport_v100.h"
#include "kalo/clsVantor_v100.h"
#include "kalo/modGlobalConstants.h"
