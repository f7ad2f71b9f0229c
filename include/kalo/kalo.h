#pragma once

// Everything a client of the library needs.

#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/clsDS1631_v100.h"
#include "kalo/clsDS1775_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsSupport_v100.h"
#include "kalo/clsVantor_v100.h"
#include "kalo/modGlobalConstants.h"
